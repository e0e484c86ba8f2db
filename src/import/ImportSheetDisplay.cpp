/*
 * Computes what the import sheet shows from plain values: of() snapshots the downloader, and each
 * rule is a static function of that snapshot or of the sheet's inputs, so the rules hold no state
 * and may be called in any order.
 */
#include "import/ImportSheetDisplay.h"

#include "import/URLDownloadService.h"
#include "library/LocalizationManager.h"

namespace vellumark {

ImportSheetDisplay::DownloaderValues ImportSheetDisplay::DownloaderValues::of(const URLDownloadService& downloader)
{
    DownloaderValues values;
    values.phase = downloader.phase();
    values.progress = downloader.progress();
    values.statusText = downloader.statusText();
    values.errorMessage = downloader.errorMessage();
    values.downloadSpeed = downloader.downloadSpeed();
    values.downloadETA = downloader.downloadETA();
    // Only the updating kind counts as an installation in progress.
    values.ffmpegInstalling = downloader.ffmpegUpdateStatus().kind() == UpdateStatus::Kind::updating;
    values.ffmpegProgress = downloader.ffmpegBinaryUpdateProgress();
    return values;
}

ImportSheetDisplay::AddressTabContent ImportSheetDisplay::addressTabContent(const DownloaderValues& downloader,
                                                                            bool ytDlpInstalled)
{
    // Idle and failed show the form or the missing-downloader notice, so a failure line can appear
    // under the address field; complete keeps the progress view.
    if (downloader.ffmpegInstalling || downloader.phase == DownloadPhase::downloading
        || downloader.phase == DownloadPhase::complete)
        return AddressTabContent::progress;
    return ytDlpInstalled ? AddressTabContent::form : AddressTabContent::downloaderMissing;
}

ImportSheetDisplay::Progress ImportSheetDisplay::progress(const DownloaderValues& downloader)
{
    if (downloader.ffmpegInstalling) {
        // The installation downloads up to 0.85 and unpacks and installs from 0.87 on.
        const double fraction = downloader.ffmpegProgress;
        // 0.86 lies in the gap between the two ranges, so 0.5 shows downloading and 0.9
        // installing; a negative or NaN fraction shows as 0 because the > 0 test fails for both.
        return {fraction < 0.86 ? QStringLiteral("settings.tools.ffmpeg.downloading")
                                : QStringLiteral("settings.tools.ffmpeg.installing"),
                true, fraction > 0 ? fraction : 0};
    }
    return {downloader.statusText, false, downloader.progress > 0 ? downloader.progress : 0};
}

std::optional<ImportSheetDisplay::Statistics> ImportSheetDisplay::statistics(double fraction, const QString& downloadSpeed,
                                                                             const QString& downloadETA)
{
    // !(fraction > 0) also rejects NaN. Example: speed "1.2MiB/s" and remaining "00:05" give a row
    // with both and the separator, while only one of them gives no separator.
    if (!(fraction > 0) || (downloadSpeed.isEmpty() && downloadETA.isEmpty()))
        return std::nullopt;
    Statistics row;
    row.speed = downloadSpeed;
    row.showsSeparator = !downloadSpeed.isEmpty() && !downloadETA.isEmpty();
    if (!downloadETA.isEmpty())
        row.remaining = localized(QStringLiteral("%1 remaining"), {downloadETA});
    return row;
}

std::optional<QString> ImportSheetDisplay::failureLine(const DownloaderValues& downloader)
{
    if (downloader.phase != DownloadPhase::failed)
        return std::nullopt;
    if (downloader.errorMessage.isEmpty())
        return localized(QStringLiteral("Download failed."));
    return downloader.errorMessage;
}

QList<ImportSheetDisplay::FooterButton> ImportSheetDisplay::footerButtons(const FooterInputs& inputs)
{
    const FooterButton cancel{QStringLiteral("import.footer.cancel"), FooterAction::cancel, ButtonStyle::standard,
                              Shortcut::cancelAction, true};
    // The file tab ignores the download phase, so a download under way does not change its
    // buttons.
    if (inputs.selectedTab == ImportTab::file)
        return {cancel, {QStringLiteral("import.footer.choose.file"), FooterAction::chooseFile, ButtonStyle::prominent,
                         Shortcut::defaultAction, true}};
    // While downloading, Stop is the only button and takes the cancel shortcut in place of the
    // sheet's Cancel.
    if (inputs.phase == DownloadPhase::downloading)
        return {{QStringLiteral("import.footer.stop.download"), FooterAction::stopDownload, ButtonStyle::bordered,
                 Shortcut::cancelAction, true}};
    // Download is enabled only for a valid address with yt-dlp found and, when sign-in is
    // required, a browser chosen.
    const bool enabled = inputs.isValidURL && inputs.ytDlpInstalled
        && !(inputs.requiresSignIn && inputs.proactiveBrowser.isEmpty());
    return {cancel, {QStringLiteral("import.footer.download.import"), FooterAction::downloadAndImport,
                     ButtonStyle::prominent, Shortcut::defaultAction, enabled}};
}

QString ImportSheetDisplay::extensionDocumentationAddress()
{
    return QStringLiteral("https://tessolin.io/vellumark/browser-extension");
}

} // namespace vellumark
