// The settings window and its panes in their states, the welcome sheet, the
// start-up splash and the About panel. Tool states come from the real
// service run against fake programs and a loopback server; model states
// from a manager whose hub and downloads are stand-ins.

#include "GalleryRegistry.h"
#include "TestHttpServer.h"

#include "import/URLDownloadService.h"
#include "library/Lecture.h"
#include "library/LibraryStore.h"
#include "library/StoredSettings.h"
#include "settings/CacheSettingsModel.h"
#include "settings/CacheSettingsView.h"
#include "settings/DebugSettingsView.h"
#include "settings/GeneralSettingsView.h"
#include "settings/SettingsView.h"
#include "settings/SplashView.h"
#include "settings/ToolsSettingsView.h"
#include "settings/WelcomeSheet.h"
#include "transcription/WhisperModelManager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include <qcoro/qcorotimer.h>

#include <memory>

using namespace vellumark;
using namespace std::chrono_literals;

namespace {

// Each picture of the Tools pane combines one tool state with one model state.
enum class ToolState { missing, upToDate, updateAvailable, installing };
enum class ModelState { none, downloading, downloaded, updateAvailable };

// The script gets a shell line in front and owner-only read, write and execute rights, so the
// service can run the file as a program.
void writeProgram(const QString& path, const QByteArray& script)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("#!/bin/sh\n" + script);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The services one picture of the Tools pane shows. An installation still
// running when the picture is taken must outlive the pane, so fixtures are
// never freed while the gallery runs.
struct ToolsFixture
{
    // Holds the tools folder, the model folders and the downloads. Because fixtures are never
    // freed, the folder stays on disk while the gallery runs.
    QTemporaryDir folder;
    test::TestHttpServer server;
    std::unique_ptr<WhisperModelManager> manager;
    std::unique_ptr<URLDownloadService> service;
    // The fake model download loops until this is true, so the download stays at 42% until it is
    // set.
    bool released = false;
};

// The fixture is built in a fixed order. First it clears the recorded settings, then it records
// model folders and revisions, and then it starts the model manager and any model work. After that
// it sets up the server routes and the fake tool programs, and last it builds the download service
// and starts checks or an installation for the chosen states.
ToolsFixture* makeToolsFixture(ToolState tools, ModelState models)
{
    auto* fixture = new ToolsFixture;
    const QString root = fixture->folder.path();
    const QString modelFolder = QDir(root).filePath(QStringLiteral("models/tiny"));
    QDir().mkpath(modelFolder);
    QDir().mkpath(QDir(root).filePath(QStringLiteral("models/base")));

    // Models: recorded folders and revisions; the hub publishes "bbb".
    StoredSettings& settings = StoredSettings::shared();
    // StoredSettings::shared is one store for every picture. Clearing these keys keeps values
    // recorded by an earlier picture out of this one.
    settings.remove(QStringLiteral("whisperModelFolderPaths"));
    settings.remove(QStringLiteral("whisperModelDownloadedSHAs"));
    for (const char* key : {"ffmpegInstalledVersion", "ffmpegLastKnownVersion", "ytDlpLastKnownVersion",
                            "whisperLastUpdateCheck", "ytDlpLastUpdateCheck", "ffmpegLastUpdateCheck"})
        settings.remove(QString::fromLatin1(key));
    settings.setValue(QStringLiteral("whisperModelID"), QStringLiteral("openai_whisper-tiny"));
    // Both model states record folders for tiny and base. Only updateAvailable gives tiny the
    // revision "aaa", which differs from the hub's "bbb". Base always matches the hub.
    if (models == ModelState::downloaded || models == ModelState::updateAvailable) {
        settings.setValue(QStringLiteral("whisperModelFolderPaths"),
                          QVariantMap{{QStringLiteral("openai_whisper-tiny"), modelFolder},
                                      {QStringLiteral("openai_whisper-base"), QDir(root).filePath(QStringLiteral("models/base"))}});
        settings.setValue(QStringLiteral("whisperModelDownloadedSHAs"),
                          QVariantMap{{QStringLiteral("openai_whisper-tiny"),
                                       models == ModelState::updateAvailable ? QStringLiteral("aaa") : QStringLiteral("bbb")},
                                      {QStringLiteral("openai_whisper-base"), QStringLiteral("bbb")}});
    }
    fixture->server.route("GET", "/api/models/ggerganov/whisper.cpp", test::HttpResponse::json(R"({"sha":"bbb"})"));
    WhisperModelManager::Backend backend;
    // Returns a recognizer at once, without loading a model.
    backend.createRecognizer = [](QString id, std::stop_token) -> QCoro::Task<std::shared_ptr<SpeechRecognizer>> {
        co_return std::make_shared<SpeechRecognizer>(id, QString(), nullptr);
    };
    backend.downloadModel = [fixture, modelFolder](QString, DownloadProgressHandler progress,
                                                   std::stop_token) -> QCoro::Task<QString> {
        // 0.42 together with 420 of 1000 bytes puts the model download at 42%. The coroutine then
        // polls released every 50 ms.
        progress(DownloadProgress{0.42, 420, 1000});
        while (!fixture->released)
            co_await QCoro::sleepFor(50ms);
        co_return modelFolder;
    };
    backend.hubBaseAddress = fixture->server.url();
    backend.repository = QStringLiteral("ggerganov/whisper.cpp");
    fixture->manager = std::make_unique<WhisperModelManager>(backend);
    // The returned tasks are not awaited: a download starts for the downloading state, and an
    // update check for the two states that record a model.
    if (models == ModelState::downloading)
        static_cast<void>(fixture->manager->download(QStringLiteral("openai_whisper-tiny")));
    if (models == ModelState::downloaded || models == ModelState::updateAvailable)
        static_cast<void>(fixture->manager->checkForUpdates());

    // Tools.
    DownloadServiceConfiguration configuration;
    configuration.toolFolder = QDir(root).filePath(QStringLiteral("tools"));
    configuration.downloadsFolder = QDir(root).filePath(QStringLiteral("tools/downloads"));
    configuration.unzipPath = QStringLiteral("/usr/bin/unzip");
    configuration.releasesServiceAddress = QString::fromLatin1(fixture->server.baseAddress());
    configuration.ffmpegBuildInfoAddress = QString::fromLatin1(fixture->server.baseAddress());
    QDir().mkpath(configuration.toolFolder);
    // The installed fake yt-dlp reports 2025.09.26. Only updateAvailable publishes a newer tag
    // than that.
    const QByteArray latest = tools == ToolState::updateAvailable ? "2025.10.22" : "2025.09.26";
    fixture->server.route("GET", "/repos/yt-dlp/yt-dlp/releases/latest",
                          test::HttpResponse::json(R"({"tag_name":")" + latest + R"("})"));
    // The build info offers 7.1 and points its zip at this server. The fake ffmpeg reports 7.0, so
    // a check finds a newer version.
    fixture->server.route("GET", "/ffmpeg/info/ffmpeg/release",
                          test::HttpResponse::json(R"({"version":"7.1","download":{"zip":{"url":")"
                                                   + fixture->server.baseAddress() + R"(/ffmpeg.zip"}}})"));
    // 100 pieces of 50,000 bytes make 5,000,000 bytes. With 100 ms between pieces, the archive
    // takes about 10 seconds, which holds an installation mid-way while the picture is taken.
    test::HttpResponse slowArchive = test::HttpResponse::text(200, QByteArray(), "application/zip");
    for (int piece = 0; piece < 100; ++piece)
        slowArchive.pieces.append(QByteArray(50'000, 'z'));
    slowArchive.pauseBetweenPiecesMilliseconds = 100;
    fixture->server.route("GET", "/ffmpeg.zip", slowArchive);
    // missing writes no programs. installing writes yt-dlp but not ffmpeg, so installFFmpeg below
    // has something to add. updateAvailable also records 7.0 as the installed ffmpeg version.
    if (tools != ToolState::missing) {
        writeProgram(QDir(configuration.toolFolder).filePath(QStringLiteral("yt-dlp")), "echo 2025.09.26\n");
        if (tools != ToolState::installing)
            writeProgram(QDir(configuration.toolFolder).filePath(QStringLiteral("ffmpeg")),
                         "echo 'ffmpeg version 7.0 Copyright (c) 2000-2024 the FFmpeg developers'\n");
        if (tools == ToolState::updateAvailable)
            settings.setValue(QStringLiteral("ffmpegInstalledVersion"), QStringLiteral("7.0"));
    }
    fixture->service = std::make_unique<URLDownloadService>(configuration);
    // Update checks run only for the two states whose programs are all present.
    if (tools == ToolState::upToDate || tools == ToolState::updateAvailable) {
        static_cast<void>(fixture->service->checkForUpdates());
        static_cast<void>(fixture->service->checkFFmpegUpdates());
    }
    if (tools == ToolState::installing)
        static_cast<void>(fixture->service->installFFmpeg());
    return fixture;
}

QWidget* toolsPane(ToolState tools, ModelState models)
{
    // The fixture is leaked on purpose, as the struct's comment says. The pane keeps references to
    // its manager and service.
    ToolsFixture* fixture = makeToolsFixture(tools, models);
    // Showing the pane runs the checks that are due, against the fixture's
    // programs and server.
    return new ToolsSettingsView(*fixture->manager, *fixture->service, [] { return QDateTime::currentDateTime(); });
}

// Depends on the pane's object names: it is settled once no busy or checking widget with these
// names exists.
bool toolsSettled(QWidget* widget)
{
    auto* pane = static_cast<ToolsSettingsView*>(widget);
    return !pane->findChild<QWidget*>(QStringLiteral("ytDlpBusy"))
        && !pane->findChild<QWidget*>(QStringLiteral("modelCheckingIndicator"));
}

bool installRunning(QWidget* widget)
{
    // The installation counts as running once the percent label exists and shows more than "0%".
    auto* percent = widget->findChild<QLabel*>(QStringLiteral("ffmpegCardPercent"));
    return percent && percent->text() != QStringLiteral("0%");
}

// A downloads folder and a library for the Cache pane; it dies with the pane.
class CacheFixture : public QObject
{
public:
    // QTemporaryDir members are built before the constructor body runs, so the folder already
    // exists here. Only the listed case writes files and a lecture.
    explicit CacheFixture(bool listed)
    {
        const QString downloads = m_folder.filePath(QStringLiteral("downloads"));
        QDir().mkpath(downloads);
        QString error;
        store = LibraryStore::open(m_folder.filePath(QStringLiteral("library.sqlite")), &error);
        if (listed) {
            // resize gives each file its size without writing content. The lambda returns the full
            // path, which is used to link a lecture.
            const auto write = [&](const QString& name, qint64 size) {
                QFile file(QDir(downloads).filePath(name));
                file.open(QIODevice::WriteOnly);
                file.resize(size);
                return file.fileName();
            };
            // Only this file belongs to a lecture. The partial download, the webm file and Intro
            // are not referred to by any lecture.
            const QString used = write(QStringLiteral("Lecture 4 - Thermodynamics and the Arrow of Time.mp4"), 412'300'000);
            write(QStringLiteral("Guest talk.f137.mp4.part"), 88'000'000);
            write(QStringLiteral("Seminar recording.webm"), 256'700'000);
            write(QStringLiteral("Intro.mp4"), 12'400'000);
            store->insert(new Lecture(QStringLiteral("Lecture 4"), used, std::nullopt));
            store->save(&error);
        }
        DownloadServiceConfiguration configuration;
        configuration.toolFolder = m_folder.filePath(QStringLiteral("tools"));
        configuration.downloadsFolder = downloads;
        service = std::make_unique<URLDownloadService>(configuration);
        this->downloads = downloads;
    }

    // Members are destroyed in reverse order, so the store and service go before the temporary
    // folder is removed.
    QTemporaryDir m_folder;
    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<URLDownloadService> service;
    QString downloads;
};

QWidget* cachePane(bool listed)
{
    // Parenting the fixture to the pane makes the store, service and folder live exactly as long
    // as the pane.
    auto* fixture = new CacheFixture(listed);
    auto* pane = new CacheSettingsView(fixture->store.get(), *fixture->service, fixture->downloads);
    fixture->setParent(pane);
    return pane;
}

bool cacheLoaded(QWidget* widget)
{
    // Ready once the pane's model has finished loading the downloads folder.
    return !static_cast<CacheSettingsView*>(widget)->model().isLoading();
}

using gallery::GalleryRegistrar;

const GalleryRegistrar window({QStringLiteral("SettingsView"), QStringLiteral("general"),
                               [] {
                                   auto* view = new SettingsView(nullptr);
                                   view->setCurrentTab(SettingsView::Tab::general);
                                   return view;
                               }});
const GalleryRegistrar general({QStringLiteral("GeneralSettingsView"), QStringLiteral("default"),
                                [] {
                                    // The interval is stored before the view is built, so the view
                                    // starts with it.
                                    StoredSettings::shared().setValue(QStringLiteral("screenshotMaxInterval"), 65.0);
                                    return new GeneralSettingsView;
                                },
                                {}, 460});
const GalleryRegistrar privacy({QStringLiteral("DebugSettingsView"), QStringLiteral("on"),
                                [] {
                                    StoredSettings::shared().registerDefault(QStringLiteral("errorReportingEnabled"), true);
                                    return new DebugSettingsView;
                                }});
// The readiness predicates below add, to toolsSettled, the widget that proves the chosen state is
// on screen.
const GalleryRegistrar toolsNone({QStringLiteral("ToolsSettingsView"), QStringLiteral("models-none-tools-missing"),
                                  [] { return toolsPane(ToolState::missing, ModelState::none); }, toolsSettled, 460});
const GalleryRegistrar toolsDownloading({QStringLiteral("ToolsSettingsView"),
                                         QStringLiteral("models-downloading-tools-up-to-date"),
                                         [] { return toolsPane(ToolState::upToDate, ModelState::downloading); },
                                         [](QWidget* widget) {
                                             return toolsSettled(widget)
                                                 && widget->findChild<QWidget*>(QStringLiteral("modelDownloadPercent"));
                                         },
                                         460});
const GalleryRegistrar toolsAvailable({QStringLiteral("ToolsSettingsView"), QStringLiteral("models-and-tools-update-available"),
                                       [] { return toolsPane(ToolState::updateAvailable, ModelState::updateAvailable); },
                                       [](QWidget* widget) {
                                           return toolsSettled(widget)
                                               && widget->findChild<QWidget*>(QStringLiteral("ytDlpUpdateButton"))
                                               && widget->findChild<QWidget*>(QStringLiteral("modelUpdate:openai_whisper-tiny"));
                                       },
                                       460});
const GalleryRegistrar toolsInstalling({QStringLiteral("ToolsSettingsView"), QStringLiteral("models-downloaded-ffmpeg-installing"),
                                        [] { return toolsPane(ToolState::installing, ModelState::downloaded); },
                                        [](QWidget* widget) {
                                            // toolsSettled is not used here, because the
                                            // installation is still running when the picture is
                                            // taken. The model checking indicator is tested on its
                                            // own.
                                            return installRunning(widget)
                                                && widget->findChild<QWidget*>(QStringLiteral("modelDownloaded:openai_whisper-tiny"))
                                                && !widget->findChild<QWidget*>(QStringLiteral("modelCheckingIndicator"));
                                        },
                                        460});
const GalleryRegistrar cacheEmpty({QStringLiteral("CacheSettingsView"), QStringLiteral("empty"),
                                   [] { return cachePane(false); }, cacheLoaded});
const GalleryRegistrar cacheListed({QStringLiteral("CacheSettingsView"), QStringLiteral("listed"),
                                    [] { return cachePane(true); }, cacheLoaded});
const GalleryRegistrar welcome({QStringLiteral("WelcomeSheet"), QStringLiteral("first-run"),
                                [] { return new WelcomeSheet; }, {}, 580});
const GalleryRegistrar splash({QStringLiteral("SplashView"), QStringLiteral("startup"),
                               [] {
                                   // Stage tool is replaced by an empty callable before the
                                   // startup splash is built.
                                   SplashView::setStageTool([] {});
                                   auto* view = new SplashView(SplashView::Mode::startup, [] {},
                                                               QStringLiteral("Initializing\u2026"), 1.0);
                                   view->setFixedSize(1100, 720);
                                   return view;
                               }});
const GalleryRegistrar about({QStringLiteral("SplashView"), QStringLiteral("about"),
                              [] {
                                  auto* view = new SplashView(SplashView::Mode::about, {},
                                                              QStringLiteral("Initializing\u2026"), 1.0);
                                  view->setFixedSize(960, 520);
                                  return view;
                              }});

} // namespace
