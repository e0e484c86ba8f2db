#pragma once

#include "detail/MediaBackend.h"
#include "detail/PipelineServices.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace vellumark {

class Lecture;
class LectureLiveStates;

// The player's two frame actions: adding the frame at the player's position
// to the lecture's screenshots, and finding the nearest frame that is not
// blurred. Both read the media file through the frame reader, never the
// player. GUI thread.
class FrameCapture
{
public:
    explicit FrameCapture(PipelineServices& services);

    static constexpr int captureWidthPixels = 2560;
    static constexpr int captureHeightPixels = 1440;
    static constexpr int probeWidthPixels = 320;
    static constexpr int probeHeightPixels = 180;

    // Adds the frame at the time to the lecture's screenshots: its live
    // state's list (when it has a live state), the stored times and the
    // screenshot files, and marks the live state modified. The lecture's
    // live state is found by its id when the frame is in, so the frame lands
    // on its lecture whatever is shown then. When the live list is empty the
    // saved screenshots (and into the live state, the transcript) are
    // restored first; when the saved screenshots cannot all be read, the
    // capture ends with a log line and writes nothing, so no saved
    // screenshot is lost (a file read but not decoded is in the list, and
    // written back as it was). The list written is the lecture's list when
    // the write ends: edits made meanwhile are kept, and a list started anew
    // meanwhile (the lecture shown again) takes the files just written. While
    // the capture runs the lecture counts as capturing a frame
    // (LectureLiveStates). The frame counts as added only once the files are
    // written: a failed write is logged with its reason and leaves the
    // stored times, the files and the live list as they were. Returns the
    // failure's reason, as the user is shown it (the log line puts "Frame
    // capture failed: " before it), nothing when the frame was added or the
    // capture had nothing to do. The frame is the one a paused player
    // shows at the position: the first from the position on, or the one
    // shown at that time.
    QCoro::Task<std::optional<QString>> captureFrame(QPointer<Lecture> lecture, LectureLiveStates& states, double positionSeconds,
                                                     MediaBackend::FrameAtPosition frameShown =
                                                         MediaBackend::FrameAtPosition::firstFromTheTime);

    // The time of the first clear frame from the position outward in the
    // direction (-1 or +1), at most 20 s far; nothing when none is clear.
    QCoro::Task<std::optional<double>> findClearFrame(QString mediaPath, double positionSeconds, int direction,
                                                      double durationSeconds);

private:
    // The lecture's screenshots when its live list is empty: the saved ones
    // when all could be read (restored into the live state, with the
    // transcript when that is empty too, unless the live list changed
    // meanwhile, whose list is returned then); else the reason they could
    // not be read, or neither when the lecture went meanwhile.
    struct Restored
    {
        std::optional<QList<CapturedScreenshot>> screenshots;
        std::optional<QString> failure;
    };
    QCoro::Task<Restored> restoreSaved(QPointer<Lecture> lecture, QPointer<LectureLiveStates> states);

    PipelineServices& m_services;
};

} // namespace vellumark
