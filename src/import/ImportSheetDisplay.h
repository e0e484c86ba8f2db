#pragma once

#include "import/DownloadPhase.h"
#include "import/ImportTab.h"

#include <QList>
#include <QString>

#include <optional>

namespace vellumark {

class URLDownloadService;

// The import sheet's display rules, as plain functions of the sheet's and
// the downloader's values: what the address tab shows, the progress text and
// fraction, the statistics row, the failure line and the footer's buttons.
// The view only draws what these return.
class ImportSheetDisplay
{
public:
    // The downloader's values the sheet shows.
    struct DownloaderValues
    {
        DownloadPhase phase = DownloadPhase::idle;
        double progress = 0;
        QString statusText;
        QString errorMessage;
        QString downloadSpeed;
        QString downloadETA;
        bool ffmpegInstalling = false; // ffmpegUpdateStatus is updating
        double ffmpegProgress = 0;

        static DownloaderValues of(const URLDownloadService& downloader);
    };

    enum class AddressTabContent {
        progress,          // a download or an ffmpeg installation is on show
        downloaderMissing, // no yt-dlp: orange globe, the notice with its retry
        form,              // the address field and the sign-in choice
    };

    struct Progress
    {
        QString text;           // an interface-text key when textIsKey, else shown verbatim
        bool textIsKey = false;
        double fraction = 0;    // 0 to 1

        bool operator==(const Progress&) const = default;
    };

    // The row under the progress bar; none when there is nothing to show.
    struct Statistics
    {
        QString speed;         // verbatim, may be empty
        bool showsSeparator = false; // the middle dot between speed and time
        QString remaining;     // "00:41 remaining", or empty

        bool operator==(const Statistics&) const = default;
    };

    enum class FooterAction { cancel, chooseFile, downloadAndImport, stopDownload };
    enum class ButtonStyle { standard, bordered, prominent };
    enum class Shortcut { none, cancelAction, defaultAction };

    struct FooterButton
    {
        QString key;
        FooterAction action = FooterAction::cancel;
        ButtonStyle style = ButtonStyle::standard;
        Shortcut shortcut = Shortcut::none;
        bool enabled = true;

        bool operator==(const FooterButton&) const = default;
    };

    // The sheet's values the footer depends on.
    struct FooterInputs
    {
        ImportTab selectedTab = ImportTab::file;
        DownloadPhase phase = DownloadPhase::idle;
        bool isValidURL = false;
        bool ytDlpInstalled = false;
        bool requiresSignIn = false;
        QString proactiveBrowser;
    };

    static AddressTabContent addressTabContent(const DownloaderValues& downloader, bool ytDlpInstalled);
    // The progress shown while the address tab shows progress: the ffmpeg
    // installation wins over the download.
    static Progress progress(const DownloaderValues& downloader);
    static std::optional<Statistics> statistics(double fraction, const QString& downloadSpeed, const QString& downloadETA);
    // The failure line under the address field while the download failed;
    // none in every other phase.
    static std::optional<QString> failureLine(const DownloaderValues& downloader);
    static QList<FooterButton> footerButtons(const FooterInputs& inputs);

    // The page that explains the browser extension.
    static QString extensionDocumentationAddress();
};

} // namespace vellumark
