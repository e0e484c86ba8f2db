#include "library/LocalizedStandardOrder.h"

#include <QCollator>

namespace vellumark {

namespace {

// The next run of digits or of other characters, starting at position.
QStringView nextRun(const QString& text, qsizetype& position)
{
    const qsizetype start = position;
    const bool digits = text.at(position).isDigit();
    while (position < text.size() && text.at(position).isDigit() == digits)
        ++position;
    return QStringView(text).mid(start, position - start);
}

int compareNumbers(QStringView left, QStringView right)
{
    while (left.size() > 1 && left.front() == u'0')
        left = left.mid(1);
    while (right.size() > 1 && right.front() == u'0')
        right = right.mid(1);
    if (left.size() != right.size())
        return left.size() < right.size() ? -1 : 1;
    return left.compare(right);
}

} // namespace

int LocalizedStandardOrder::compare(const QString& left, const QString& right)
{
    thread_local QCollator collator = [] {
        QCollator made;
        made.setCaseSensitivity(Qt::CaseInsensitive);
        return made;
    }();
    qsizetype leftPosition = 0;
    qsizetype rightPosition = 0;
    while (leftPosition < left.size() && rightPosition < right.size()) {
        const QStringView leftRun = nextRun(left, leftPosition);
        const QStringView rightRun = nextRun(right, rightPosition);
        const bool leftDigits = leftRun.front().isDigit();
        const bool rightDigits = rightRun.front().isDigit();
        int result = 0;
        if (leftDigits && rightDigits)
            result = compareNumbers(leftRun, rightRun);
        else
            result = collator.compare(leftRun, rightRun);
        if (result != 0)
            return result < 0 ? -1 : 1;
    }
    if (leftPosition < left.size())
        return 1;
    if (rightPosition < right.size())
        return -1;
    return 0;
}

} // namespace vellumark
