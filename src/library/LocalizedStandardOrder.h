#pragma once

#include <QString>

namespace vellumark {

// The order in which names are listed to people: letter case ignored and runs
// of digits compared by their numeric value ("Lecture 9" before "Lecture 10"),
// the rest by the user's locale.
class LocalizedStandardOrder
{
public:
    static int compare(const QString& left, const QString& right);
    static bool lessThan(const QString& left, const QString& right) { return compare(left, right) < 0; }
};

} // namespace vellumark
