#pragma once

#include <QImage>

namespace vellumark {

// One picture of a video as the frame reader hands it out: converted to
// RGB, scaled within the size asked for (aspect kept), turned upright, and
// the frame's own time on the media timeline (seconds from the start).
struct DecodedVideoFrame
{
    QImage image;
    double timeSeconds = 0;
};

// How far from a requested time the reader may take its frame: any frame
// from beforeSeconds before the time to afterSeconds after it will do.
struct FrameTolerance
{
    enum class Choice {
        // The frame within the tolerance, the one shown at the time first.
        nearest,
        // The frame shown at the time, however long before it came (a video
        // that holds a picture without repeating its frames); a later frame
        // only for a time before the first frame. A scan's times lie less
        // than beforeSeconds and a second apart.
        lastShown,
        // The first frame from the time on, however long after it; the
        // frame beginning at the time itself when one does.
        firstFromTheTime,
    };
    double beforeSeconds = 0;
    double afterSeconds = 0;
    Choice choice = Choice::nearest;
};

} // namespace vellumark
