#pragma once

#include <QString>

namespace vellumark {

// Whole seconds as "M:SS" under an hour, else "H:MM:SS"; a time that is not
// a finite, positive number shows as "0:00".
QString formatTimestamp(double seconds);

} // namespace vellumark
