#pragma once

#include <QLocale>
#include <QString>

namespace vellumark {

// The order in which names are listed to people: the interface language's
// collation with letter case ignored and runs of digits compared by their
// numeric value ("Lecture 9" before "Lecture 10"). The interface language
// sets the locale (LocalizationManager keeps it in step); until then it is
// English. May be used from any thread.
class LocalizedStandardOrder
{
public:
    static int compare(const QString& left, const QString& right);
    static bool lessThan(const QString& left, const QString& right) { return compare(left, right) < 0; }

    static QLocale locale();
    static void setLocale(const QLocale& locale);
};

} // namespace vellumark
