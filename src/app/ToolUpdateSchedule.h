#pragma once

#include <QDateTime>

namespace vellumark {

// When the launch checks an external tool for updates: a tool is due when
// its last successful check is unknown or more than a day (86,400 s) old.
// Exactly a day is not yet due; a check stamped in the future is not due.
namespace ToolUpdateSchedule {

inline constexpr qint64 checkIntervalSeconds = 86400;

bool isDue(const QDateTime& lastSuccessfulCheck, const QDateTime& now);

} // namespace ToolUpdateSchedule

} // namespace vellumark
