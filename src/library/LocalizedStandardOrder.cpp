#include "library/LocalizedStandardOrder.h"

#include "platform/lifetime/SharedInstances.h"

#include <QCollator>
#include <QReadWriteLock>

#include <atomic>

namespace vellumark {

namespace {

QLocale standardLocale()
{
    return QLocale(QLocale::English, QLocale::UnitedStates);
}

QReadWriteLock localeLock;
QLocale currentLocale = standardLocale();
// Raised on every change of the locale, so that each thread's collator
// knows when to follow.
std::atomic<int> localeGeneration{0};

void storeLocale(const QLocale& locale)
{
    QWriteLocker locker(&localeLock);
    currentLocale = locale;
    localeGeneration.fetch_add(1);
}

QCollator makeCollator(const QLocale& locale)
{
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

int sign(int result)
{
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

} // namespace

QLocale LocalizedStandardOrder::locale()
{
    QReadLocker locker(&localeLock);
    return currentLocale;
}

void LocalizedStandardOrder::setLocale(const QLocale& locale)
{
    storeLocale(locale);
    SharedInstances::add([] { storeLocale(standardLocale()); });
}

int LocalizedStandardOrder::compare(const QString& left, const QString& right)
{
    // Making a collator is costly; each thread keeps one for the current locale.
    thread_local int generation = -1;
    thread_local QCollator collator;
    const int current = localeGeneration.load();
    if (generation != current) {
        collator = makeCollator(locale());
        generation = current;
    }
    return sign(collator.compare(left, right));
}

} // namespace vellumark
