#pragma once

#include "import/ImportDialog.h"
#include "import/ImportSheetDisplay.h"
#include "import/ImportTab.h"
#include "import/URLDownloadService.h"
#include "library/Lecture.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace vellumark {

class ImportDialogPresenter;
class LibraryStore;

// One presentation of the import sheet: its state, its rules and the flows
// that turn a video file or a web address into a lecture. The ImportView
// widget draws it; tests drive it without a window.
//
// The flows run as coroutines on the GUI thread and keep the model alive
// until they end, also when the sheet has been closed: a running download
// still becomes a lecture, handed to onImport. A download is stopped only
// through the downloader's cancel().
class ImportSheetModel : public QObject, public std::enable_shared_from_this<ImportSheetModel>
{
    Q_OBJECT

public:
    using LectureCallback = std::function<void(Lecture*)>;

    // What the presenter gives the sheet.
    struct Presentation
    {
        // The presenter's tab; selectedTabChanged() reports every change
        // back to it, so the choice outlives the sheet.
        ImportTab selectedTab = ImportTab::file;
        // An address to put into the address tab when the sheet appears.
        std::optional<QString> initialURL;
        // A lecture to show: a new one, or the existing one the user opened.
        LectureCallback onImport;
        // A lecture to show and process again.
        LectureCallback onReprocess;
    };

    // Errors of the flows are reported under these stages.
    enum class FlowStage { firstDownload, cookieRetry, redownload };

    static std::shared_ptr<ImportSheetModel> create(LibraryStore& library, URLDownloadService& downloader,
                                                    Presentation presentation);
    ~ImportSheetModel() override;

    // Where the confirmation dialogs go; none draws nothing. The presenter
    // must outlive its attachment.
    void setDialogPresenter(ImportDialogPresenter* presenter);

    ImportTab selectedTab() const { return m_selectedTab; }
    void setSelectedTab(ImportTab tab);
    std::optional<QString> initialURL() const { return m_initialURL; }
    Lecture* duplicateLecture() const { return m_duplicateLecture; }
    std::optional<QString> loginRequiredURL() const { return m_loginRequiredURL; }
    bool requiresSignIn() const { return m_requiresSignIn; }
    // Turning the sign-in choice off also drops the chosen browser.
    void setRequiresSignIn(bool value);
    QString proactiveBrowser() const { return m_proactiveBrowser; }
    void setProactiveBrowser(const QString& identifier);
    QString urlText() const { return m_urlText; }
    // Every change checks the address and returns a finished or failed
    // download to the form.
    void setUrlText(const QString& text);
    bool isValidURL() const { return m_isValidURL; }
    bool showingFilePicker() const { return m_showingFilePicker; }
    void setShowingFilePicker(bool value);
    URLDownloadService& downloader() const { return m_downloader; }
    bool ytDlpInstalled() const { return m_ytDlpInstalled; }

    ImportSheetDisplay::DownloaderValues downloaderValues() const;
    QList<ImportSheetDisplay::FooterButton> footerButtons() const;

    // An absolute http or https address with a host: what the downloader accepts.
    static bool isAcceptableAddress(const QString& text);
    // The file's name without its last extension: "lecture.final.mp4" gives
    // "lecture.final"; a name without a dot stays whole.
    static QString lectureTitle(const QString& filePath);
    // What the file chooser offers: MPEG-4, QuickTime and m4v movies, by
    // their MIME types and the file-name patterns the system knows for them.
    static QStringList fileChooserMimeTypes();
    static QStringList fileChooserPatterns();

    // Runs each time the sheet comes on screen.
    void handleAppear();
    // The file chooser's answer: the chosen files, none when it was cancelled.
    void handleFileImport(const QStringList& filePaths);
    // Looks for a yt-dlp again.
    void recheckDownloader();
    // The footer's import button: a duplicate by address opens the duplicate
    // dialog; otherwise the download starts.
    void importFromURL(std::optional<QString> cookiesBrowser);
    // The footer's buttons.
    void triggerFooterAction(ImportSheetDisplay::FooterAction action);
    // The duplicate dialog's re-download: downloads the lecture's address
    // again; the lecture keeps its file until the new one is in place.
    void redownloadAndReprocess(Lecture* lecture);
    // The sign-in dialog's browser buttons.
    void retryDownload(const QString& browser);
    // Closes the sheet (the header's close button, the footer's cancel).
    void dismiss();

    // The flows; each ends with flowEnded().
    QCoro::Task<> runDownload(QString urlString, std::optional<QString> cookiesBrowser);
    QCoro::Task<> runCookieRetry(QString urlString, QString browser);
    QCoro::Task<> runRedownload(Lecture* lecture, QString urlString);

Q_SIGNALS:
    void selectedTabChanged(vellumark::ImportTab tab);
    void duplicateLectureChanged();
    void loginRequiredURLChanged();
    void requiresSignInChanged();
    void proactiveBrowserChanged();
    void urlTextChanged();
    void isValidURLChanged();
    void showingFilePickerChanged();
    void ytDlpInstalledChanged();
    // Any value of the downloader the sheet shows has changed.
    void downloaderChanged();
    // The sheet is to close.
    void dismissRequested();
    // A flow's task has ended, however it ended.
    void flowEnded();

private:
    ImportSheetModel(LibraryStore& library, URLDownloadService& downloader, Presentation presentation);

    void setDuplicateLecture(Lecture* lecture);
    void setLoginRequiredURL(const std::optional<QString>& address);
    void setIsValidURL(bool value);
    void setYtDlpInstalled(bool value);
    void resetDownloader();
    void presentDialog(const ImportDialog& dialog);
    void answerDialog(const ImportDialog& dialog, std::optional<int> buttonIndex);
    Lecture* lectureWithSourceAddress(const QString& address) const;
    Lecture* lectureWithFile(const QString& filePath) const;
    void completeImport(const URLDownloadService::DownloadedMedia& media, const QString& address,
                        const std::optional<QString>& channelName);
    void reportFailure(const DownloadError& error, FlowStage stage, const QString& browser = QString());

    QCoro::Task<bool> prepareFFmpeg();
    QCoro::Task<> downloadAndImport(QString urlString, std::optional<QString> cookiesBrowser, FlowStage stage);

    LibraryStore& m_library;
    URLDownloadService& m_downloader;
    LectureCallback m_onImport;
    LectureCallback m_onReprocess;
    ImportDialogPresenter* m_presenter = nullptr;

    ImportTab m_selectedTab = ImportTab::file;
    std::optional<QString> m_initialURL;
    QPointer<Lecture> m_duplicateLecture;
    std::optional<QString> m_loginRequiredURL;
    bool m_requiresSignIn = false;
    QString m_proactiveBrowser;
    QString m_urlText;
    bool m_isValidURL = false;
    bool m_showingFilePicker = false;
    bool m_ytDlpInstalled = false;
};

} // namespace vellumark
