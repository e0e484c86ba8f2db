/*
 * Maps the downloader's update status to the Tools pane's header control, card form, progress text
 * and last-checked visibility. Each function reads only its arguments and returns a value for the
 * view to render. This card never sets a button or a layout; when no last version is known, it
 * shows a not-checked text or a warning text.
 */
#include "settings/DownloaderSectionRules.h"

#include "settings/ToolsSettingsRules.h"

namespace vellumark {

namespace {

QString versionText(const QString& version)
{
    return QStringLiteral("yt-dlp ") + version;
}

} // namespace

DownloaderSectionRules::HeaderForm DownloaderSectionRules::headerForm(const UpdateStatus& status, bool isCheckingYtDlp,
                                                                      bool isCheckingFFmpeg)
{
    using Kind = UpdateStatus::Kind;
    // The order sets precedence: an available update beats everything, a running update beats any
    // check, and a check of either tool makes the header busy. So available with both checks
    // running still shows the update button.
    if (status.kind() == Kind::available)
        return {HeaderControl::updateButton, QString()};
    if (status.kind() == Kind::updating)
        return {HeaderControl::busy, QStringLiteral("settings.tools.ytdlp.updating")};
    if (isCheckingYtDlp || isCheckingFFmpeg)
        return {HeaderControl::busy, QStringLiteral("settings.tools.model.checking")};
    return {HeaderControl::checkButton, QString()};
}

ToolCardForm DownloaderSectionRules::cardForm(const UpdateStatus& status, const std::optional<QString>& lastKnownVersion)
{
    using Kind = UpdateStatus::Kind;
    using Tint = ToolCardForm::Tint;
    ToolCardForm form;
    const QString arrow = QStringLiteral("arrow.down.circle.fill");
    const QString check = QStringLiteral("checkmark.circle.fill");
    switch (status.kind()) {
    case Kind::upToDate:
        form.symbol = check;
        form.symbolTint = Tint::green;
        form.versionText = versionText(status.version());
        form.textKey = QStringLiteral("settings.tools.ytdlp.uptodate");
        break;
    case Kind::available:
        form.symbol = arrow;
        form.symbolTint = Tint::orange;
        form.versionText = versionText(status.current());
        form.textKey = QStringLiteral("settings.tools.update.available");
        form.textArguments = {status.latest()};
        form.textTint = Tint::orange;
        break;
    case Kind::unknown:
        // Unknown with a remembered version shows it with a green check; without one, the card
        // shows a not-checked text.
        if (lastKnownVersion) {
            form.symbol = check;
            form.symbolTint = Tint::green;
            form.versionText = versionText(*lastKnownVersion);
        } else {
            form.symbol = arrow;
            form.textKey = QStringLiteral("settings.tools.ytdlp.not.checked");
        }
        break;
    case Kind::checking:
        form.spinner = true;
        form.textKey = QStringLiteral("settings.tools.ytdlp.checking");
        break;
    case Kind::updating:
        form.symbol = arrow;
        form.showsProgress = true;
        break;
    case Kind::checkFailed:
        form.symbol = arrow;
        // Only a failed check with no known version sets warningLabel.
        if (lastKnownVersion) {
            form.versionText = versionText(*lastKnownVersion);
            form.textKey = QStringLiteral("settings.tools.ytdlp.check.failed");
        } else {
            form.textKey = QStringLiteral("settings.tools.ytdlp.update.check.failed");
            form.warningLabel = true;
        }
        break;
    }
    return form;
}

ToolProgressForm DownloaderSectionRules::updateProgressForm(double progress)
{
    // Written as a negation so that NaN, zero and negatives all give the unstarted form, with the
    // updating key in place of a percentage.
    if (!(progress > 0))
        return {false, QStringLiteral("settings.tools.ytdlp.updating"), QString()};
    return {true, QString(), ToolsSettingsRules::percentageText(progress)};
}

bool DownloaderSectionRules::showsLastChecked(const QDateTime& lastCheck, bool isCheckingYtDlp)
{
    // An invalid date hides the line, and so does a running downloader check; a converter check
    // does not.
    return lastCheck.isValid() && !isCheckingYtDlp;
}

} // namespace vellumark
