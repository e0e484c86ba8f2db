/*
 * Maps lecture state to what a library row draws, as stateless functions. status picks a symbol
 * name, a colour and a translation key for each status. thumbnailFrameSeconds picks where in the
 * media a frame is grabbed, picture ranks the available images, and exportBadgeSymbol names the
 * badge for where the export lives.
 */
#include "app/LectureRowPresentation.h"

#include <algorithm>
#include <cmath>

namespace vellumark {

LectureRowPresentation::Status LectureRowPresentation::status(LectureStatus lectureStatus)
{
    // Every running state shares the secondary colour; only missing, complete and failed get their
    // own. pending's text key is "status.ready".
    switch (lectureStatus) {
    case LectureStatus::pending: return {QStringLiteral("circle"), StatusColour::secondary, QStringLiteral("status.ready")};
    case LectureStatus::missing:
        return {QStringLiteral("exclamationmark.triangle.fill"), StatusColour::orange, QStringLiteral("status.missing")};
    case LectureStatus::transcribing: return {QStringLiteral("waveform"), StatusColour::secondary, QStringLiteral("status.transcribing")};
    case LectureStatus::capturingScreenshots:
        return {QStringLiteral("camera"), StatusColour::secondary, QStringLiteral("status.capturing.screenshots")};
    case LectureStatus::consolidating: return {QStringLiteral("sparkles"), StatusColour::secondary, QStringLiteral("status.consolidating")};
    case LectureStatus::generatingPage:
        return {QStringLiteral("doc.richtext"), StatusColour::secondary, QStringLiteral("status.generating.page")};
    case LectureStatus::complete: return {QStringLiteral("checkmark.circle.fill"), StatusColour::green, QStringLiteral("status.complete")};
    case LectureStatus::failed: return {QStringLiteral("exclamationmark.circle.fill"), StatusColour::red, QStringLiteral("status.failed")};
    }
    // Reached only for a value outside the enum, and it gives the same result as pending.
    return {QStringLiteral("circle"), StatusColour::secondary, QStringLiteral("status.ready")};
}

LectureRowPresentation::Status LectureRowPresentation::status(const QString& statusRaw)
{
    // Parsing is left to LectureStatusText, and its result goes through the enum overload.
    return status(LectureStatusText::fromStoredText(statusRaw));
}

double LectureRowPresentation::thumbnailFrameSeconds(std::optional<double> durationSeconds)
{
    // NaN, infinities, zero and negative durations all take the 2 s default.
    if (!durationSeconds || !std::isfinite(*durationSeconds) || *durationSeconds <= 0)
        return 2.0;
    // A 600 s lecture gives 30 s, and a 10 s one gives 1 s instead of 0.5 s.
    return std::max(*durationSeconds * 0.05, 1.0);
}

LectureRowPresentation::Picture LectureRowPresentation::picture(bool hasKeyframe, bool hasAutomaticThumbnail)
{
    if (hasKeyframe)
        return Picture::keyframe;
    // A keyframe wins even when an automatic thumbnail also exists.
    return hasAutomaticThumbnail ? Picture::automaticThumbnail : Picture::placeholder;
}

std::optional<QString> LectureRowPresentation::exportBadgeSymbol(bool cloudAvailable, ExportManager::ExportStorageLocation location)
{
    // Without a synced folder no badge shows, not even for local exports.
    if (!cloudAvailable)
        return std::nullopt;
    switch (location) {
    case ExportManager::ExportStorageLocation::icloud: return QStringLiteral("icloud");
    case ExportManager::ExportStorageLocation::local: return QStringLiteral("internaldrive");
    case ExportManager::ExportStorageLocation::none: return std::nullopt;
    }
    return std::nullopt;
}

} // namespace vellumark
