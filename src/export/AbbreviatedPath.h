#pragma once

#include <QString>

namespace vellumark {

// The path with the current user's home folder written as "~" when it lies
// in that folder; whole path components are compared, so /home/ann2 is not
// taken for a folder inside /home/ann. Any other path comes back unchanged.
QString abbreviatedPath(const QString& path);

} // namespace vellumark
