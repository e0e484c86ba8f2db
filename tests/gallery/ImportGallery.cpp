// The import sheet on both tabs, in its download states, and its two dialogs.
// Downloads and the ffmpeg installation run for real against a fake yt-dlp
// and a loopback server, so the sheet shows the figures the service parsed.

#include "GalleryRegistry.h"
#include "TestHttpServer.h"

#include "import/ImportDialog.h"
#include "import/ImportView.h"
#include "import/URLDownloadService.h"
#include "library/Lecture.h"
#include "library/LibraryStore.h"

#include "platform/ui/MessageBoxAlertPresenter.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

using namespace vellumark;

namespace {

// The address handed to the valid-address state and to every state that starts an import.
const QString videoAddress = QStringLiteral("https://www.youtube.com/watch?v=8aGhZQkoFbQ");

// A yt-dlp stand-in: the uploader query answers at once, the download runs
// the given shell lines.
const QByteArray slowDownload = "echo '[download] Destination: Lecture 7 - Entropy.mp4'\n"
                                "echo '[download]  45.3% of 120.50MiB at    2.31MiB/s ETA 00:41'\n"
                                "sleep 30\n";
// Writes an error line to standard error and exits with status 1; the "url-failed" state waits for
// the service to report the failed phase.
const QByteArray failingDownload =
    "echo 'ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found' >&2\nexit 1\n";

// Chooses which programs the fixture writes; any value other than both leaves out ffmpeg and sets
// up the loopback installation path.
enum class Tools { both, noYtDlp, noFFmpeg };

// Everything one picture of the sheet needs; it dies with the sheet.
class ImportFixture : public QObject
{
public:
    // The default download body exits 0 at once, for states that never start a download.
    explicit ImportFixture(Tools tools, const QByteArray& download = "exit 0\n")
    {
        DownloadServiceConfiguration configuration;
        configuration.toolFolder = m_folder.filePath(QStringLiteral("tools"));
        configuration.downloadsFolder = m_folder.filePath(QStringLiteral("tools/downloads"));
        configuration.unzipPath = QStringLiteral("/usr/bin/unzip");
        QDir().mkpath(configuration.toolFolder);
        // The script exits 0 as soon as any argument equals --skip-download, and otherwise runs
        // the given download body.
        if (tools != Tools::noYtDlp)
            writeProgram(QStringLiteral("yt-dlp"), "for a in \"$@\"; do [ \"$a\" = --skip-download ] && exit 0; done\n" + download);
        if (tools == Tools::both) {
            writeProgram(QStringLiteral("ffmpeg"), "exit 0\n");
        } else {
            // A build whose unpacking takes a while, so the installation stays
            // in its last steps.
            server = std::make_unique<test::TestHttpServer>();
            // The archive body is 2 × 131072 = 262144 bytes of the letter z, served with a zip
            // content type.
            server->route("GET", "/ffmpeg.zip", test::HttpResponse::text(200, QByteArray(2 * 131'072, 'z'), "application/zip"));
            // The release info points its zip URL at the server's own /ffmpeg.zip route, so the
            // whole installation stays on the loopback server.
            server->route("GET", "/ffmpeg/info/ffmpeg/release",
                          test::HttpResponse::json(R"({"version":"7.1","download":{"zip":{"url":")"
                                                   + server->url(QStringLiteral("/ffmpeg.zip")).toString().toUtf8()
                                                   + R"("}}})"));
            writeProgram(QStringLiteral("slow-unzip"), "sleep 5\n");
            // Replaces /usr/bin/unzip with the script that sleeps five seconds, whatever the
            // archive contains.
            configuration.unzipPath = m_folder.filePath(QStringLiteral("tools/slow-unzip"));
            configuration.ffmpegBuildInfoAddress = QString::fromLatin1(server->baseAddress());
        }
        // Built only after every script exists and the configuration is final.
        downloader = std::make_unique<URLDownloadService>(configuration);
        QString error;
        // The store lives in the temporary folder with autosave off; the error text is not read.
        library = LibraryStore::open(m_folder.filePath(QStringLiteral("Library.sqlite")), &error,
                                     LibraryStore::Autosave::disabled);
    }

    // An installation still running when the picture is taken resumes later
    // inside the service: the service (and the server it reads from) stay
    // until the installation has ended.
    ~ImportFixture() override
    {
        // Without a running installation, the members' unique_ptrs destroy the service and the
        // server in the usual way.
        if (!downloader || !downloader->isInstallingFFmpeg())
            return;
        // release() takes the service out of its unique_ptr so destroying the fixture does not
        // delete it; the keeper, parented to the application, owns it instead.
        URLDownloadService* service = downloader.release();
        auto* keeper = new QObject(qApp);
        service->setParent(keeper);
        // The server moves into a shared_ptr captured by the lambda, so it lives as long as the
        // connection; deleteLater on the keeper deletes the service as its child, which ends the
        // connection and frees the server.
        std::shared_ptr<test::TestHttpServer> keptServer = std::move(server);
        QObject::connect(service, &URLDownloadService::isInstallingFFmpegChanged, keeper,
                         [keeper, service, keptServer] {
                             if (!service->isInstallingFFmpeg())
                                 keeper->deleteLater();
                         });
    }

    // Parenting the fixture to the view makes the view own it, so the temporary folder, service
    // and store go away when the gallery deletes the view.
    ImportView* makeView(ImportTab tab, const std::optional<QString>& initialURL = std::nullopt)
    {
        ImportSheetModel::Presentation presentation;
        presentation.selectedTab = tab;
        presentation.initialURL = initialURL;
        auto* view = new ImportView(*library, *downloader, presentation);
        setParent(view);
        return view;
    }

    std::unique_ptr<test::TestHttpServer> server;
    std::unique_ptr<URLDownloadService> downloader;
    std::unique_ptr<LibraryStore> library;

private:
    // Writes a shell script with a shebang line and makes it readable, writable and executable by
    // the owner only.
    void writeProgram(const QString& name, const QByteArray& body)
    {
        QFile file(m_folder.filePath(QStringLiteral("tools/") + name));
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/sh\n" + body);
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // Created before the constructor body runs, so the paths built from it there are valid; it
    // removes its contents when the fixture is destroyed.
    QTemporaryDir m_folder;
};

// A sheet that starts the import of its address once it is on screen.
ImportView* importingView(Tools tools, const QByteArray& download)
{
    // The fixture is not leaked: makeView parents it to the returned view.
    auto* fixture = new ImportFixture(tools, download);
    ImportView* view = fixture->makeView(ImportTab::file, videoAddress);
    // A zero-delay timer with the view as context fires only once the event loop turns while the
    // gallery settles the shown view, and never if the view is deleted first.
    QTimer::singleShot(0, view, [view] {
        view->model().triggerFooterAction(ImportSheetDisplay::FooterAction::downloadAndImport);
    });
    return view;
}

// The cast is unchecked, so it is only used in ready() checks of states whose make() returns an
// ImportView.
ImportSheetModel& modelOf(QWidget* widget)
{
    return static_cast<ImportView*>(widget)->model();
}

// The message box has no parent, so the gallery's unique_ptr is its only owner.
QWidget* dialogPicture(const ImportDialog& dialog)
{
    return ui::MessageBoxAlertPresenter::makeMessageBox(nullptr, ImportView::alertFor(dialog));
}

using gallery::GalleryRegistrar;

const GalleryRegistrar fileTab({QStringLiteral("ImportView"), QStringLiteral("file"),
                                [] { return (new ImportFixture(Tools::both))->makeView(ImportTab::file); }, {}, 0});

const GalleryRegistrar addressEmpty({QStringLiteral("ImportView"), QStringLiteral("url-empty"),
                                     [] { return (new ImportFixture(Tools::both))->makeView(ImportTab::url); }, {}, 0});

// The sign-in flags are set on the first event-loop turn, and the ready() check below holds the
// picture until requiresSignIn reports true.
const GalleryRegistrar addressValid({QStringLiteral("ImportView"), QStringLiteral("url-valid-sign-in"),
                                     [] {
                                         ImportView* view = (new ImportFixture(Tools::both))->makeView(ImportTab::url, videoAddress);
                                         QTimer::singleShot(0, view, [view] {
                                             view->model().setRequiresSignIn(true);
                                             view->model().setProactiveBrowser(QStringLiteral("firefox"));
                                         });
                                         return view;
                                     },
                                     [](QWidget* widget) { return modelOf(widget).requiresSignIn(); }, 0});

// An ftp address is the input for the "url-invalid" state.
const GalleryRegistrar addressInvalid({QStringLiteral("ImportView"), QStringLiteral("url-invalid"),
                                       [] {
                                           return (new ImportFixture(Tools::both))
                                               ->makeView(ImportTab::url, QStringLiteral("ftp://lectures.example/talk.mp4"));
                                       },
                                       {}, 0});

// No yt-dlp script is written into the tool folder.
const GalleryRegistrar noDownloader({QStringLiteral("ImportView"), QStringLiteral("url-no-downloader"),
                                     [] { return (new ImportFixture(Tools::noYtDlp))->makeView(ImportTab::url); }, {}, 0});

// The slow download prints one progress line and then sleeps 30 seconds, so the download is still
// running when the picture is taken.
const GalleryRegistrar downloading({QStringLiteral("ImportView"), QStringLiteral("url-downloading"),
                                    [] { return importingView(Tools::both, slowDownload); },
                                    [](QWidget* widget) {
                                        const URLDownloadService& downloader = modelOf(widget).downloader();
                                        // Waits until the service has parsed both a progress
                                        // figure and an ETA from the echoed line.
                                        return downloader.progress() > 0 && !downloader.downloadETA().isEmpty();
                                    },
                                    0});

// With ffmpeg missing, the import goes through the loopback installation and the slow unzip
// script.
const GalleryRegistrar installingFFmpeg({QStringLiteral("ImportView"), QStringLiteral("url-installing-ffmpeg"),
                                         [] { return importingView(Tools::noFFmpeg, slowDownload); },
                                         [](QWidget* widget) {
                                             // The installation may still be running when the view
                                             // is deleted; the fixture's destructor keeps the
                                             // service alive for that case.
                                             return modelOf(widget).downloader().ffmpegBinaryUpdateProgress() > 0.86;
                                         },
                                         0});

// The failing script exits with status 1 after writing its error line.
const GalleryRegistrar failed({QStringLiteral("ImportView"), QStringLiteral("url-failed"),
                               [] { return importingView(Tools::both, failingDownload); },
                               [](QWidget* widget) {
                                   return modelOf(widget).downloader().phase() == DownloadPhase::failed;
                               },
                               0});

// Dialog states need no fixture: the lecture is built in memory and only its alert is drawn.
const GalleryRegistrar duplicateDialog({QStringLiteral("ImportView"), QStringLiteral("duplicate-dialog"),
                                        [] {
                                            const Lecture lecture(QStringLiteral("Entropy"), QStringLiteral("/tmp/e.mp4"),
                                                                  videoAddress);
                                            return dialogPicture(ImportDialog::duplicate(lecture));
                                        },
                                        {}, 0});

// Passes no ready() check and width 0, so the message box is drawn at its own size.
const GalleryRegistrar signInDialog({QStringLiteral("ImportView"), QStringLiteral("sign-in-dialog"),
                                     [] { return dialogPicture(ImportDialog::signInRequired()); }, {}, 0});

} // namespace
