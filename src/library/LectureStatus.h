#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace vellumark {

// A lecture's processing status, stored as text in Lecture::statusRaw.
enum class LectureStatus {
    pending,
    missing,
    transcribing,
    capturingScreenshots,
    consolidating,
    generatingPage,
    complete,
    failed,
};

namespace LectureStatusText {
QString rawValue(LectureStatus status);
// Exact, case-sensitive comparison with the eight stored texts.
std::optional<LectureStatus> fromRawValue(const QString& rawValue);
// Any text that is not one of the stored texts reads as pending.
LectureStatus fromStoredText(const QString& rawValue);
QList<LectureStatus> allCases();
} // namespace LectureStatusText

} // namespace vellumark
