#pragma once

#include "export/ExportManager.h"
#include "library/LectureStatus.h"

#include <QSize>
#include <QString>

#include <optional>

namespace vellumark {

// What a library row shows of a lecture: the status symbol, colour and text
// key, the picture it prefers, the time of the frame grabbed when there is no
// title image, and the export badge.
class LectureRowPresentation
{
public:
    enum class StatusColour { secondary, orange, green, red };
    struct Status
    {
        QString symbol;
        StatusColour colour = StatusColour::secondary;
        QString textKey;
        bool operator==(const Status&) const = default;
    };
    enum class Picture { keyframe, automaticThumbnail, placeholder };

    static constexpr QSize thumbnailSize{48, 32};
    static constexpr QSize maximumFrameSize{96, 64};
    static constexpr double frameToleranceSeconds = 3.0;
    static constexpr const char* placeholderSymbol = "film";

    static Status status(LectureStatus status);
    // A stored text that is none of the eight reads as pending.
    static Status status(const QString& statusRaw);
    // 5 % into the media, at least 1 s; 2 s when the duration is unknown or 0.
    static double thumbnailFrameSeconds(std::optional<double> durationSeconds);
    // The title image over a grabbed frame, the symbol when neither exists.
    static Picture picture(bool hasKeyframe, bool hasAutomaticThumbnail);
    // "icloud" or "internaldrive", only while a synced folder was found.
    static std::optional<QString> exportBadgeSymbol(bool cloudAvailable, ExportManager::ExportStorageLocation location);
};

} // namespace vellumark
