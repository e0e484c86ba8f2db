// Two lectures of one title added on one day, processed from the main window
// with the real export run (the stages before it give each lecture its own
// sound, words and slides at once): each keeps an export folder of its own
// through a restart of the window and its library, and deleting one leaves
// the other's page.

#include "app/LibraryDeletion.h"
#include "app/LibraryReconciler.h"
#include "app/LibrarySidebarModel.h"
#include "app/MainWindow.h"
#include "detail/PipelineController.h"
#include "detail/PipelineRun.h"
#include "export/ExportManager.h"
#include "library/AppPaths.h"
#include "library/LibraryStore.h"
#include "library/NotificationCenter.h"
#include "library/SettingsAccessors.h"
#include "platform/errors/ServiceError.h"
#include "platform/settings/UserDefaults.h"

#include "FakePipelineServices.h"
#include "TaskRunner.h"
#include "TestPrinters.h"
#include "platform/threads/BackgroundWorkPool.h"
#include "ShownMainWindow.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>

using namespace vellumark;

namespace {

const QString sharedTitle = QStringLiteral("Cell Biology Lecture (1)");

// What one lecture's media holds.
struct Content
{
    QByteArray audio;
    QString words;
    QList<QColor> slides;
};

// The stages before the export end at once with the media's own content;
// the export is the application's.
class ContentServices : public test::FakePipelineServices
{
public:
    QHash<QString, Content> contents;

    QCoro::Task<void> extractAudio(QString mediaPath, QString destinationPath, std::stop_token) override
    {
        QFile file(destinationPath);
        if (file.open(QIODevice::WriteOnly))
            file.write(contents.value(mediaPath).audio);
        co_return;
    }

    QCoro::Task<QList<TranscriptSegment>> transcribe(QString mediaPath, QString, TranscriptionCallbacks, std::stop_token) override
    {
        co_return QList<TranscriptSegment>{{QUuid::createUuid(), contents.value(mediaPath).words, 0.0, 5.0, {}}};
    }

    QCoro::Task<QList<CapturedScreenshot>> captureScreenshots(QString mediaPath, CaptureOptions, ProgressHandler,
                                                              std::stop_token) override
    {
        QList<CapturedScreenshot> screenshots;
        const QList<QColor> slides = contents.value(mediaPath).slides;
        for (qsizetype index = 0; index < slides.size(); ++index) {
            QImage image(320, 180, QImage::Format_RGB32);
            image.fill(slides.at(index));
            screenshots.append({QUuid::createUuid(), image, image, 1.0 + 5.0 * double(index)});
        }
        co_return screenshots;
    }

    QCoro::Task<void> saveScreenshots(QList<CapturedScreenshot>, QUuid) override { co_return; }

    QCoro::Task<void> exportLecture(ExportRequest request, ProgressHandler onProgress, std::stop_token stop) override
    {
        if (!request.lecture)
            throw CancellationError();
        QCoro::Task<QString> exporting = ExportManager::exportLecture(*request.lecture, request.segments, request.screenshots,
                                                                      request.notes, request.audioPath, request.folderName,
                                                                      onProgress, stop);
        co_await std::move(exporting);
    }
};

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The colours of an export's images, in file name order.
QList<QColor> slideColours(const QString& imagesFolder)
{
    QList<QColor> colours;
    const QDir images(imagesFolder);
    for (const QString& name : images.entryList(QDir::Files, QDir::Name)) {
        const QImage image(images.filePath(name));
        colours.append(image.isNull() ? QColor() : image.pixelColor(image.rect().center()));
    }
    return colours;
}

bool sameColours(const QList<QColor>& found, const QList<QColor>& expected)
{
    if (found.size() != expected.size())
        return false;
    for (qsizetype index = 0; index < found.size(); ++index) {
        const QColor a = found.at(index);
        const QColor b = expected.at(index);
        if (std::abs(a.red() - b.red()) > 24 || std::abs(a.green() - b.green()) > 24 || std::abs(a.blue() - b.blue()) > 24)
            return false;
    }
    return true;
}

struct Fixture
{
    QTemporaryDir folder;
    QString libraryPath = folder.filePath(QStringLiteral("library.sqlite"));
    QString markdownFolder = folder.filePath(QStringLiteral("Notes"));
    ContentServices services;
    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<PipelineController> pipeline;
    std::unique_ptr<MainWindow> window;
    // Two lectures of one title, the newer one five minutes later on the same day.
    QUuid olderID;
    QUuid newerID;

    Fixture()
    {
        UserDefaults::standard()->setValue(QStringLiteral("consolidationEnabled"), false);
        UserDefaults::standard()->setValue(QLatin1String(ExportManager::markdownExportEnabledKey), true);
        QDir().mkpath(markdownFolder);
        SettingsAccessors::setMarkdownExportDirectory(markdownFolder);
        ExportManager::setTextSlideDetector([](const QImage&) { return false; });

        const QString olderMedia = folder.filePath(QStringLiteral("older.mp4"));
        const QString newerMedia = folder.filePath(QStringLiteral("newer.mp4"));
        for (const QString& media : {olderMedia, newerMedia})
            QFile(media).open(QIODevice::WriteOnly);
        services.contents.insert(olderMedia, {"sound of the older lecture", QStringLiteral("Ribosomes build proteins"),
                                              {Qt::red, Qt::green, Qt::blue}});
        services.contents.insert(newerMedia, {"sound of the newer lecture", QStringLiteral("Mitochondria make energy"),
                                              {Qt::cyan, Qt::magenta, Qt::yellow, Qt::gray}});

        open();
        const QDateTime morning(QDate(2026, 12, 13), QTime(10, 0));
        auto* older = new Lecture(sharedTitle, olderMedia, std::nullopt);
        older->setDateAdded(morning);
        auto* newer = new Lecture(sharedTitle, newerMedia, std::nullopt);
        newer->setDateAdded(morning.addSecs(300));
        store->insert(older);
        store->insert(newer);
        olderID = older->id();
        newerID = newer->id();
        window->sidebarModel().fetchData();
    }

    ~Fixture() { close(); }

    void open()
    {
        QString error;
        store = LibraryStore::open(libraryPath, &error);
        EXPECT_TRUE(store) << error.toStdString();
        pipeline = std::make_unique<PipelineController>(services);
        MainWindow::Hooks hooks;
        hooks.pipeline = pipeline.get();
        hooks.pipelineServices = &services;
        hooks.deleteExport = [](const Lecture& lecture, const std::optional<QString>& folderName) {
            ExportManager::deleteExport(lecture, folderName);
        };
        window = test::showMainWindow(*store, folder.filePath(QStringLiteral("downloads")), hooks);
    }

    void close()
    {
        window.reset();
        pipeline.reset();
        BackgroundWorkPool::shared().waitForDone();
        if (store) {
            EXPECT_TRUE(store->save());
        }
        store.reset();
    }

    // Quits and starts again: the library is read anew and reconciled with
    // the export folders as at every start.
    void restart()
    {
        close();
        open();
        auto* reconciler = window->findChild<LibraryReconciler*>();
        ASSERT_NE(reconciler, nullptr);
        QSignalSpy reconciled(reconciler, &LibraryReconciler::reconciled);
        NotificationCenter::shared().post(QLatin1String(AppPaths::cloudContainerResolvedNotification));
        ASSERT_TRUE(reconciled.wait(30000));
    }

    Lecture& lecture(const QUuid& id) const { return *store->lecture(id); }

    void process(const QUuid& id)
    {
        Lecture& processed = lecture(id);
        window->pipeline().startPipeline(processed, std::nullopt);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->pipeline().isActive(id); }, 60000));
        ASSERT_EQ(processed.statusRaw(), QStringLiteral("complete"))
            << window->pipeline().run(id)->pipelineError().value_or(QString()).toStdString();
    }

    QString exportFolder(const QUuid& id) const { return *ExportManager::exportDirectory(lecture(id), std::nullopt); }

    // The status the lecture's sidebar row shows.
    QString rowStatus(const QUuid& id) const
    {
        LibrarySidebarModel& model = window->sidebarModel();
        model.fetchData();
        const int row = model.rowOf(&lecture(id));
        return row < 0 ? QString() : model.data(model.index(row), LibrarySidebarModel::statusRole).toString();
    }
};

} // namespace

TEST(ExportFolderPerLecture, TwoLecturesOfOneTitleAndDayKeepTheirOwnPagesThroughARestartAndADeletion)
{
    Fixture fixture;
    ASSERT_NO_FATAL_FAILURE(fixture.process(fixture.olderID));
    ASSERT_NO_FATAL_FAILURE(fixture.process(fixture.newerID));

    const QString olderFolder = fixture.exportFolder(fixture.olderID);
    const QString newerFolder = fixture.exportFolder(fixture.newerID);
    ASSERT_NE(olderFolder, newerFolder);
    struct Expected
    {
        const char* name;
        QString folder;
        QByteArray audio;
        QString words;
        QString otherWords;
        QList<QColor> slides;
    };
    const Expected expected[] = {
        {"older", olderFolder, "sound of the older lecture", QStringLiteral("Ribosomes"), QStringLiteral("Mitochondria"),
         {Qt::red, Qt::green, Qt::blue}},
        {"newer", newerFolder, "sound of the newer lecture", QStringLiteral("Mitochondria"), QStringLiteral("Ribosomes"),
         {Qt::cyan, Qt::magenta, Qt::yellow, Qt::gray}},
    };
    for (const Expected& e : expected) {
        const QString page = QString::fromUtf8(fileBytes(e.folder + QStringLiteral("/index.html")));
        EXPECT_TRUE(page.contains(e.words)) << e.name;
        EXPECT_FALSE(page.contains(e.otherWords)) << e.name;
        EXPECT_EQ(fileBytes(e.folder + QStringLiteral("/audio.m4a")), e.audio) << e.name;
        EXPECT_TRUE(sameColours(slideColours(e.folder + QStringLiteral("/images")), e.slides)) << e.name;
    }
    // The first one processed keeps the date-and-title name.
    EXPECT_EQ(QFileInfo(olderFolder).fileName(), QStringLiteral("2026-12-13 ") + sharedTitle);

    // The Markdown copies in the chosen folder are kept apart the same way.
    const QStringList markdownFolders = QDir(fixture.markdownFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    ASSERT_EQ(markdownFolders.size(), 2) << markdownFolders.join(QLatin1String(", ")).toStdString();
    for (const QString& name : markdownFolders) {
        const QString markdownFolder = fixture.markdownFolder + QLatin1Char('/') + name;
        const QString markdown = QString::fromUtf8(fileBytes(markdownFolder + QLatin1Char('/') + sharedTitle + QStringLiteral(".md")));
        const bool isNewer = markdown.contains(QStringLiteral("Mitochondria"));
        EXPECT_NE(isNewer, markdown.contains(QStringLiteral("Ribosomes"))) << name.toStdString();
        EXPECT_EQ(QDir(markdownFolder + QStringLiteral("/images")).entryList(QDir::Files).size(), isNewer ? 4 : 3)
            << name.toStdString();
    }

    ASSERT_NO_FATAL_FAILURE(fixture.restart());
    EXPECT_EQ(fixture.rowStatus(fixture.olderID), QStringLiteral("complete"));
    EXPECT_EQ(fixture.rowStatus(fixture.newerID), QStringLiteral("complete"));
    EXPECT_EQ(fixture.exportFolder(fixture.olderID), olderFolder);
    EXPECT_EQ(fixture.exportFolder(fixture.newerID), newerFolder);

    // Deleting one lecture removes its folder alone.
    test::runOrThrow(fixture.window->deletion().deleteLecture(&fixture.lecture(fixture.olderID)));
    EXPECT_FALSE(QFileInfo::exists(olderFolder));
    EXPECT_TRUE(QFile::exists(newerFolder + QStringLiteral("/index.html")));
    EXPECT_EQ(fileBytes(newerFolder + QStringLiteral("/audio.m4a")), QByteArray("sound of the newer lecture"));
    EXPECT_EQ(QDir(newerFolder + QStringLiteral("/images")).entryList(QDir::Files).size(), 4);
    test::runOrThrow(fixture.window->deletion().deleteLecture(&fixture.lecture(fixture.newerID)));
    EXPECT_FALSE(QFileInfo::exists(newerFolder));
}

// Only one of them is processed; the other, older one stays pending: after a
// restart the processed one is still complete and the pending one unchanged.
TEST(ExportFolderPerLecture, AProcessedLectureStaysCompleteBesideAPendingOneOfItsTitleAfterARestart)
{
    Fixture fixture;
    ASSERT_NO_FATAL_FAILURE(fixture.process(fixture.newerID));
    const QString newerFolder = fixture.exportFolder(fixture.newerID);

    ASSERT_NO_FATAL_FAILURE(fixture.restart());
    EXPECT_EQ(fixture.rowStatus(fixture.newerID), QStringLiteral("complete"));
    EXPECT_EQ(fixture.rowStatus(fixture.olderID), QStringLiteral("pending"));
    EXPECT_EQ(fixture.exportFolder(fixture.newerID), newerFolder);

    // Processed afterwards, the older lecture gets a folder of its own.
    ASSERT_NO_FATAL_FAILURE(fixture.process(fixture.olderID));
    const QString olderFolder = fixture.exportFolder(fixture.olderID);
    EXPECT_NE(olderFolder, newerFolder);
    EXPECT_EQ(fileBytes(olderFolder + QStringLiteral("/audio.m4a")), QByteArray("sound of the older lecture"));
    EXPECT_EQ(fileBytes(newerFolder + QStringLiteral("/audio.m4a")), QByteArray("sound of the newer lecture"));
}

// A library in which two lectures of one title and day already share one
// export folder: deleting one leaves the folder to the other, and deleting
// that one too removes it.
TEST(ExportFolderPerLecture, DeletingOneOfTwoLecturesThatShareAFolderLeavesItToTheOther)
{
    Fixture fixture;
    Lecture& older = fixture.lecture(fixture.olderID);
    Lecture& newer = fixture.lecture(fixture.newerID);
    older.setStatusRaw(QStringLiteral("complete"));
    newer.setStatusRaw(QStringLiteral("complete"));
    const QString shared = fixture.exportFolder(fixture.olderID);
    ASSERT_EQ(fixture.exportFolder(fixture.newerID), shared);
    ASSERT_TRUE(QDir().mkpath(shared));
    QFile page(shared + QStringLiteral("/index.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.close();

    test::runOrThrow(fixture.window->deletion().deleteLecture(&older));
    EXPECT_TRUE(QFile::exists(shared + QStringLiteral("/index.html")));
    test::runOrThrow(fixture.window->deletion().deleteLecture(&newer));
    EXPECT_FALSE(QFileInfo::exists(shared));
}
