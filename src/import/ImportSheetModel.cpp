/*
 * Drives the import sheet. It keeps the sheet's choices (tab, address text, sign-in browser) and
 * imports a chosen file or a downloaded address as a Lecture in the LibraryStore. It asks the
 * dialog presenter what to do when a lecture already exists or the site wants a signed-in viewer.
 * The URLDownloadService is both read and written: its phase, progress and status are set here,
 * and any of its changes is re-emitted as downloaderChanged so the view recomputes the display
 * rules. Downloads run as coroutines that hold a shared pointer to the model, so it must come from
 * create(); each flow ends by emitting flowEnded, and a finished import also emits
 * dismissRequested.
 */
#include "import/ImportSheetModel.h"

#include "import/ImportDialogPresenter.h"
#include "import/SignInBrowser.h"
#include "library/ErrorReporting.h"
#include "library/Lecture.h"
#include "library/LibraryStore.h"

#include <QFileInfo>
#include <QMimeDatabase>

#include <stop_token>

namespace vellumark {

namespace {

const QString ellipsis = QString::fromUtf8("\u2026");

// Gives the stage tag sent with a failure report; the empty fallback is reached only for a value
// outside the three stages.
QString stageTag(ImportSheetModel::FlowStage stage)
{
    switch (stage) {
    case ImportSheetModel::FlowStage::firstDownload:
        return QStringLiteral("url-download");
    case ImportSheetModel::FlowStage::cookieRetry:
        return QStringLiteral("url-download-cookie-retry");
    case ImportSheetModel::FlowStage::redownload:
        return QStringLiteral("url-redownload");
    }
    return QString();
}

} // namespace

std::shared_ptr<ImportSheetModel> ImportSheetModel::create(LibraryStore& library, URLDownloadService& downloader,
                                                           Presentation presentation)
{
    // The model is owned by a shared_ptr from the start because presentDialog() takes
    // weak_from_this() and the flows take shared_from_this().
    return std::shared_ptr<ImportSheetModel>(new ImportSheetModel(library, downloader, std::move(presentation)));
}

ImportSheetModel::ImportSheetModel(LibraryStore& library, URLDownloadService& downloader, Presentation presentation)
    : m_library(library)
    , m_downloader(downloader)
    , m_onImport(std::move(presentation.onImport))
    , m_onReprocess(std::move(presentation.onReprocess))
    , m_selectedTab(presentation.selectedTab)
    , m_initialURL(std::move(presentation.initialURL))
    , m_ytDlpInstalled(downloader.locateYtDlp().has_value())
{
    // All eight downloader signals lead to the one downloaderChanged signal, so the view rebuilds
    // from a fresh snapshot on any change.
    for (auto signal : {&URLDownloadService::phaseChanged, &URLDownloadService::progressChanged,
                        &URLDownloadService::statusTextChanged, &URLDownloadService::errorMessageChanged,
                        &URLDownloadService::downloadSpeedChanged, &URLDownloadService::downloadETAChanged,
                        &URLDownloadService::ffmpegUpdateStatusChanged,
                        &URLDownloadService::ffmpegBinaryUpdateProgressChanged})
        connect(&m_downloader, signal, this, &ImportSheetModel::downloaderChanged);
}

ImportSheetModel::~ImportSheetModel() = default;

void ImportSheetModel::setDialogPresenter(ImportDialogPresenter* presenter)
{
    // The presenter is not owned; while it is null, dialogs are skipped but their state is still
    // set.
    m_presenter = presenter;
}

// --- state -----------------------------------------------------------------

void ImportSheetModel::setSelectedTab(ImportTab tab)
{
    if (m_selectedTab == tab)
        return;
    m_selectedTab = tab;
    Q_EMIT selectedTabChanged(tab);
}

void ImportSheetModel::setDuplicateLecture(Lecture* lecture)
{
    // Only a change to a non-null lecture presents the dialog. Clearing it, as answerDialog()
    // does, shows nothing, and setting the same lecture again shows no second dialog.
    if (m_duplicateLecture == lecture)
        return;
    m_duplicateLecture = lecture;
    Q_EMIT duplicateLectureChanged();
    if (lecture)
        presentDialog(ImportDialog::duplicate(*lecture));
}

void ImportSheetModel::setLoginRequiredURL(const std::optional<QString>& address)
{
    if (m_loginRequiredURL == address)
        return;
    m_loginRequiredURL = address;
    Q_EMIT loginRequiredURLChanged();
    // Same pattern: a new address opens the sign-in dialog, and clearing it does not.
    if (address)
        presentDialog(ImportDialog::signInRequired());
}

void ImportSheetModel::setRequiresSignIn(bool value)
{
    if (m_requiresSignIn == value)
        return;
    m_requiresSignIn = value;
    Q_EMIT requiresSignInChanged();
    // Turning sign-in off also forgets the chosen browser, so turning it on again starts with
    // none.
    if (!value)
        setProactiveBrowser(QString());
}

void ImportSheetModel::setProactiveBrowser(const QString& identifier)
{
    if (m_proactiveBrowser == identifier)
        return;
    m_proactiveBrowser = identifier;
    Q_EMIT proactiveBrowserChanged();
}

void ImportSheetModel::setUrlText(const QString& text)
{
    if (m_urlText == text)
        return;
    m_urlText = text;
    Q_EMIT urlTextChanged();
    // Validity is recomputed on every edit, which enables or disables the Download button.
    setIsValidURL(isAcceptableAddress(text));
    // Editing the address returns a finished or failed download to the form.
    // A download whose downloader still runs keeps its phase, so the footer
    // keeps its Stop button and no second download starts over it.
    if (!m_downloader.hasRunningProcess())
        m_downloader.setPhase(DownloadPhase::idle);
}

void ImportSheetModel::setIsValidURL(bool value)
{
    if (m_isValidURL == value)
        return;
    m_isValidURL = value;
    Q_EMIT isValidURLChanged();
}

void ImportSheetModel::setShowingFilePicker(bool value)
{
    if (m_showingFilePicker == value)
        return;
    m_showingFilePicker = value;
    Q_EMIT showingFilePickerChanged();
}

void ImportSheetModel::setYtDlpInstalled(bool value)
{
    if (m_ytDlpInstalled == value)
        return;
    m_ytDlpInstalled = value;
    Q_EMIT ytDlpInstalledChanged();
}

ImportSheetDisplay::DownloaderValues ImportSheetModel::downloaderValues() const
{
    return ImportSheetDisplay::DownloaderValues::of(m_downloader);
}

QList<ImportSheetDisplay::FooterButton> ImportSheetModel::footerButtons() const
{
    ImportSheetDisplay::FooterInputs inputs;
    inputs.selectedTab = m_selectedTab;
    // The phase is read from the downloader at call time, not cached.
    inputs.phase = m_downloader.phase();
    inputs.isValidURL = m_isValidURL;
    inputs.ytDlpInstalled = m_ytDlpInstalled;
    inputs.requiresSignIn = m_requiresSignIn;
    inputs.proactiveBrowser = m_proactiveBrowser;
    return ImportSheetDisplay::footerButtons(inputs);
}

bool ImportSheetModel::isAcceptableAddress(const QString& text)
{
    return URLDownloadService::isAcceptableVideoAddress(text);
}

// Drops only the last extension: "talk.v2.mp4" gives "talk.v2", "notes" stays "notes", and ".mp4"
// gives an empty title.
QString ImportSheetModel::lectureTitle(const QString& filePath)
{
    const QString name = QFileInfo(filePath).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

QStringList ImportSheetModel::fileChooserMimeTypes()
{
    return {QStringLiteral("video/mp4"), QStringLiteral("video/quicktime"), QStringLiteral("video/x-m4v")};
}

QStringList ImportSheetModel::fileChooserPatterns()
{
    // The extensions the system knows for the three kinds, in both cases:
    // file names are matched with case on this system.
    QStringList patterns{QStringLiteral("*.mp4"), QStringLiteral("*.mov"), QStringLiteral("*.m4v")};
    const QMimeDatabase database;
    for (const QString& name : fileChooserMimeTypes()) {
        for (const QString& pattern : database.mimeTypeForName(name).globPatterns()) {
            if (!patterns.contains(pattern))
                patterns.append(pattern);
        }
    }
    // Walks a copy so the upper-case patterns appended below are not visited again; "*.mp4" adds
    // "*.MP4", and a pattern already present is not added twice.
    const QStringList lowerCase = patterns;
    for (const QString& pattern : lowerCase) {
        if (!patterns.contains(pattern.toUpper()))
            patterns.append(pattern.toUpper());
    }
    return patterns;
}

void ImportSheetModel::resetDownloader()
{
    // Only phase, progress and status are reset here.
    m_downloader.setPhase(DownloadPhase::idle);
    m_downloader.setProgress(0);
    m_downloader.setStatusText(QString());
}

// --- dialogs ---------------------------------------------------------------

void ImportSheetModel::presentDialog(const ImportDialog& dialog)
{
    if (!m_presenter)
        return;
    // The answer handler holds only a weak pointer, so an answer that arrives after the model is
    // gone is dropped. The dialog is copied in so the answer is matched against the same buttons
    // that were shown.
    const std::weak_ptr<ImportSheetModel> model = weak_from_this();
    m_presenter->present(dialog, [model, dialog](std::optional<int> buttonIndex) {
        if (const auto self = model.lock())
            self->answerDialog(dialog, buttonIndex);
    });
}

void ImportSheetModel::answerDialog(const ImportDialog& dialog, std::optional<int> buttonIndex)
{
    std::optional<ImportDialog::Button> button;
    // A missing, negative or too large index counts as no button, the same as closing the dialog
    // another way.
    if (buttonIndex && *buttonIndex >= 0 && *buttonIndex < dialog.buttons.size())
        button = dialog.buttons.at(*buttonIndex);

    if (dialog.kind == ImportDialog::Kind::signIn) {
        // Any answer but a browser button clears the login address; retryDownload() clears it
        // itself before retrying.
        if (button && button->action == ImportDialog::Action::signIn)
            retryDownload(button->browser);
        else
            setLoginRequiredURL(std::nullopt);
        return;
    }

    // The button's action reads the lecture before the closing clears it.
    const QPointer<Lecture> lecture = m_duplicateLecture;
    setDuplicateLecture(nullptr);
    // The QPointer reads null if the lecture was deleted while the dialog was open, and then
    // nothing is done.
    if (!button || !lecture)
        return;
    switch (button->action) {
    case ImportDialog::Action::openExisting:
        if (m_onImport)
            m_onImport(lecture);
        dismiss();
        break;
    case ImportDialog::Action::reprocess:
        if (m_onReprocess)
            m_onReprocess(lecture);
        dismiss();
        break;
    case ImportDialog::Action::redownloadAndReprocess:
        redownloadAndReprocess(lecture);
        break;
    case ImportDialog::Action::signIn:
    case ImportDialog::Action::cancel:
        break;
    }
}

// --- operations --------------------------------------------------------------

void ImportSheetModel::handleAppear()
{
    // An address handed in at creation wins: the sheet opens on the address tab with it filled in,
    // and the downloader is left as it is.
    if (m_initialURL && !m_initialURL->isEmpty()) {
        setSelectedTab(ImportTab::url);
        setUrlText(*m_initialURL);
        setIsValidURL(isAcceptableAddress(*m_initialURL));
        return;
    }
    // Reopening during a download keeps its progress on show; otherwise the sheet starts blank.
    if (m_downloader.phase() == DownloadPhase::downloading)
        return;
    resetDownloader();
    setUrlText(QString());
    setIsValidURL(false);
    setRequiresSignIn(false);
    setProactiveBrowser(QString());
}

void ImportSheetModel::handleFileImport(const QStringList& filePaths)
{
    // Only the first chosen file is imported; an empty list does nothing.
    if (filePaths.isEmpty())
        return;
    const QString path = filePaths.first();
    // A file already in the library, matched by exact path text, opens the duplicate dialog
    // instead.
    if (Lecture* existing = lectureWithFile(path)) {
        setDuplicateLecture(existing);
        return;
    }
    // The file is used where it lies; only its path is stored.
    auto* lecture = new Lecture(lectureTitle(path), path, std::nullopt);
    m_library.insert(lecture);
    if (m_onImport)
        m_onImport(lecture);
    dismiss();
}

void ImportSheetModel::recheckDownloader()
{
    setYtDlpInstalled(m_downloader.locateYtDlp().has_value());
}

void ImportSheetModel::importFromURL(std::optional<QString> cookiesBrowser)
{
    if (!m_isValidURL)
        return;
    // An empty browser name means no cookies, the same as none.
    if (cookiesBrowser && cookiesBrowser->isEmpty())
        cookiesBrowser.reset();
    const QString address = m_urlText;
    // The duplicate check compares the exact address text with each lecture's source address.
    if (Lecture* existing = lectureWithSourceAddress(address)) {
        setDuplicateLecture(existing);
        return;
    }
    // Nobody keeps the task: it runs to its end on its own.
    runDownload(address, cookiesBrowser);
}

void ImportSheetModel::triggerFooterAction(ImportSheetDisplay::FooterAction action)
{
    switch (action) {
    case ImportSheetDisplay::FooterAction::cancel:
        dismiss();
        break;
    case ImportSheetDisplay::FooterAction::chooseFile:
        setShowingFilePicker(true);
        break;
    case ImportSheetDisplay::FooterAction::downloadAndImport:
        // When sign-in is required the chosen browser is passed along; an empty one is dropped by
        // importFromURL().
        importFromURL(m_requiresSignIn ? std::optional<QString>(m_proactiveBrowser) : std::nullopt);
        break;
    case ImportSheetDisplay::FooterAction::stopDownload:
        m_downloader.cancel();
        break;
    }
}

void ImportSheetModel::redownloadAndReprocess(Lecture* lecture)
{
    // A lecture without a source address cannot be downloaded again.
    if (!lecture || !lecture->sourceURL())
        return;
    // The lecture keeps its media until the new download is in place: a
    // failed download must not leave it without a file.
    resetDownloader();
    setSelectedTab(ImportTab::url);
    // runRedownload() asks the downloader with forceRefresh rather than keepExisting.
    runRedownload(lecture, *lecture->sourceURL());
}

void ImportSheetModel::retryDownload(const QString& browser)
{
    // Only a pending login-required address can be retried; it is cleared before the retry so its
    // sign-in dialog is not shown again.
    if (!m_loginRequiredURL)
        return;
    const QString address = *m_loginRequiredURL;
    setLoginRequiredURL(std::nullopt);
    // The phase becomes downloading at once, before ffmpeg is checked, so the footer shows Stop
    // and the status names the browser from the first moment.
    m_downloader.setPhase(DownloadPhase::downloading);
    m_downloader.setProgress(0);
    m_downloader.setStatusText(QStringLiteral("Signing in with ") + SignInBrowser::capitalized(browser) + ellipsis);
    runCookieRetry(address, browser);
}

void ImportSheetModel::dismiss()
{
    Q_EMIT dismissRequested();
}

// --- look-ups ----------------------------------------------------------------

Lecture* ImportSheetModel::lectureWithSourceAddress(const QString& address) const
{
    for (Lecture* lecture : m_library.lectures()) {
        if (lecture->sourceURL() && *lecture->sourceURL() == address)
            return lecture;
    }
    return nullptr;
}

Lecture* ImportSheetModel::lectureWithFile(const QString& filePath) const
{
    for (Lecture* lecture : m_library.lectures()) {
        if (lecture->localFilePath() && *lecture->localFilePath() == filePath)
            return lecture;
    }
    return nullptr;
}

// --- flows -------------------------------------------------------------------

void ImportSheetModel::reportFailure(const DownloadError& error, FlowStage stage, const QString& browser)
{
    // Every report carries its stage; a cookie retry also names the browser used.
    ErrorTags tags{{QStringLiteral("stage"), stageTag(stage)}};
    if (stage == FlowStage::cookieRetry)
        tags.append({QStringLiteral("browser"), browser});
    // The consent is read by the reporter at this moment.
    captureErrorWithTags(QStringLiteral("URLDownloadService.DownloadError"), error.errorDescription(), tags);
}

QCoro::Task<bool> ImportSheetModel::prepareFFmpeg()
{
    // If ffmpeg is already found, the installation is skipped.
    if (m_downloader.locateFFmpeg())
        co_return true;
    QCoro::Task<> installation = m_downloader.ensureFFmpeg();
    co_await installation;
    // Success is judged by finding ffmpeg afterwards, not by the installation task itself.
    if (m_downloader.locateFFmpeg())
        co_return true;
    // Ending in silence would leave the sheet as if nothing had been asked.
    m_downloader.setPhase(DownloadPhase::failed);
    // The installer's own failure text is preferred; without one, a fixed advice message is shown.
    m_downloader.setErrorMessage(m_downloader.ffmpegInstallationFailure().value_or(
        QStringLiteral("ffmpeg is not installed. Install it with your system's package manager "
                       "(for example: sudo apt install ffmpeg).")));
    co_return false;
}

void ImportSheetModel::completeImport(const URLDownloadService::DownloadedMedia& media, const QString& address,
                                      const std::optional<QString>& channelName)
{
    // A download that lands on a file some lecture already uses opens the duplicate dialog rather
    // than adding a second lecture.
    if (Lecture* existing = lectureWithFile(media.filePath)) {
        // The file is that lecture's file: it stays where it is.
        setDuplicateLecture(existing);
        return;
    }
    auto* lecture = new Lecture(media.title, media.filePath, address);
    // The channel name is none when the uploader query produced none.
    lecture->setChannelName(channelName);
    m_library.insert(lecture);
    if (m_onImport)
        m_onImport(lecture);
    dismiss();
}

QCoro::Task<> ImportSheetModel::runDownload(QString urlString, std::optional<QString> cookiesBrowser)
{
    // A first attempt: a login error here opens the sign-in dialog.
    return downloadAndImport(std::move(urlString), std::move(cookiesBrowser), FlowStage::firstDownload);
}

QCoro::Task<> ImportSheetModel::runCookieRetry(QString urlString, QString browser)
{
    // A retry with the browser's cookies: a login error here ends in a failure message instead of
    // another dialog.
    return downloadAndImport(std::move(urlString), std::move(browser), FlowStage::cookieRetry);
}

QCoro::Task<> ImportSheetModel::downloadAndImport(QString urlString, std::optional<QString> cookiesBrowser,
                                                  FlowStage stage)
{
    // Holding a shared pointer keeps the model alive until the flow ends, even if the sheet lets
    // go of it meanwhile.
    const std::shared_ptr<ImportSheetModel> self = shared_from_this();
    QCoro::Task<bool> preparation = prepareFFmpeg();
    // Without ffmpeg the flow ends here; prepareFFmpeg() has already set the failed phase and
    // message.
    if (!co_await preparation) {
        Q_EMIT flowEnded();
        co_return;
    }

    // The uploader is asked for beside the download.
    std::stop_source uploaderStop;
    // The query starts now and runs while the download does; uploaderStop can cut it short.
    QCoro::Task<std::optional<QString>> uploaderQuery =
        m_downloader.fetchUploaderName(urlString, uploaderStop.get_token());
    // Tasks are named before they are awaited: g++ 12 mishandles temporaries
    // inside a co_await expression.
    QCoro::Task<URLDownloadService::DownloadOutcome> download =
        m_downloader.download(urlString, URLDownloadService::RefreshMode::keepExisting, cookiesBrowser);
    const URLDownloadService::DownloadOutcome outcome = co_await download;

    if (outcome.succeeded()) {
        // On success the import waits for the uploader's name so the lecture gets its channel.
        const std::optional<QString> channelName = co_await uploaderQuery;
        completeImport(outcome.value(), urlString, channelName);
        Q_EMIT flowEnded();
        co_return;
    }

    // On failure the name is not needed: the query is asked to stop and is still awaited, so it
    // has finished before the flow ends.
    uploaderStop.request_stop();
    co_await uploaderQuery;
    const DownloadError& error = outcome.error();
    // Login errors are never reported. The first attempt shows the sign-in dialog, and a cookie
    // retry shows a message naming the browser.
    if (error.kind() != DownloadError::Kind::loginRequired) {
        reportFailure(error, stage, cookiesBrowser.value_or(QString()));
    } else if (stage == FlowStage::firstDownload) {
        setLoginRequiredURL(urlString);
    } else {
        // Only the first attempt offers the sign-in dialog.
        const QString browserName = SignInBrowser::capitalized(cookiesBrowser.value_or(QString()));
        m_downloader.setPhase(DownloadPhase::failed);
        m_downloader.setErrorMessage(QStringLiteral("Download still failed after signing in with ") + browserName
                                     + QStringLiteral(". Make sure you're logged in to the site in that browser."));
    }
    Q_EMIT flowEnded();
}

QCoro::Task<> ImportSheetModel::runRedownload(Lecture* lecture, QString urlString)
{
    const std::shared_ptr<ImportSheetModel> self = shared_from_this();
    // The lecture may be deleted during the download; the QPointer then reads null and only
    // flowEnded follows.
    const QPointer<Lecture> target(lecture);
    QCoro::Task<bool> preparation = prepareFFmpeg();
    if (!co_await preparation) {
        Q_EMIT flowEnded();
        co_return;
    }
    QCoro::Task<URLDownloadService::DownloadOutcome> download =
        m_downloader.download(urlString, URLDownloadService::RefreshMode::forceRefresh, std::nullopt);
    const URLDownloadService::DownloadOutcome outcome = co_await download;
    // A failed redownload leaves the lecture's path and file untouched.
    if (!outcome.succeeded()) {
        reportFailure(outcome.error(), FlowStage::redownload);
        Q_EMIT flowEnded();
        co_return;
    }
    if (target) {
        const QString newPath = outcome.value().filePath;
        const std::optional<QString> oldPath = target->localFilePath();
        // The lecture is pointed at the new file before the old one is handed to
        // removeReplacedDownload(), and the old one is passed on only when there was a non-empty
        // old path.
        target->setLocalFilePath(newPath);
        if (oldPath && !oldPath->isEmpty())
            m_downloader.removeReplacedDownload(*oldPath, newPath);
        if (m_onReprocess)
            m_onReprocess(target);
        dismiss();
    }
    // flowEnded is emitted on every path out of the flow.
    Q_EMIT flowEnded();
}

} // namespace vellumark
