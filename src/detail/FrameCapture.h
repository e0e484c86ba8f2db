#pragma once

#include "detail/PipelineServices.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace vellumark {

class Lecture;
class ProcessingState;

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

    // Adds the frame at the time to the live screenshots, the stored times
    // and the screenshot files, and marks the lecture modified. When the live
    // list is empty the saved screenshots and the transcript are restored
    // first; when the saved screenshots cannot all be read, the capture ends
    // with a log line and writes nothing, so no saved screenshot is lost.
    // `stillShown` tells whether the state still shows this lecture once the
    // frame is in; when it does not, nothing is written.
    QCoro::Task<void> captureFrame(QPointer<Lecture> lecture, QPointer<ProcessingState> state, double positionSeconds,
                                   std::function<bool()> stillShown);

    // The time of the first clear frame from the position outward in the
    // direction (-1 or +1), at most 20 s far; nothing when none is clear.
    QCoro::Task<std::optional<double>> findClearFrame(QString mediaPath, double positionSeconds, int direction,
                                                      double durationSeconds);

private:
    PipelineServices& m_services;
};

} // namespace vellumark
