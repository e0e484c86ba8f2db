/*
 * Validates, formats and maps the screenshot interval to and from slider ticks: 15 to 120 s in 5 s
 * steps, giving (120 − 15) / 5 + 1 = 22 ticks. It also supplies fallbacks for the version text and
 * the system language.
 */
#include "settings/GeneralSettingsRules.h"

#include <QCoreApplication>
#include <QLocale>

#include <cmath>

namespace vellumark {

double GeneralSettingsRules::startingInterval(const QVariant& stored)
{
    bool isNumber = false;
    const double value = stored.toDouble(&isNumber);
    // Invalid, non-numeric, infinite, NaN, zero or negative values all fall back to 30 s.
    if (!stored.isValid() || !isNumber || !std::isfinite(value) || value <= 0)
        return fallbackIntervalSeconds;
    return value;
}

QString GeneralSettingsRules::intervalLabel(double seconds)
{
    if (!std::isfinite(seconds))
        seconds = fallbackIntervalSeconds;
    // Clamped before the cast so huge values cannot overflow. For example, 125.7 truncates to 125
    // and gives "2 min 5 s", while 120 gives "2 min" once the trailing space is trimmed.
    const long long whole = static_cast<long long>(std::trunc(std::clamp(seconds, -1.0e15, 1.0e15)));
    if (whole <= 59)
        return QString::number(whole) + QStringLiteral(" s");
    const long long minutes = whole / 60;
    const long long rest = whole % 60;
    QString label = QString::number(minutes) + QStringLiteral(" min ");
    if (rest != 0)
        label += QString::number(rest) + QStringLiteral(" s");
    return label.trimmed();
}

int GeneralSettingsRules::tickCount()
{
    return static_cast<int>((maximumIntervalSeconds - minimumIntervalSeconds) / intervalStepSeconds) + 1;
}

int GeneralSettingsRules::sliderTick(double seconds)
{
    if (!std::isfinite(seconds))
        seconds = fallbackIntervalSeconds;
    const double clamped = std::clamp(seconds, minimumIntervalSeconds, maximumIntervalSeconds);
    // Rounds to the nearest tick: 32 s gives (32 − 15) / 5 = 3.4, so tick 3, which maps back to 30
    // s.
    return static_cast<int>(std::lround((clamped - minimumIntervalSeconds) / intervalStepSeconds));
}

double GeneralSettingsRules::intervalAtTick(int tick)
{
    return minimumIntervalSeconds + std::clamp(tick, 0, tickCount() - 1) * intervalStepSeconds;
}

QString GeneralSettingsRules::versionText()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("0.1") : version;
}

LocalizationManager::Language GeneralSettingsRules::systemLanguage()
{
    const QString code = QLocale::system().name().left(2);
    // Takes the first two letters of the locale name, e.g. "de" from "de_CH"; a code with no
    // matching language falls back to English.
    return LocalizationManager::languageFromCode(code).value_or(LocalizationManager::Language::english);
}

} // namespace vellumark
