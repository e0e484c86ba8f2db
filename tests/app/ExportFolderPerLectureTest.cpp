// Lectures of one title added on one day, processed from the main window
// with the real export run (the stages before it give each lecture its own
// sound, words and slides at once): each keeps an export folder of its own
// through a restart of the window and its library, through a run that
// leaves it pending or failed, beside a folder of its name that is no
// lecture's, and in a library folder of its own where an earlier version
// gave two lectures one name; deleting one leaves the others' pages. Two
// libraries on one export root, each with such a lecture: what one does to
// its lecture (deleting, filing, moving, processing, starting) leaves the
// other's folder byte for byte as it was.

#include "app/ExportLocationLookup.h"
#include "app/FolderRules.h"
#include "app/LibraryDeletion.h"
#include "app/LibraryReconciler.h"
#include "app/LibrarySidebarModel.h"
#include "app/LibrarySidebarView.h"
#include "app/MainWindow.h"
#include "detail/LectureDetailView.h"
#include "detail/PipelineController.h"
#include "detail/PipelinePresentation.h"
#include "detail/PipelineRun.h"
#include "export/ExportFolderRecord.h"
#include "export/ExportManager.h"
#include "library/AppPaths.h"
#include "library/LectureFolder.h"
#include "library/LibraryStore.h"
#include "library/LocalizationManager.h"
#include "library/NotificationCenter.h"
#include "library/SettingsAccessors.h"
#include "platform/errors/ServiceError.h"
#include "platform/settings/UserDefaults.h"

#include "ExfatImage.h"
#include "FakePipelineServices.h"
#include "FolderTree.h"
#include "TaskRunner.h"
#include "TestPrinters.h"
#include "platform/threads/BackgroundWorkPool.h"
#include "ShownMainWindow.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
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

QList<TranscriptSegment> segmentsOf(const Content& content)
{
    return {{QUuid::createUuid(), content.words, 0.0, 5.0, {}}};
}

QList<CapturedScreenshot> screenshotsOf(const Content& content)
{
    QList<CapturedScreenshot> screenshots;
    for (qsizetype index = 0; index < content.slides.size(); ++index) {
        QImage image(320, 180, QImage::Format_RGB32);
        image.fill(content.slides.at(index));
        screenshots.append({QUuid::createUuid(), image, image, 1.0 + 5.0 * double(index)});
    }
    return screenshots;
}

// The stages before the export end at once with the media's own content,
// unless the transcription is held (until the run is stopped); the export is
// the application's.
class ContentServices : public test::FakePipelineServices
{
public:
    QHash<QString, Content> contents;
    bool holdTranscription = false;

    QCoro::Task<void> extractAudio(QString mediaPath, QString destinationPath, std::stop_token) override
    {
        QFile file(destinationPath);
        if (file.open(QIODevice::WriteOnly))
            file.write(contents.value(mediaPath).audio);
        co_return;
    }

    QCoro::Task<QList<TranscriptSegment>> transcribe(QString mediaPath, QString, TranscriptionCallbacks, std::stop_token stop) override
    {
        if (holdTranscription) {
            QCoro::Task<QList<TranscriptSegment>> held = transcription.wait(stop);
            co_return co_await std::move(held);
        }
        co_return segmentsOf(contents.value(mediaPath));
    }

    QCoro::Task<QList<CapturedScreenshot>> captureScreenshots(QString mediaPath, CaptureOptions, ProgressHandler,
                                                              std::stop_token) override
    {
        co_return screenshotsOf(contents.value(mediaPath));
    }

    QCoro::Task<void> saveScreenshots(QList<CapturedScreenshot>, QUuid) override { co_return; }

    QCoro::Task<void> exportLecture(ExportRequest request, ProgressHandler onProgress, std::stop_token stop) override
    {
        if (!request.lecture)
            throw CancellationError();
        QCoro::Task<QString> exporting = ExportManager::exportLecture(*request.lecture, request.segments, request.screenshots,
                                                                      request.notes, request.audioPath, request.folderName,
                                                                      onProgress, stop, request.existingMedia);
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
    // Two lectures of one title (unless told otherwise), the newer one five
    // minutes later on the same day.
    QUuid olderID;
    QUuid newerID;

    explicit Fixture(const QString& olderTitle = sharedTitle, const QString& newerTitle = sharedTitle)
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
        auto* older = new Lecture(olderTitle, olderMedia, std::nullopt);
        older->setDateAdded(morning);
        auto* newer = new Lecture(newerTitle, newerMedia, std::nullopt);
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
            ExportManager::deleteExportFolder(lecture, folderName);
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
        reconcile();
    }

    // The reconciliation that follows the end of the synced folder's lookup.
    void reconcile()
    {
        auto* reconciler = window->findChild<LibraryReconciler*>();
        ASSERT_NE(reconciler, nullptr);
        QSignalSpy reconciled(reconciler, &LibraryReconciler::reconciled);
        NotificationCenter::shared().post(QLatin1String(AppPaths::cloudContainerResolvedNotification));
        ASSERT_TRUE(reconciled.wait(30000));
    }

    // Quits, leaves the library as a version that stored no folder names
    // left it (no lecture stores one, the library is not marked as storing
    // them), and starts again.
    void restartAsAfterAnEarlierVersion()
    {
        close();
        {
            QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("earlier version"));
            database.setDatabaseName(libraryPath);
            ASSERT_TRUE(database.open());
            QSqlQuery query(database);
            for (const char* statement :
                 {"UPDATE \"Lecture\" SET \"exportDirectoryName\" = NULL", "DELETE FROM schema_metadata WHERE key = 'exportNamesStored'"})
                ASSERT_TRUE(query.exec(QString::fromUtf8(statement))) << query.lastError().text().toStdString();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("earlier version"));
        open();
        reconcile();
    }

    // A lecture of the shared title whose media holds the content, added the
    // given minutes after the first one.
    QUuid addLecture(const QString& mediaName, const Content& content, int minutes)
    {
        const QString media = folder.filePath(mediaName);
        QFile(media).open(QIODevice::WriteOnly);
        services.contents.insert(media, content);
        auto* added = new Lecture(sharedTitle, media, std::nullopt);
        added->setDateAdded(QDateTime(QDate(2026, 12, 13), QTime(10, 0)).addSecs(60 * minutes));
        store->insert(added);
        window->sidebarModel().fetchData();
        return added->id();
    }

    Content content(const QUuid& id) const { return services.contents.value(*lecture(id).localFilePath()); }

    QPushButton* actionButton(PipelinePresentation::Action action) const
    {
        auto* button = window->detailView()->findChild<QPushButton*>(QStringLiteral("action%1").arg(int(action)));
        return button && !button->isHidden() && button->width() > 0 ? button : nullptr;
    }

    // Clicks one of the lecture's actions in the window's detail view, as the
    // user does; a complete lecture offers Reprocess while Alt is held.
    void click(const QUuid& id, PipelinePresentation::Action action)
    {
        window->setSelectedLecture(&lecture(id));
        const bool withAlt = action == PipelinePresentation::Action::reprocess;
        if (withAlt)
            QTest::keyPress(window->detailView(), Qt::Key_Alt, Qt::AltModifier);
        ASSERT_TRUE(QTest::qWaitFor([&] { return actionButton(action) != nullptr; }, 30000)) << int(action);
        QTest::mouseClick(actionButton(action), Qt::LeftButton);
        if (withAlt)
            QTest::keyRelease(window->detailView(), Qt::Key_Alt, Qt::NoModifier);
    }

    // Begin Processing in the window, to the run's end.
    void processInWindow(const QUuid& id)
    {
        ASSERT_NO_FATAL_FAILURE(click(id, PipelinePresentation::Action::beginProcessing));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->pipeline().isActive(id); }, 60000));
        ASSERT_EQ(lecture(id).statusRaw(), QStringLiteral("complete"))
            << window->pipeline().run(id)->pipelineError().value_or(QString()).toStdString();
    }

    Lecture& lecture(const QUuid& id) const { return *store->lecture(id); }

    void process(const QUuid& id)
    {
        Lecture& processed = lecture(id);
        window->pipeline().startPipeline(processed);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->pipeline().isActive(id); }, 60000));
        ASSERT_EQ(processed.statusRaw(), QStringLiteral("complete"))
            << window->pipeline().run(id)->pipelineError().value_or(QString()).toStdString();
    }

    QString exportFolder(const QUuid& id) const
    {
        const Lecture& exported = lecture(id);
        std::optional<QString> folderName;
        if (exported.folderID())
            folderName = store->folder(*exported.folderID())->name();
        return *ExportManager::exportDirectory(exported, folderName);
    }

    // The status the lecture's sidebar row shows, its library folder open.
    QString rowStatus(const QUuid& id) const
    {
        LibrarySidebarModel& model = window->sidebarModel();
        if (const std::optional<QUuid> folderID = lecture(id).folderID())
            model.setExpandedFolderIDs({*folderID});
        model.fetchData();
        const int row = model.rowOf(&lecture(id));
        return row < 0 ? QString() : model.data(model.index(row), LibrarySidebarModel::statusRole).toString();
    }
};

// The folder holds the lecture's own page (its words, none of the other
// lectures'), its own sound and its own slides.
void expectOwnPage(const QString& folder, const Content& own, const QList<Content>& others, const char* name)
{
    const QString page = QString::fromUtf8(fileBytes(folder + QStringLiteral("/index.html")));
    EXPECT_TRUE(page.contains(own.words)) << name << " in " << folder.toStdString();
    for (const Content& other : others) {
        if (other.words != own.words) {
            EXPECT_FALSE(page.contains(other.words)) << name << " shows " << other.words.toStdString();
        }
    }
    EXPECT_EQ(fileBytes(folder + QStringLiteral("/audio.m4a")), own.audio) << name;
    EXPECT_TRUE(sameColours(slideColours(folder + QStringLiteral("/images")), own.slides)) << name;
}

enum class Rerun { abortedToPending, failedAtOnce };

// Lecture B is imported and processed, then A of the same title and day;
// B is run again from its detail view (Alt + Reprocess), and the run is
// aborted, leaving B pending, or fails at once for want of a model, leaving
// it failed. A third lecture C of the title is then processed: three
// folders, each page with its own sound, words and slides, B's folder as it
// was; deleting C leaves B's.
void rerunAndProcessAThirdLecture(Rerun rerun)
{
    Fixture fixture;
    const QUuid b = fixture.olderID;
    const Content second = fixture.content(fixture.newerID);
    fixture.store->remove(&fixture.lecture(fixture.newerID));
    ASSERT_NO_FATAL_FAILURE(fixture.processInWindow(b));
    const QUuid a = fixture.addLecture(QStringLiteral("second.mp4"), second, 5);
    ASSERT_NO_FATAL_FAILURE(fixture.processInWindow(a));
    const QString bFolder = fixture.exportFolder(b);
    const QStringList bTree = test::folderTree(bFolder);

    if (rerun == Rerun::abortedToPending) {
        fixture.services.holdTranscription = true;
        ASSERT_NO_FATAL_FAILURE(fixture.click(b, PipelinePresentation::Action::reprocess));
        ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.services.transcription.isOpen(); }, 30000));
        ASSERT_NO_FATAL_FAILURE(fixture.click(b, PipelinePresentation::Action::abortProcessing));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !fixture.window->pipeline().isActive(b); }, 30000));
        EXPECT_EQ(fixture.lecture(b).statusRaw(), QStringLiteral("pending"));
        fixture.services.holdTranscription = false;
    } else {
        const QStringList models = fixture.services.modelsOnDisk;
        fixture.services.modelsOnDisk.clear();
        ASSERT_NO_FATAL_FAILURE(fixture.click(b, PipelinePresentation::Action::reprocess));
        ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.lecture(b).statusRaw() == QStringLiteral("failed"); }, 30000));
        fixture.services.modelsOnDisk = models;
    }
    EXPECT_EQ(test::folderTree(bFolder), bTree) << "the run left B's folder as it was";

    const QUuid c = fixture.addLecture(QStringLiteral("third.mp4"),
                                       {"sound of the third lecture", QStringLiteral("Chloroplasts capture light"),
                                        {Qt::darkRed, Qt::darkGreen}},
                                       10);
    ASSERT_NO_FATAL_FAILURE(fixture.processInWindow(c));
    const QString aFolder = fixture.exportFolder(a);
    const QString cFolder = fixture.exportFolder(c);
    EXPECT_EQ(QSet<QString>({bFolder, aFolder, cFolder}).size(), 3);
    EXPECT_EQ(fixture.exportFolder(b), bFolder);
    const QList<Content> all{fixture.content(b), fixture.content(a), fixture.content(c)};
    expectOwnPage(bFolder, fixture.content(b), all, "B");
    expectOwnPage(aFolder, fixture.content(a), all, "A");
    expectOwnPage(cFolder, fixture.content(c), all, "C");
    EXPECT_EQ(test::folderTree(bFolder), bTree);

    test::runOrThrow(fixture.window->deletion().deleteLecture(&fixture.lecture(c)));
    EXPECT_FALSE(QFileInfo::exists(cFolder));
    EXPECT_EQ(test::folderTree(bFolder), bTree) << "deleting C leaves B's page";
    expectOwnPage(aFolder, fixture.content(a), all, "A");
}

} // namespace

TEST(ExportFolderPerLecture, ALectureAbortedToPendingKeepsItsFolderFromANewLectureOfItsName)
{
    rerunAndProcessAThirdLecture(Rerun::abortedToPending);
}

TEST(ExportFolderPerLecture, ALectureWhoseRerunFailedKeepsItsFolderFromANewLectureOfItsName)
{
    rerunAndProcessAThirdLecture(Rerun::failedAtOnce);
}

// A folder of the lecture's date-and-title name that no lecture wrote lies in
// the export root: the lecture's first export writes a folder of its own
// and leaves that one as it was, also through a restart and the lecture's
// deletion.
TEST(ExportFolderPerLecture, AFolderOfItsNameThatIsNoLecturesIsNeverTaken)
{
    Fixture fixture;
    const QUuid id = fixture.olderID;
    const QString foreign = fixture.exportFolder(id);
    ASSERT_TRUE(test::writeFiles(foreign, {
                                              {QStringLiteral("index.html"), "<p>A page another program wrote</p>"},
                                              {QStringLiteral("audio.m4a"), "someone else's sound"},
                                              {QStringLiteral("images/0001_001.00.jpg"), "someone else's slide"},
                                          }));
    const QStringList foreignTree = test::folderTree(foreign);

    ASSERT_NO_FATAL_FAILURE(fixture.processInWindow(id));
    const QString own = fixture.exportFolder(id);
    EXPECT_NE(own, foreign);
    EXPECT_EQ(test::folderTree(foreign), foreignTree);
    expectOwnPage(own, fixture.content(id), {}, "the lecture");

    ASSERT_NO_FATAL_FAILURE(fixture.restart());
    EXPECT_EQ(fixture.rowStatus(id), QStringLiteral("complete"));
    EXPECT_EQ(fixture.exportFolder(id), own);
    test::runOrThrow(fixture.window->deletion().deleteLecture(&fixture.lecture(id)));
    EXPECT_FALSE(QFileInfo::exists(own));
    EXPECT_EQ(test::folderTree(foreign), foreignTree);
}

// Two complete lectures of one title and day, one in library folder Art and
// one in Math, each with its export in its folder's directory under the one
// date-and-title name, and no names stored: as a version that named folders
// by date and title alone left them. At the start each keeps its own;
// deleting the Art lecture removes Art's folder alone, and the reconciliation
// after it leaves the Math lecture and its folder where they are.
TEST(ExportFolderPerLecture, OneNameInTwoLibraryFoldersIsTwoFoldersForDeletionAndReconciliation)
{
    Fixture fixture;
    auto* art = new LectureFolder(QStringLiteral("Art"), 0);
    auto* math = new LectureFolder(QStringLiteral("Math"), 1);
    fixture.store->insert(art);
    fixture.store->insert(math);
    const QUuid inArt = fixture.olderID;
    const QUuid inMath = fixture.newerID;
    const QUuid mathID = math->id();
    fixture.lecture(inArt).setFolderID(art->id());
    fixture.lecture(inMath).setFolderID(mathID);
    ASSERT_NO_FATAL_FAILURE(fixture.processInWindow(inArt));
    ASSERT_NO_FATAL_FAILURE(fixture.processInWindow(inMath));
    const QString artFolder = fixture.exportFolder(inArt);
    const QString name = QFileInfo(artFolder).fileName();
    ASSERT_EQ(name, QStringLiteral("2026-12-13 ") + sharedTitle);
    const QString mathFolder = QFileInfo(fixture.exportFolder(inMath)).absolutePath() + u'/' + name;
    ASSERT_TRUE(QDir().rename(fixture.exportFolder(inMath), mathFolder));

    ASSERT_NO_FATAL_FAILURE(fixture.restartAsAfterAnEarlierVersion());
    EXPECT_EQ(fixture.lecture(inArt).exportDirectoryName(), name) << "its folder was found";
    EXPECT_EQ(fixture.lecture(inMath).exportDirectoryName(), name) << "its folder was found";
    EXPECT_EQ(fixture.exportFolder(inMath), mathFolder);
    EXPECT_EQ(fixture.lecture(inArt).statusRaw(), QStringLiteral("complete"));
    EXPECT_EQ(fixture.lecture(inMath).statusRaw(), QStringLiteral("complete"));
    const QList<Content> all{fixture.content(inArt), fixture.content(inMath)};
    expectOwnPage(artFolder, fixture.content(inArt), all, "Art");
    expectOwnPage(mathFolder, fixture.content(inMath), all, "Math");
    const QStringList mathTree = test::folderTree(mathFolder);

    test::runOrThrow(fixture.window->deletion().deleteLecture(&fixture.lecture(inArt)));
    EXPECT_FALSE(QFileInfo::exists(artFolder));
    EXPECT_EQ(test::folderTree(mathFolder), mathTree);
    ASSERT_NO_FATAL_FAILURE(fixture.reconcile());
    EXPECT_EQ(fixture.lecture(inMath).folderID(), std::optional<QUuid>(mathID));
    EXPECT_EQ(fixture.lecture(inMath).statusRaw(), QStringLiteral("complete"));
    EXPECT_EQ(test::folderTree(mathFolder), mathTree);
    EXPECT_EQ(fixture.exportFolder(inMath), mathFolder);
}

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

namespace {

void useExportRoot(const QString& root)
{
    ASSERT_TRUE(QDir().mkpath(root));
    UserDefaults::standard()->setValue(QStringLiteral("exportRootBookmark"), *SettingsAccessors::folderReference(root));
}

} // namespace

// Two libraries whose settings name one export root. In the first the
// lecture is processed and exported; in the second the same video, imported
// that day, is never processed and is deleted: the first library's export
// stays whole and its lecture complete, unfiled or in a library folder of one
// name in both. A lecture that never exported owns no folder.
TEST(ExportFolderPerLecture, DeletingANeverExportedNamesakeInAnotherLibraryLeavesTheExport)
{
    for (const std::optional<QString>& libraryFolder : {std::optional<QString>(), std::optional(QStringLiteral("Biology"))}) {
        SCOPED_TRACE(libraryFolder.value_or(QStringLiteral("unfiled")).toStdString());
        const QString root = QDir::homePath() + QStringLiteral("/Shared exports");
        QDir(root).removeRecursively();
        useExportRoot(root);
        Fixture first;
        const QUuid exported = first.olderID;
        if (libraryFolder) {
            auto* folder = new LectureFolder(*libraryFolder, 0);
            first.store->insert(folder);
            first.lecture(exported).setFolderID(folder->id());
        }
        ASSERT_NO_FATAL_FAILURE(first.processInWindow(exported));
        const QString folder = first.exportFolder(exported);
        const QStringList tree = test::folderTree(folder);

        QTemporaryDir secondData;
        QString error;
        const std::unique_ptr<LibraryStore> second = LibraryStore::open(secondData.filePath(QStringLiteral("library.sqlite")), &error);
        ASSERT_TRUE(second) << error.toStdString();
        auto* namesake = new Lecture(sharedTitle, *first.lecture(exported).localFilePath(), std::nullopt);
        namesake->setDateAdded(first.lecture(exported).dateAdded().addSecs(3600));
        second->insert(namesake);
        if (libraryFolder) {
            auto* secondFolder = new LectureFolder(*libraryFolder, 0);
            second->insert(secondFolder);
            namesake->setFolderID(secondFolder->id());
        }
        ASSERT_EQ(ExportManager::exportDirectory(*namesake, libraryFolder), folder) << "the namesake comes to the first library's folder";
        LibraryDeletion deletion(*second, {secondData.filePath(QStringLiteral("downloads")), {},
                                           [](const Lecture& lecture, const std::optional<QString>& folderName) {
                                               ExportManager::deleteExportFolder(lecture, folderName);
                                           }});
        test::runOrThrow(deletion.deleteLecture(namesake));
        EXPECT_TRUE(second->lectures().isEmpty());
        EXPECT_EQ(test::folderTree(folder), tree) << "the first library's export, whole";
        ASSERT_NO_FATAL_FAILURE(first.reconcile());
        EXPECT_EQ(first.lecture(exported).statusRaw(), QStringLiteral("complete"));
    }
}

// Lectures of one day titled "lecture" and "Lecture", on an export root that
// takes both names for one folder (an exFAT file system where one can be
// mounted, else the local disk, where the names are kept apart the same way):
// two folders, each with its own page, and deleting either leaves the other's
// whole.
TEST(ExportFolderPerLecture, NamesThatDifferInLetterCaseOnlyAreTwoFolders)
{
    test::ExfatImage stick;
    const QString root = stick.isMounted() ? stick.path() + QStringLiteral("/Exports") : QDir::homePath() + QStringLiteral("/Case exports");
    std::printf("Export root: %s\n", stick.isMounted() ? "an exFAT file system" : qPrintable(QStringLiteral("the local disk; no exFAT file system: ") + stick.whyNot()));
    for (const bool deleteLower : {true, false}) {
        SCOPED_TRACE(deleteLower ? "deleting \"lecture\"" : "deleting \"Lecture\"");
        QDir(root).removeRecursively();
        useExportRoot(root);
        Fixture fixture(QStringLiteral("lecture"), QStringLiteral("Lecture"));
        const QUuid lower = fixture.olderID;
        const QUuid upper = fixture.newerID;
        ASSERT_NO_FATAL_FAILURE(fixture.processInWindow(lower));
        ASSERT_NO_FATAL_FAILURE(fixture.processInWindow(upper));
        const QString lowerFolder = fixture.exportFolder(lower);
        const QString upperFolder = fixture.exportFolder(upper);
        EXPECT_EQ(QFileInfo(lowerFolder).fileName(), QStringLiteral("2026-12-13 lecture"));
        EXPECT_EQ(QFileInfo(upperFolder).fileName(), QStringLiteral("2026-12-13 Lecture (2)"));
        if (stick.isMounted()) {
            EXPECT_TRUE(QFileInfo(root + QStringLiteral("/2026-12-13 LECTURE")).isDir()) << "the file system takes names without their case";
        }
        const QList<Content> all{fixture.content(lower), fixture.content(upper)};
        expectOwnPage(lowerFolder, fixture.content(lower), all, "lecture");
        expectOwnPage(upperFolder, fixture.content(upper), all, "Lecture");

        const QUuid deleted = deleteLower ? lower : upper;
        const QString deletedFolder = deleteLower ? lowerFolder : upperFolder;
        const QString keptFolder = deleteLower ? upperFolder : lowerFolder;
        const QStringList keptTree = test::folderTree(keptFolder);
        test::runOrThrow(fixture.window->deletion().deleteLecture(&fixture.lecture(deleted)));
        EXPECT_FALSE(QFileInfo::exists(deletedFolder));
        EXPECT_EQ(test::folderTree(keptFolder), keptTree);
    }
}

// An export root on which the lecture's folder cannot be made (a file in
// place of its library folder's directory): the run fails at once with the
// system's reason instead of waiting, and the lecture shows it failed.
TEST(ExportFolderPerLecture, ARunWhoseExportFolderCannotBeMadeFailsWithItsReason)
{
    const QString root = QDir::homePath() + QStringLiteral("/Exports with a file");
    QDir(root).removeRecursively();
    useExportRoot(root);
    ASSERT_TRUE(test::writeFiles(root, {{QStringLiteral("Biology"), "a user's file"}}));
    Fixture fixture;
    auto* folder = new LectureFolder(QStringLiteral("Biology"), 0);
    fixture.store->insert(folder);
    const QUuid id = fixture.olderID;
    fixture.lecture(id).setFolderID(folder->id());
    ASSERT_NO_FATAL_FAILURE(fixture.click(id, PipelinePresentation::Action::beginProcessing));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fixture.window->pipeline().isActive(id); }, 60000)) << "still running";
    EXPECT_EQ(fixture.lecture(id).statusRaw(), QStringLiteral("failed"));
    const QString reason = fixture.window->pipeline().run(id)->pipelineError().value_or(QString());
    EXPECT_TRUE(reason.contains(qt_error_string(ENOTDIR))) << reason.toStdString();
    EXPECT_EQ(fileBytes(root + QStringLiteral("/Biology")), QByteArray("a user's file"));
}

namespace {

// An export root on the local disk, which keeps letter case, and one on the
// exFAT file system, which does not, where one can be mounted: each named.
QList<std::pair<const char*, QString>> rootsThatKeepAndFoldCase(const test::ExfatImage& stick)
{
    QList<std::pair<const char*, QString>> roots{{"the local disk", QDir::homePath() + QStringLiteral("/Exports in two cases")}};
    if (stick.isMounted())
        roots.append({"an exFAT file system", stick.path() + QStringLiteral("/Exports")});
    else
        std::printf("No exFAT file system: %s\n", qPrintable(stick.whyNot()));
    return roots;
}

enum class NamesakeAction { deleteThem, processThem };

// Two libraries on one export root. The second one is as a version that
// stored no folder names left it, with two lectures of the title and day of
// the first library's exported one: one failed and one pending, neither of
// them ever exported. After its first start neither holds the first
// library's folder: filing one into a library folder moves nothing, and
// deleting them leaves that folder and page as they were;
// processed, each writes a folder of its own, and deleting them afterwards
// removes their own alone. The first library's lecture stays complete.
void namesakesOfAnEarlierVersionBesideAnExport(NamesakeAction action)
{
    const QString root = QDir::homePath() + QStringLiteral("/Exports of two libraries");
    QDir(root).removeRecursively();
    useExportRoot(root);
    Fixture current;
    const QUuid exported = current.olderID;
    current.store->remove(&current.lecture(current.newerID));
    ASSERT_NO_FATAL_FAILURE(current.processInWindow(exported));
    const QString folder = current.exportFolder(exported);
    ASSERT_EQ(QFileInfo(folder).fileName(), QStringLiteral("2026-12-13 ") + sharedTitle);
    const QStringList tree = test::folderTree(folder);

    Fixture earlier;
    const QUuid failed = earlier.olderID;
    const QUuid pending = earlier.newerID;
    const Content failedContent{"sound of the failed namesake", QStringLiteral("Golgi sorts proteins"), {Qt::darkBlue}};
    const Content pendingContent{"sound of the pending namesake", QStringLiteral("Lysosomes digest"), {Qt::darkCyan, Qt::white}};
    earlier.services.contents.insert(*earlier.lecture(failed).localFilePath(), failedContent);
    earlier.services.contents.insert(*earlier.lecture(pending).localFilePath(), pendingContent);
    earlier.lecture(failed).setStatusRaw(QStringLiteral("failed"));
    ASSERT_NO_FATAL_FAILURE(earlier.restartAsAfterAnEarlierVersion());
    for (const QUuid& namesake : {failed, pending}) {
        EXPECT_EQ(earlier.lecture(namesake).exportDirectoryName(), std::nullopt) << "a lecture that never exported owns no folder";
        EXPECT_EQ(earlier.rowStatus(namesake), namesake == failed ? QStringLiteral("failed") : QStringLiteral("pending"));
    }
    EXPECT_EQ(test::folderTree(folder), tree);
    // Filed into a library folder, a namesake takes no folder along.
    auto* biology = new LectureFolder(QStringLiteral("Biology"), 0);
    earlier.store->insert(biology);
    FolderRules::moveLectures({FolderRules::lectureDragPayload(pending)}, biology->id(), earlier.store->lectures(),
                              earlier.store->folders(), FolderRules::exportManagerMover());
    EXPECT_EQ(earlier.lecture(pending).folderID(), std::optional(biology->id()));
    EXPECT_EQ(test::folderTree(folder), tree) << "filing a namesake leaves the other library's folder where it is";

    if (action == NamesakeAction::processThem) {
        QStringList own;
        for (const QUuid& namesake : {failed, pending}) {
            ASSERT_NO_FATAL_FAILURE(earlier.processInWindow(namesake));
            own.append(earlier.exportFolder(namesake));
            EXPECT_NE(own.last(), folder);
            expectOwnPage(own.last(), earlier.content(namesake), {failedContent, pendingContent, current.content(exported)},
                          namesake == failed ? "the failed namesake" : "the pending namesake");
            EXPECT_EQ(test::folderTree(folder), tree) << "processing a namesake leaves the other library's page";
        }
        EXPECT_NE(own.first(), own.last());
        // Through a start of each library, as every later start reads them.
        ASSERT_NO_FATAL_FAILURE(earlier.restart());
        ASSERT_NO_FATAL_FAILURE(current.restart());
        EXPECT_EQ(earlier.exportFolder(failed), own.first());
        EXPECT_EQ(earlier.exportFolder(pending), own.last());
        EXPECT_EQ(current.exportFolder(exported), folder);
        EXPECT_EQ(current.rowStatus(exported), QStringLiteral("complete"));
        for (const QString& ownFolder : std::as_const(own))
            EXPECT_TRUE(QFile::exists(ownFolder + QStringLiteral("/index.html"))) << ownFolder.toStdString();
    }
    for (const QUuid& namesake : {failed, pending}) {
        const QString ownFolder = earlier.exportFolder(namesake);
        test::runOrThrow(earlier.window->deletion().deleteLecture(&earlier.lecture(namesake)));
        if (action == NamesakeAction::processThem) {
            EXPECT_FALSE(QFileInfo::exists(ownFolder)) << "its own folder goes with it";
        }
        EXPECT_EQ(test::folderTree(folder), tree) << "deleting a namesake leaves the other library's page";
    }
    EXPECT_TRUE(earlier.store->lectures().isEmpty());
    ASSERT_NO_FATAL_FAILURE(current.reconcile());
    EXPECT_EQ(current.rowStatus(exported), QStringLiteral("complete"));
    EXPECT_EQ(test::folderTree(folder), tree);
}

} // namespace

TEST(ExportFolderPerLecture, DeletingAnEarlierVersionsNamesakesOnASharedRootLeavesTheOtherLibrarysExport)
{
    namesakesOfAnEarlierVersionBesideAnExport(NamesakeAction::deleteThem);
}

TEST(ExportFolderPerLecture, ProcessingAnEarlierVersionsNamesakesOnASharedRootWritesFoldersOfTheirOwn)
{
    namesakesOfAnEarlierVersionBesideAnExport(NamesakeAction::processThem);
}

// Lectures of one day titled "lecture" and "Lecture" whose folder names an
// earlier version stored as they are, each with its own export. On a root
// that keeps letter case they are two folders: deleting either removes its
// own and leaves the other's. Where an exFAT file system can be mounted, the
// two names are its one folder there: deleting either leaves it to the other.
TEST(ExportFolderPerLecture, NamesStoredInTwoLetterCasesByAnEarlierVersionAreTwoFoldersWhereTheRootKeepsCase)
{
    test::ExfatImage stick;
    const QList<std::pair<const char*, QString>> roots = rootsThatKeepAndFoldCase(stick);
    for (const auto& [rootName, root] : roots) {
        for (const bool deleteLower : {true, false}) {
            SCOPED_TRACE(std::string(rootName) + (deleteLower ? ", deleting \"lecture\"" : ", deleting \"Lecture\""));
            QDir(root).removeRecursively();
            useExportRoot(root);
            Fixture fixture(QStringLiteral("lecture"), QStringLiteral("Lecture"));
            const QUuid lower = fixture.olderID;
            const QUuid upper = fixture.newerID;
            ASSERT_NO_FATAL_FAILURE(fixture.processInWindow(lower));
            ASSERT_NO_FATAL_FAILURE(fixture.processInWindow(upper));
            const QString lowerFolder = fixture.exportFolder(lower);
            // As the earlier version named it: the date and the title alone.
            const QString upperFolder = QFileInfo(lowerFolder).absolutePath() + QStringLiteral("/2026-12-13 Lecture");
            const bool foldsCase = QFileInfo::exists(upperFolder);
            ASSERT_EQ(foldsCase, stick.isMounted() && root.startsWith(stick.path()));
            // There the earlier version wrote both pages into the one folder.
            if (foldsCase)
                ASSERT_TRUE(QDir(fixture.exportFolder(upper)).removeRecursively());
            else
                ASSERT_TRUE(QDir().rename(fixture.exportFolder(upper), upperFolder));
            fixture.lecture(upper).setExportDirectoryName(QStringLiteral("2026-12-13 Lecture"));
            ASSERT_EQ(fixture.exportFolder(upper), upperFolder);

            const QUuid deleted = deleteLower ? lower : upper;
            const QString deletedFolder = deleteLower ? lowerFolder : upperFolder;
            const QString keptFolder = deleteLower ? upperFolder : lowerFolder;
            const QStringList keptTree = test::folderTree(keptFolder);
            test::runOrThrow(fixture.window->deletion().deleteLecture(&fixture.lecture(deleted)));
            if (foldsCase) {
                EXPECT_EQ(test::folderTree(keptFolder), keptTree) << "one folder, left to the other lecture";
            } else {
                EXPECT_FALSE(QFileInfo::exists(deletedFolder)) << "its own folder goes";
                EXPECT_EQ(test::folderTree(keptFolder), keptTree);
            }
        }
    }
}

namespace {

// Two libraries on one export root, with lectures of one title added on one
// day, as two computers that share a synced folder, or a library made anew
// beside an earlier one's exports, hold them. What one library does to its
// lecture leaves the other library's folder byte for byte as it was.
QString sharedExportRoot()
{
    const QString root = QDir::homePath() + QStringLiteral("/Exports of two libraries");
    QDir(root).removeRecursively();
    useExportRoot(root);
    return root;
}

// A library of one lecture, the fixture's older one.
QUuid onlyLecture(Fixture& library)
{
    library.store->remove(&library.lecture(library.newerID));
    library.window->sidebarModel().fetchData();
    return library.olderID;
}

// The lecture filed into a new library folder of the name.
void fileInto(Fixture& library, const QUuid& id, const QString& folderName)
{
    auto* folder = new LectureFolder(folderName, 0);
    library.store->insert(folder);
    library.lecture(id).setFolderID(folder->id());
    library.window->sidebarModel().fetchData();
}

// Processed in the library's window as on another computer, whose export
// root is another folder; the synced folder then brings its export into the
// shared root, at the same place under the same name.
void processOnAnotherComputer(Fixture& library, const QUuid& id, const QString& sharedRoot)
{
    const QString elsewhere = QDir::homePath() + QStringLiteral("/Another computer's exports");
    QDir(elsewhere).removeRecursively();
    useExportRoot(elsewhere);
    ASSERT_NO_FATAL_FAILURE(library.processInWindow(id));
    const QString written = library.exportFolder(id);
    const QString synced = QDir(sharedRoot).filePath(QDir(elsewhere).relativeFilePath(written));
    useExportRoot(sharedRoot);
    ASSERT_FALSE(QFileInfo::exists(synced));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(synced).absolutePath()));
    ASSERT_TRUE(QDir().rename(written, synced));
    ASSERT_EQ(library.exportFolder(id), synced);
}

// The menu's action of the text, in it or in one of its submenus.
QAction* actionNamed(QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == text)
            return action;
        if (action->menu()) {
            if (QAction* inner = actionNamed(*action->menu(), text))
                return inner;
        }
    }
    return nullptr;
}

// The texts of the lecture's context menu in the window's sidebar.
QStringList lectureMenuTexts(Fixture& library, const QUuid& id, QMenu& menu)
{
    Lecture& lecture = library.lecture(id);
    LibrarySidebarModel& model = library.window->sidebarModel();
    if (lecture.folderID())
        model.setExpandedFolderIDs({*lecture.folderID()});
    model.fetchData();
    const int row = model.rowOf(&lecture);
    EXPECT_GE(row, 0);
    EXPECT_TRUE(library.window->sidebar()->fillContextMenu(menu, model.index(row)));
    QStringList texts;
    for (const QAction* action : menu.actions())
        texts.append(action->text());
    return texts;
}

// Deletes the lecture from its row's context menu in the window's sidebar,
// to the deletion's end.
void deleteInWindow(Fixture& library, const QUuid& id)
{
    QMenu menu;
    lectureMenuTexts(library, id, menu);
    QAction* remove = actionNamed(menu, localized(QStringLiteral("sidebar.lecture.delete")));
    ASSERT_NE(remove, nullptr);
    remove->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return library.store->lecture(id) == nullptr; }, 30000));
}

QString recordOf(const QString& folder)
{
    return QString::fromUtf8(fileBytes(folder + u'/' + QLatin1String(ExportFolderRecord::fileName)));
}

// The other library on the shared root: its one lecture of the shared title
// and day, exported in its window (on this computer, or on another one whose
// export the synced folder brings in) at the top of the root or in the
// library folder given, and what its folder held then.
struct OtherLibrary
{
    enum class Where { here, onAnotherComputer };
    Fixture library;
    QUuid theirs;
    QString folder;
    QStringList tree;

    void exportIt(const QString& root, const std::optional<QString>& libraryFolder = std::nullopt, Where where = Where::here)
    {
        theirs = onlyLecture(library);
        if (libraryFolder)
            fileInto(library, theirs, *libraryFolder);
        if (where == Where::here)
            ASSERT_NO_FATAL_FAILURE(library.processInWindow(theirs));
        else
            ASSERT_NO_FATAL_FAILURE(processOnAnotherComputer(library, theirs, root));
        folder = library.exportFolder(theirs);
        ASSERT_EQ(folder, root + (libraryFolder ? u'/' + *libraryFolder : QString()) + QStringLiteral("/2026-12-13 ") + sharedTitle);
        tree = test::folderTree(folder);
    }

    // Its folder holds byte for byte what the export wrote.
    void expectWhole(const char* after) const { EXPECT_EQ(test::folderTree(folder), tree) << after; }

    // And its library, reconciled, still finds its lecture complete there.
    void expectWholeAndComplete(const char* after)
    {
        expectWhole(after);
        ASSERT_NO_FATAL_FAILURE(library.reconcile());
        EXPECT_EQ(library.rowStatus(theirs), QStringLiteral("complete"));
        EXPECT_EQ(library.exportFolder(theirs), folder);
        expectWhole("its own library's reconciliation");
    }
};

} // namespace

// A lecture an earlier version exported into library folder Biology, and
// the other library's exported lecture of its name at the top of the root:
// deleting the filed one removes its own folder, and not the other
// library's page at the top (the copy a deletion also removes).
TEST(ExportFolderPerLecture, DeletingAFiledLectureOfAnEarlierVersionLeavesTheOtherLibrarysPageAtTheTop)
{
    const QString root = sharedExportRoot();
    OtherLibrary other;
    ASSERT_NO_FATAL_FAILURE(other.exportIt(root));

    Fixture earlier;
    const QUuid filed = onlyLecture(earlier);
    fileInto(earlier, filed, QStringLiteral("Biology"));
    ASSERT_NO_FATAL_FAILURE(earlier.processInWindow(filed));
    // As the earlier version wrote it: under the date and the title alone,
    // with no record of its lecture.
    const QString own = root + QStringLiteral("/Biology/") + QFileInfo(other.folder).fileName();
    ASSERT_TRUE(QDir().rename(earlier.exportFolder(filed), own));
    ASSERT_TRUE(QFile::remove(own + u'/' + QLatin1String(ExportFolderRecord::fileName)));
    ASSERT_NO_FATAL_FAILURE(earlier.restartAsAfterAnEarlierVersion());
    ASSERT_EQ(earlier.exportFolder(filed), own) << "its folder was found";
    ASSERT_EQ(earlier.rowStatus(filed), QStringLiteral("complete"));

    ASSERT_NO_FATAL_FAILURE(deleteInWindow(earlier, filed));
    EXPECT_FALSE(QFileInfo::exists(own)) << "its own folder goes";
    other.expectWholeAndComplete("the deletion");
}

// The user removes a lecture's export folder; the other library's folder of
// its name lies in library folder Chemistry. At the next start the lecture
// is not filed into Chemistry nor shown complete: its export is missing.
// Processed again, it writes a folder of its own; deleted, it removes that
// one alone.
TEST(ExportFolderPerLecture, ALectureWhoseFolderWasRemovedTakesNoFolderOfAnotherLibraryAtTheNextStart)
{
    const QString root = sharedExportRoot();
    Fixture mine;
    const QUuid ours = onlyLecture(mine);
    ASSERT_NO_FATAL_FAILURE(mine.processInWindow(ours));
    const QString ourFolder = mine.exportFolder(ours);
    OtherLibrary other;
    ASSERT_NO_FATAL_FAILURE(other.exportIt(root, QStringLiteral("Chemistry"), OtherLibrary::Where::onAnotherComputer));

    ASSERT_TRUE(QDir(ourFolder).removeRecursively());
    ASSERT_NO_FATAL_FAILURE(mine.restart());
    EXPECT_EQ(mine.lecture(ours).folderID(), std::nullopt) << "not filed after the other library's folder";
    EXPECT_TRUE(mine.store->folders().isEmpty()) << "no library folder made from the other library's";
    EXPECT_EQ(mine.rowStatus(ours), QStringLiteral("missing"));
    other.expectWhole("the start");

    ASSERT_NO_FATAL_FAILURE(mine.processInWindow(ours));
    EXPECT_EQ(mine.exportFolder(ours), ourFolder);
    expectOwnPage(ourFolder, mine.content(ours), {other.library.content(other.theirs)}, "ours");
    other.expectWhole("processing it");

    ASSERT_NO_FATAL_FAILURE(deleteInWindow(mine, ours));
    EXPECT_FALSE(QFileInfo::exists(ourFolder));
    other.expectWholeAndComplete("deleting it");
}

// A lecture that was never exported, beside the other library's exported
// lecture of its name in library folder Physics, on the local storage with a
// synced folder found: its row offers no move of an export between the two
// storages (nor does the move take anything), and the next start files it
// into no library folder made after the other library's.
TEST(ExportFolderPerLecture, ANeverExportedLectureNeitherMovesNorIsFiledAfterAnotherLibrarysFolder)
{
    using Location = ExportManager::ExportStorageLocation;
    QTemporaryDir cloud;
    qputenv(AppPaths::cloudContainerEnvironmentVariable, QFile::encodeName(cloud.path()));
    AppPaths::resolveCloudContainer(1);
    ASSERT_TRUE(AppPaths::cloudDocumentsURL().has_value());
    const QString root = *ExportManager::exportRoot(Location::local);
    useExportRoot(root);
    OtherLibrary other;
    ASSERT_NO_FATAL_FAILURE(other.exportIt(root, QStringLiteral("Physics")));

    Fixture mine;
    const QUuid ours = onlyLecture(mine);
    ExportLocationLookup& locations = *mine.window->sidebar()->exportLocations();
    locations.refresh(mine.window->sidebarModel().lectures());
    ASSERT_TRUE(QTest::qWaitFor([&] { return locations.location(ours).has_value(); }, 30000));
    EXPECT_EQ(locations.location(ours), Location::none);
    QMenu menu;
    const QStringList texts = lectureMenuTexts(mine, ours, menu);
    EXPECT_FALSE(texts.contains(QStringLiteral("Move Export to iCloud Drive"))) << texts.join(u'|').toStdString();
    EXPECT_FALSE(texts.contains(QStringLiteral("Move Export to Local Storage"))) << texts.join(u'|').toStdString();
    EXPECT_NO_THROW(ExportManager::moveExport(mine.lecture(ours), Location::icloud));
    other.expectWhole("the move");

    ASSERT_NO_FATAL_FAILURE(mine.restart());
    EXPECT_EQ(mine.lecture(ours).folderID(), std::nullopt);
    EXPECT_TRUE(mine.store->folders().isEmpty()) << "no library folder made from the other library's";
    EXPECT_EQ(mine.rowStatus(ours), QStringLiteral("pending"));
    other.expectWholeAndComplete("the start");
}

// A lecture whose export an earlier version wrote and whose folder is gone
// ("missing"), beside the other library's exported lecture of its name: at
// its library's first start it takes no name and no folder, stays missing,
// and deleting it leaves the other library's page.
TEST(ExportFolderPerLecture, AnEarlierVersionsMissingLectureTakesNoFolderOfAnotherLibrary)
{
    const QString root = sharedExportRoot();
    OtherLibrary other;
    ASSERT_NO_FATAL_FAILURE(other.exportIt(root));

    Fixture earlier;
    const QUuid gone = onlyLecture(earlier);
    earlier.lecture(gone).setStatusRaw(QStringLiteral("missing"));
    ASSERT_NO_FATAL_FAILURE(earlier.restartAsAfterAnEarlierVersion());
    EXPECT_EQ(earlier.lecture(gone).exportDirectoryName(), std::nullopt) << "the other library's folder is not its own";
    EXPECT_EQ(earlier.rowStatus(gone), QStringLiteral("missing"));
    other.expectWhole("the first start");

    ASSERT_NO_FATAL_FAILURE(deleteInWindow(earlier, gone));
    other.expectWholeAndComplete("deleting it");
}

// The folder of a lecture's stored name now holds the other library's
// export (the user removed the lecture's own, and the synced folder brought
// the other's in under that name): the lecture processed again writes a
// folder of a numbered name, which it keeps, and leaves the other's whole.
TEST(ExportFolderPerLecture, AFolderOfItsNameThatAnotherLibraryWroteIsNeverWrittenOver)
{
    const QString root = sharedExportRoot();
    Fixture mine;
    const QUuid ours = onlyLecture(mine);
    ASSERT_NO_FATAL_FAILURE(mine.processInWindow(ours));
    const QString name = *mine.lecture(ours).exportDirectoryName();
    ASSERT_TRUE(QDir(mine.exportFolder(ours)).removeRecursively());
    OtherLibrary other;
    ASSERT_NO_FATAL_FAILURE(other.exportIt(root, std::nullopt, OtherLibrary::Where::onAnotherComputer));
    ASSERT_EQ(QFileInfo(other.folder).fileName(), name);

    ASSERT_NO_FATAL_FAILURE(mine.click(ours, PipelinePresentation::Action::reprocess));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !mine.window->pipeline().isActive(ours); }, 60000));
    ASSERT_EQ(mine.lecture(ours).statusRaw(), QStringLiteral("complete"))
        << mine.window->pipeline().run(ours)->pipelineError().value_or(QString()).toStdString();
    EXPECT_EQ(mine.lecture(ours).exportDirectoryName(), ExportManager::numberedDirectoryName(name, 2));
    const QString ourFolder = mine.exportFolder(ours);
    expectOwnPage(ourFolder, mine.content(ours), {other.library.content(other.theirs)}, "ours");
    EXPECT_EQ(recordOf(ourFolder), QString::fromLatin1(ExportFolderRecord::contents(ours)));
    other.expectWhole("processing it");

    ASSERT_NO_FATAL_FAILURE(mine.restart());
    EXPECT_EQ(mine.exportFolder(ours), ourFolder);
    EXPECT_EQ(mine.rowStatus(ours), QStringLiteral("complete"));
    ASSERT_NO_FATAL_FAILURE(deleteInWindow(mine, ours));
    EXPECT_FALSE(QFileInfo::exists(ourFolder));
    other.expectWholeAndComplete("deleting it");
}

// Lectures titled "lecture" and "Lecture" of one day, as an earlier version
// named their folders: "lecture" in library folder Biology and "Lecture" at
// the top of the root. Filed back to the top, "lecture" keeps its name where
// the root keeps the two names apart (the local disk), and takes a numbered
// one where they are one folder (exFAT, where one can be mounted); the other
// lecture's folder stays as it was.
TEST(ExportFolderPerLecture, FilingALectureBackToTheTopKeepsItsNameBesideOneInAnotherLetterCase)
{
    test::ExfatImage stick;
    const QList<std::pair<const char*, QString>> roots = rootsThatKeepAndFoldCase(stick);
    for (const auto& [rootName, root] : roots) {
        SCOPED_TRACE(rootName);
        QDir(root).removeRecursively();
        useExportRoot(root);
        const bool foldsCase = stick.isMounted() && root.startsWith(stick.path());
        Fixture fixture(QStringLiteral("lecture"), QStringLiteral("Lecture"));
        const QUuid lower = fixture.olderID;
        const QUuid upper = fixture.newerID;
        fileInto(fixture, lower, QStringLiteral("Biology"));
        ASSERT_NO_FATAL_FAILURE(fixture.processInWindow(lower));
        ASSERT_NO_FATAL_FAILURE(fixture.processInWindow(upper));
        ASSERT_EQ(fixture.exportFolder(lower), root + QStringLiteral("/Biology/2026-12-13 lecture"));
        const QString upperFolder = root + QStringLiteral("/2026-12-13 Lecture");
        ASSERT_TRUE(QDir().rename(fixture.exportFolder(upper), upperFolder));
        fixture.lecture(upper).setExportDirectoryName(QStringLiteral("2026-12-13 Lecture"));
        const QStringList upperTree = test::folderTree(upperFolder);

        QMenu menu;
        lectureMenuTexts(fixture, lower, menu);
        QAction* unfile = actionNamed(menu, localized(QStringLiteral("sidebar.lecture.remove.from.folder")));
        ASSERT_NE(unfile, nullptr);
        unfile->trigger();
        EXPECT_EQ(fixture.lecture(lower).folderID(), std::nullopt);
        const QString expected = root + (foldsCase ? QStringLiteral("/2026-12-13 lecture (2)") : QStringLiteral("/2026-12-13 lecture"));
        EXPECT_EQ(fixture.exportFolder(lower), expected);
        expectOwnPage(expected, fixture.content(lower), {fixture.content(upper)}, "lecture");
        EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/Biology")));
        EXPECT_EQ(test::folderTree(upperFolder), upperTree);
    }
}
