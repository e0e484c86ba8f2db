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
    double beforeSeconds = 0;
    double afterSeconds = 0;
};

} // namespace vellumark
