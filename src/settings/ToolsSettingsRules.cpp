/*
 * Holds the pure rules of the Tools settings pane: when an update check is due, how a last-check
 * date reads, which trailing control and tooltip a model row gets, and how download progress and
 * percentages are worded. Every function is static. Each reads only its arguments, except
 * progressModelName, which also reads the model catalogue.
 */
#include "settings/ToolsSettingsRules.h"

#include "library/LocalizationManager.h"

#include <cmath>

namespace vellumark {

bool ToolsSettingsRules::isCheckDue(const std::optional<QDateTime>& lastCheck, const QDateTime& now)
{
    // An empty optional means no check has ever succeeded, so a check is due.
    return !lastCheck || isCheckDue(*lastCheck, now);
}

bool ToolsSettingsRules::isCheckDue(const QDateTime& lastCheck, const QDateTime& now)
{
    // An invalid date counts as never checked.
    if (!lastCheck.isValid())
        return true;
    // The interval is 86,400,000 ms. A last check exactly that far back gives false, and one
    // millisecond more gives true. A future date gives a negative span and false.
    return lastCheck.msecsTo(now) > checkIntervalSeconds * 1000;
}

QString ToolsSettingsRules::lastCheckedText(const QDateTime& date, const QDateTime& now, const QLocale& locale)
{
    const QDateTime local = date.toLocalTime();
    const QDate today = now.toLocalTime().date();
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    // Drops the seconds from the locale's short format, so a format such as "h:mm:ss AP" becomes
    // "h:mm AP".
    timeFormat.remove(QStringLiteral(":ss"));
    const QString time = locale.toString(local.time(), timeFormat);
    // Dates are compared as local calendar dates, so 23:59 yesterday reads as yesterday even one
    // minute later. Older dates show month and day without a year.
    if (local.date() == today)
        return localized(QStringLiteral("settings.tools.time.today"), {time});
    if (local.date() == today.addDays(-1))
        return localized(QStringLiteral("settings.tools.time.yesterday"), {time});
    return locale.toString(local.date(), QStringLiteral("MMM d")) + QStringLiteral(", ") + time;
}

ToolsSettingsRules::TrailingControl ToolsSettingsRules::trailingControl(const ModelRowState& row)
{
    using Status = WhisperModelManager::UpdateStatus;
    // The order is the rule: a row that is downloading here shows the spinner even when its status
    // says an update is available.
    if (row.downloadingHere)
        return TrailingControl::spinner;
    if (row.status == Status::checking)
        return TrailingControl::spinner;
    if (row.status == Status::available)
        return TrailingControl::updateButton;
    if (!row.downloaded)
        return TrailingControl::downloadButton;
    return TrailingControl::downloadedMark;
}

QString ToolsSettingsRules::downloadedTooltipKey(const std::optional<WhisperModelManager::UpdateStatus>& status)
{
    // An empty optional is unequal to upToDate, so it gets the plain key.
    return status == WhisperModelManager::UpdateStatus::upToDate
        ? QStringLiteral("settings.tools.model.downloaded.uptodate")
        : QStringLiteral("settings.tools.model.downloaded");
}

ToolsSettingsRules::DownloadProgressForm ToolsSettingsRules::downloadProgressForm(double progress)
{
    // At 1.0 or above the download is finalizing: the form is marked finalizing and carries no
    // percentage.
    if (progress >= 1.0)
        return {true, QStringLiteral("settings.tools.model.finalizing"), QString()};
    return {false, QStringLiteral("settings.tools.model.downloading"), percentageText(progress)};
}

QString ToolsSettingsRules::progressModelName(const QString& selectedModelID)
{
    for (const WhisperModelManager::Model& model : WhisperModelManager::catalogue()) {
        if (model.id == selectedModelID)
            return model.displayName;
    }
    return QStringLiteral("model");
}

QString ToolsSettingsRules::percentageText(double fraction)
{
    // NaN and infinities read as 0, and the fraction is clamped. So -0.5 gives "0%" and 1.7 gives
    // "100%".
    double percent = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) * 100.0 : 0.0;
    // A hair above the product keeps 0.29 from reading 28 % through rounding in binary.
    percent += 1e-9;
    return QString::number(static_cast<int>(std::trunc(percent))) + QLatin1Char('%');
}

} // namespace vellumark
