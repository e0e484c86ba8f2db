/*
 * Turns the converter's update status into what its Tools card shows: symbol, tints, version text,
 * message key, button and progress flags. cardForm picks the form from the status kind alone,
 * except in the unknown and check-failed kinds, where programFound and the last known version
 * choose between variants. needsProgramLookup names exactly those two kinds, so the caller only
 * needs to look the program up for them. installProgressForm maps a progress fraction to the
 * progress row's state, text key and percentage.
 */
#include "settings/ConverterCardRules.h"

#include "settings/ToolsSettingsRules.h"

namespace vellumark {

namespace {

// Prefixes the program name, so a version "6.1" shows as "ffmpeg 6.1".
QString versionText(const QString& version)
{
    return QStringLiteral("ffmpeg ") + version;
}

} // namespace

bool ConverterCardRules::needsProgramLookup(const UpdateStatus& status)
{
    // True for exactly the two kinds in which cardForm reads programFound.
    return status.kind() == UpdateStatus::Kind::unknown || status.kind() == UpdateStatus::Kind::checkFailed;
}

ToolCardForm ConverterCardRules::cardForm(const UpdateStatus& status, bool programFound,
                                          const std::optional<QString>& lastKnownVersion)
{
    using Kind = UpdateStatus::Kind;
    using Tint = ToolCardForm::Tint;
    ToolCardForm form;
    switch (status.kind()) {
    case Kind::upToDate:
        form.symbol = QStringLiteral("checkmark.circle.fill");
        form.symbolTint = Tint::green;
        form.versionText = versionText(status.version());
        form.textKey = QStringLiteral("settings.tools.ffmpeg.uptodate");
        break;
    case Kind::available:
        form.symbol = QStringLiteral("arrow.down.circle.fill");
        form.symbolTint = Tint::orange;
        form.versionText = versionText(status.current());
        form.textKey = QStringLiteral("settings.tools.update.available");
        form.textArguments = {status.latest()};
        form.textTint = Tint::orange;
        form.button = ToolCardForm::Button::update;
        break;
    case Kind::unknown:
        // Unknown with no program found is the only case that switches the card to the
        // not-installed layout, with a detail text and a download button.
        if (!programFound) {
            form.layout = ToolCardForm::Layout::notInstalled;
            form.symbol = QStringLiteral("arrow.down.to.line.circle");
            form.symbolTint = Tint::orange;
            form.textKey = QStringLiteral("settings.tools.ffmpeg.not.installed.title");
            form.textTint = Tint::orange;
            form.detailKey = QStringLiteral("settings.tools.ffmpeg.not.installed.detail");
            form.button = ToolCardForm::Button::download;
        } else {
            form.symbol = QStringLiteral("checkmark.circle.fill");
            form.symbolTint = Tint::green;
            // A found program with no known version gets a plain installed text in place of a
            // version line.
            if (lastKnownVersion) {
                form.versionText = versionText(*lastKnownVersion);
            } else {
                form.textKey = QStringLiteral("settings.tools.ffmpeg.installed");
                form.textTint = Tint::primary;
            }
        }
        break;
    case Kind::checking:
        form.spinner = true;
        form.textKey = QStringLiteral("settings.tools.ffmpeg.checking");
        break;
    case Kind::updating:
        form.symbol = QStringLiteral("arrow.down.circle");
        form.symbolTint = Tint::accent;
        form.pulsing = true;
        form.showsProgress = true;
        break;
    case Kind::checkFailed:
        form.symbol = QStringLiteral("exclamationmark.triangle");
        // Without a program, a failed check reads as a failed download and offers try-again; with
        // one, it offers retry.
        if (!programFound) {
            form.textKey = QStringLiteral("settings.tools.ffmpeg.download.failed");
            form.textTint = Tint::red;
            form.button = ToolCardForm::Button::tryAgain;
        } else {
            if (lastKnownVersion) {
                form.versionText = versionText(*lastKnownVersion);
                form.textKey = QStringLiteral("settings.tools.ytdlp.check.failed");
            } else {
                form.textKey = QStringLiteral("settings.tools.ffmpeg.update.failed");
            }
            form.button = ToolCardForm::Button::retry;
        }
        break;
    }
    return form;
}

ToolProgressForm ConverterCardRules::installProgressForm(double progress)
{
    // Only values above zero count as started; zero, negatives and NaN get no percentage text and
    // keep the downloading key. For example, 0.5 gives started and downloading, and 0.9 gives
    // installing.
    const bool started = progress > 0;
    return {started,
            progress >= 0.86 ? QStringLiteral("settings.tools.ffmpeg.installing")
                             : QStringLiteral("settings.tools.ffmpeg.downloading"),
            started ? ToolsSettingsRules::percentageText(progress) : QString()};
}

} // namespace vellumark
