/*
 * Converts each LectureStatus to the text stored for it and back, so a status is kept as plain
 * text and any unknown text reads as pending.
 */
#include "library/LectureStatus.h"

namespace vellumark::LectureStatusText {

QString rawValue(LectureStatus status)
{
    // The stored texts are snake case, so capturingScreenshots becomes "capturing_screenshots".
    switch (status) {
    case LectureStatus::pending: return QStringLiteral("pending");
    case LectureStatus::missing: return QStringLiteral("missing");
    case LectureStatus::transcribing: return QStringLiteral("transcribing");
    case LectureStatus::capturingScreenshots: return QStringLiteral("capturing_screenshots");
    case LectureStatus::consolidating: return QStringLiteral("consolidating");
    case LectureStatus::generatingPage: return QStringLiteral("generating_page");
    case LectureStatus::complete: return QStringLiteral("complete");
    case LectureStatus::failed: return QStringLiteral("failed");
    }
    // Reached only for a value outside the eight enumerators, such as one cast from an integer.
    return QStringLiteral("pending");
}

QList<LectureStatus> allCases()
{
    // fromRawValue() scans this list, so a status left out here could never be read back.
    return {LectureStatus::pending,       LectureStatus::missing,        LectureStatus::transcribing,
            LectureStatus::capturingScreenshots, LectureStatus::consolidating, LectureStatus::generatingPage,
            LectureStatus::complete,      LectureStatus::failed};
}

std::optional<LectureStatus> fromRawValue(const QString& text)
{
    // This is a linear, exact scan: "generating_page" yields generatingPage, while
    // "Generating_Page" or "Complete" yields nullopt.
    for (LectureStatus status : allCases()) {
        if (rawValue(status) == text)
            return status;
    }
    return std::nullopt;
}

LectureStatus fromStoredText(const QString& text)
{
    return fromRawValue(text).value_or(LectureStatus::pending);
}

} // namespace vellumark::LectureStatusText
