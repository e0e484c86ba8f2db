#pragma once

#include <QString>

namespace vellumark {

// Whole seconds as "M:SS" under an hour, else "H:MM:SS". Given finite,
// non-negative seconds.
QString formatTimestamp(double seconds);

} // namespace vellumark
