#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

class QMimeData;

namespace vellumark {

// A video file dropped on the welcome view: only the first dropped address
// counts, and it must be a regular local file ending in mp4, mov or m4v (any
// case). The lecture made from it is titled by the name without its last
// extension and refers to the file where it lies.
class WelcomeDrop
{
public:
    struct DroppedVideo
    {
        QString title;
        QString filePath;
        bool operator==(const DroppedVideo&) const = default;
    };

    // A drag that carries a file address is taken (and highlighted), even
    // when the file turns out not to be a video.
    static bool acceptsDrag(const QMimeData& data);
    static std::optional<DroppedVideo> droppedVideo(const QList<QUrl>& urls);
};

} // namespace vellumark
