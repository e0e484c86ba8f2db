// The lecture shown in the main window is filed into a library folder, its
// folder renamed and the lecture filed out again, without anything else
// being selected, each followed by the runs the user starts from the detail
// view (Re-export, Remove from HTML, a whole run); and it is filed, or its
// folder renamed, while a run writes its page. After each there is one page
// of the lecture under the export root, in the lecture's library folder as
// it is, showing what the record holds (or marked as modified since its
// export where the record keeps notes the page lacks), and the detail
// view's export actions find it there. The stages before the export end at
// once; the export is the application's.

#include "app/InlineNameEditor.h"
#include "app/LibrarySidebarModel.h"
#include "app/LibrarySidebarView.h"
#include "app/MainWindow.h"
#include "detail/LectureDetailView.h"
#include "detail/PipelineController.h"
#include "detail/PipelinePresentation.h"
#include "detail/PipelineRun.h"
#include "export/ExportManager.h"
#include "library/LectureFolder.h"
#include "library/LibraryStore.h"
#include "library/SettingsAccessors.h"
#include "platform/errors/ServiceError.h"
#include "platform/settings/UserDefaults.h"
#include "platform/threads/BackgroundWorkPool.h"

#include "FakePipelineServices.h"
#include "MenuItems.h"
#include "RecordingAlerts.h"
#include "ShownMainWindow.h"
#include "TestPrinters.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace vellumark;
using Action = PipelinePresentation::Action;
using RowKind = LibrarySidebarModel::RowKind;

namespace {

constexpr int waitMilliseconds = 60000;

// The export's look at its pictures for text slides, held while a test
// wants the page still being written: the export holds its folder then.
struct HeldPage
{
    std::atomic<bool> hold{false};
    std::atomic<bool> reached{false};
    QSemaphore gate;
};

// The stages end at once: the transcript says the current words, three
// slides are captured, and the screenshots saved are kept for the next
// re-export. The export is the application's.
class FolderServices : public test::FakePipelineServices
{
public:
    QString words = QStringLiteral("Ribosomes build proteins");
    QHash<QUuid, QList<CapturedScreenshot>> savedScreenshots;

    QCoro::Task<void> extractAudio(QString, QString destinationPath, std::stop_token) override
    {
        QFile file(destinationPath);
        if (file.open(QIODevice::WriteOnly))
            file.write("the lecture's sound");
        co_return;
    }

    QCoro::Task<QList<TranscriptSegment>> transcribe(QString, QString, TranscriptionCallbacks, std::stop_token) override
    {
        co_return QList<TranscriptSegment>{{QUuid::createUuid(), words, 0.0, 5.0, {}}};
    }

    QCoro::Task<QList<CapturedScreenshot>> captureScreenshots(QString, CaptureOptions, ProgressHandler, std::stop_token) override
    {
        QList<CapturedScreenshot> screenshots;
        const QList<QColor> colours{Qt::red, Qt::green, Qt::blue};
        for (qsizetype index = 0; index < colours.size(); ++index) {
            QImage image(320, 180, QImage::Format_RGB32);
            image.fill(colours.at(index));
            screenshots.append({QUuid::createUuid(), image, image, 1.0 + 5.0 * double(index)});
        }
        co_return screenshots;
    }

    QCoro::Task<void> saveScreenshots(QList<CapturedScreenshot> screenshots, QUuid lectureID) override
    {
        savedScreenshots.insert(lectureID, screenshots);
        co_return;
    }

    QCoro::Task<LoadedScreenshots> loadScreenshots(QUuid lectureID) override
    {
        const QList<CapturedScreenshot> screenshots = savedScreenshots.value(lectureID);
        co_return LoadedScreenshots{screenshots, int(screenshots.size())};
    }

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

// The addresses the application asks the desktop to open.
class OpenedAddresses : public QObject
{
    Q_OBJECT

public:
    OpenedAddresses() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~OpenedAddresses() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> addresses;

public Q_SLOTS:
    void open(const QUrl& address) { addresses.append(address); }
};

QString fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Every page under the root: in the root, or one library folder down.
QStringList pagesUnder(const QString& root)
{
    QStringList pages;
    const QDir top(root);
    for (const QString& name : top.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QDir folder(top.filePath(name));
        if (QFileInfo::exists(folder.filePath(QStringLiteral("index.html")))) {
            pages.append(folder.filePath(QStringLiteral("index.html")));
            continue;
        }
        for (const QString& inner : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString page = QDir(folder.filePath(inner)).filePath(QStringLiteral("index.html"));
            if (QFileInfo::exists(page))
                pages.append(page);
        }
    }
    return pages;
}

struct Fixture
{
    QTemporaryDir folder;
    FolderServices services;
    std::shared_ptr<HeldPage> held = std::make_shared<HeldPage>();
    test::RecordingAlerts alerts;
    OpenedAddresses opened;
    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<PipelineController> pipeline;
    std::unique_ptr<MainWindow> window;
    Lecture* lecture = nullptr;

    Fixture()
    {
        // An export root of this fixture's own: cases in one home start clean.
        const QString root = folder.filePath(QStringLiteral("exports"));
        EXPECT_TRUE(QDir().mkpath(root));
        UserDefaults::standard()->setValue(QStringLiteral("exportRootBookmark"), *SettingsAccessors::folderReference(root));
        UserDefaults::standard()->setValue(QStringLiteral("consolidationEnabled"), false);
        UserDefaults::standard()->setValue(QLatin1String(ExportManager::markdownExportEnabledKey), false);
        ExportManager::setTextSlideDetector([held = held](const QImage&) {
            if (held->hold) {
                held->reached = true;
                // Every picture's look waits for the one permit, and hands it on.
                if (held->gate.tryAcquire(1, waitMilliseconds))
                    held->gate.release();
            }
            return false;
        });
        QString error;
        store = LibraryStore::open(folder.filePath(QStringLiteral("library.sqlite")), &error);
        EXPECT_TRUE(store) << error.toStdString();
        pipeline = std::make_unique<PipelineController>(services);
        MainWindow::Hooks hooks;
        hooks.pipeline = pipeline.get();
        hooks.pipelineServices = &services;
        hooks.deleteExport = [](const Lecture& deleted, const std::optional<QString>& folderName) {
            ExportManager::deleteExportFolder(deleted, folderName);
        };
        window = test::showMainWindow(*store, folder.filePath(QStringLiteral("downloads")), hooks);

        const QString media = folder.filePath(QStringLiteral("road.mp4"));
        QFile(media).open(QIODevice::WriteOnly);
        lecture = new Lecture(QStringLiteral("road"), media, std::nullopt);
        lecture->setDateAdded(QDateTime(QDate(2026, 12, 15), QTime(9, 0)));
        store->insert(lecture);
        window->sidebarModel().fetchData();
        window->setSelectedLecture(lecture);
    }

    ~Fixture()
    {
        held->hold = false;
        held->gate.release(1);
        window.reset();
        pipeline.reset();
        BackgroundWorkPool::shared().waitForDone();
        if (store) {
            EXPECT_TRUE(store->save());
        }
    }

    LectureFolder* addFolder(const QString& name)
    {
        auto* added = new LectureFolder(name, int(store->folders().size()));
        store->insert(added);
        window->sidebarModel().fetchData();
        return added;
    }

    std::optional<QString> folderName() const
    {
        if (!lecture->folderID())
            return std::nullopt;
        return store->folder(*lecture->folderID())->name();
    }

    // The lecture's folder where the export root holds it now.
    QString exportFolder() const { return *ExportManager::exportDirectory(*lecture, folderName()); }

    QPushButton* actionButton(Action action) const
    {
        auto* button = window->detailView()->findChild<QPushButton*>(QStringLiteral("action%1").arg(int(action)));
        return button && !button->isHidden() && button->width() > 0 ? button : nullptr;
    }

    QString badge() const { return window->detailView()->findChild<QLabel*>(QStringLiteral("statusBadge"))->text(); }

    // Clicks one of the shown lecture's actions; a complete lecture offers
    // Reprocess while Alt is held.
    void click(Action action)
    {
        ASSERT_EQ(window->detailView()->lecture(), lecture) << "the lecture is still the one shown";
        const bool withAlt = action == Action::reprocess;
        if (withAlt)
            QTest::keyPress(window->detailView(), Qt::Key_Alt, Qt::AltModifier);
        ASSERT_TRUE(QTest::qWaitFor([&] { return actionButton(action) != nullptr; }, waitMilliseconds)) << int(action);
        QTest::mouseClick(actionButton(action), Qt::LeftButton);
        if (withAlt)
            QTest::keyRelease(window->detailView(), Qt::Key_Alt, Qt::NoModifier);
    }

    // The lecture's row menu: Move to Folder › the folder, or Remove from Folder.
    void fileInto(const LectureFolder* target)
    {
        LibrarySidebarView& sidebar = *window->sidebar();
        std::optional<SidebarMenu::Item> item;
        if (target) {
            // The Move to Folder submenu's entry of the target folder.
            for (const SidebarMenu::Item& entry : sidebar.lectureMenu(*lecture)) {
                for (const SidebarMenu::Item& child : entry.children) {
                    if (child.command == SidebarMenu::Command::moveToFolder && child.folderID == target->id() && child.enabled)
                        item = child;
                }
            }
        } else {
            item = test::menuItem(sidebar.lectureMenu(*lecture), SidebarMenu::Command::removeFromFolder);
        }
        ASSERT_TRUE(item);
        sidebar.runLectureMenuItem(*lecture, *item);
        ASSERT_EQ(lecture->folderID(), target ? std::optional<QUuid>(target->id()) : std::nullopt);
    }

    // The folder row's menu: Rename, the new name typed in place and Return.
    void rename(LectureFolder* renamed, const QString& name)
    {
        LibrarySidebarView& sidebar = *window->sidebar();
        LibrarySidebarModel& model = window->sidebarModel();
        QModelIndex row;
        for (int position = 0; position < model.rowCount(); ++position) {
            if (model.row(position).kind == RowKind::folderHeader && model.row(position).folder == renamed)
                row = model.index(position);
        }
        ASSERT_TRUE(row.isValid());
        QMenu menu;
        ASSERT_TRUE(sidebar.fillContextMenu(menu, row));
        menu.actions().first()->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sidebar.renameEditor() && sidebar.renameEditor()->hasFocus(); }, waitMilliseconds));
        InlineNameEditor* editor = sidebar.renameEditor();
        editor->selectAll();
        QTest::keyClicks(editor, name);
        QTest::keyClick(editor, Qt::Key_Return);
        ASSERT_EQ(renamed->name(), name);
    }

    // Off in the consolidation picker, and Remove from HTML in its alert.
    void removeNotes()
    {
        auto* picker = window->detailView()->findChild<QWidget*>(QStringLiteral("consolidationPicker"));
        ASSERT_NE(picker, nullptr);
        alerts.choice = nullptr;
        QMetaObject::invokeMethod(picker, "currentIndexChanged", Q_ARG(int, 0));
        ASSERT_TRUE(alerts.choice);
        ASSERT_EQ(alerts.alerts.last().buttons.first().text, QStringLiteral("Remove from HTML"));
        alerts.choice(0);
    }

    void waitForTheRun()
    {
        // A run under way shows from the press on.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !pipeline->isActive(lecture->id()); }, waitMilliseconds));
        ASSERT_EQ(lecture->statusRaw(), QStringLiteral("complete"))
            << pipeline->run(lecture->id())->pipelineError().value_or(QString()).toStdString();
    }

    // One page of the lecture, in its library folder as it is, showing the
    // record's words, and its notes unless the lecture is marked as
    // modified since its export; Show in Finder and Open in Browser open it.
    void expectOnePageInItsFolder(const std::optional<QString>& expectedFolderName, bool notesOnPage, const char* step)
    {
        SCOPED_TRACE(step);
        EXPECT_EQ(folderName(), expectedFolderName);
        const QString page = QDir(exportFolder()).filePath(QStringLiteral("index.html"));
        EXPECT_EQ(pagesUnder(ExportManager::exportRoot()), QStringList{page}) << "one page, in the lecture's folder";
        const QString text = fileText(page);
        const std::optional<QList<TranscriptSegment>> transcript = TranscriptSegment::decodeList(lecture->transcriptData().value_or(QByteArray()));
        ASSERT_TRUE(transcript && !transcript->isEmpty());
        EXPECT_TRUE(text.contains(transcript->first().text)) << "the record's words";
        const std::optional<QByteArray> notes = lecture->consolidatedData();
        if (notes)
            EXPECT_EQ(text.contains(QString::fromUtf8(*notes)), notesOnPage);
        else
            EXPECT_FALSE(notesOnPage) << "no notes in the record to show";
        const bool marked = notes && !notesOnPage;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (badge() == QStringLiteral("Modified since export")) == marked; }, waitMilliseconds))
            << "the badge reads " << badge().toStdString();
        EXPECT_EQ(lecture->notesChangedSinceExport(), marked);

        opened.addresses.clear();
        click(Action::showInFinder);
        click(Action::openInBrowser);
        QStringList openedFiles;
        for (const QUrl& address : std::as_const(opened.addresses))
            openedFiles.append(address.toLocalFile());
        EXPECT_EQ(openedFiles, (QStringList{exportFolder(), page})) << "Show in Finder, then Open in Browser";
    }
};

} // namespace

TEST(FiledLectureExport, TheShownLectureFiledRenamedAndUnfiledWritesEachRunIntoItsFolderAsItIsThen)
{
    Fixture fixture;
    ASSERT_NO_FATAL_FAILURE(fixture.click(Action::beginProcessing));
    ASSERT_NO_FATAL_FAILURE(fixture.waitForTheRun());
    ASSERT_NO_FATAL_FAILURE(fixture.expectOnePageInItsFolder(std::nullopt, false, "processed"));
    LectureFolder* physics = fixture.addFolder(QStringLiteral("Physics"));
    fixture.addFolder(QStringLiteral("History"));

    enum class Change { fileIntoPhysics, renamePhysics, fileOut, none };
    enum class Run { reexportWithNewNotes, removeNotes, wholeRun };
    struct Step
    {
        const char* name;
        Change change;
        Run run;
        std::optional<QString> folder;
        bool notesOnPage;
    };
    const Step steps[] = {
        {"filed into Physics, re-exported", Change::fileIntoPhysics, Run::reexportWithNewNotes, QStringLiteral("Physics"), true},
        // Consolidation is off: the page lacks the notes the record keeps.
        {"then run whole", Change::none, Run::wholeRun, QStringLiteral("Physics"), false},
        {"Physics renamed, re-exported", Change::renamePhysics, Run::reexportWithNewNotes, QStringLiteral("Physik"), true},
        {"then its notes removed from the page", Change::none, Run::removeNotes, QStringLiteral("Physik"), false},
        {"then run whole", Change::none, Run::wholeRun, QStringLiteral("Physik"), false},
        {"filed out of its folder, run whole", Change::fileOut, Run::wholeRun, std::nullopt, false},
        {"filed into Physik again, notes re-exported", Change::fileIntoPhysics, Run::reexportWithNewNotes, QStringLiteral("Physik"),
         true},
    };
    int number = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ++number;
        switch (step.change) {
        case Change::fileIntoPhysics: ASSERT_NO_FATAL_FAILURE(fixture.fileInto(physics)); break;
        case Change::renamePhysics: ASSERT_NO_FATAL_FAILURE(fixture.rename(physics, QStringLiteral("Physik"))); break;
        case Change::fileOut: ASSERT_NO_FATAL_FAILURE(fixture.fileInto(nullptr)); break;
        case Change::none: break;
        }
        switch (step.run) {
        case Run::reexportWithNewNotes:
            // Notes that only the new page can show, stored as a notes run
            // stores them: Re-export is offered.
            fixture.lecture->setNotesChangedSinceExport(true);
            fixture.lecture->setConsolidatedData(QStringLiteral("Notes of step %1").arg(number).toUtf8());
            ASSERT_NO_FATAL_FAILURE(fixture.click(Action::reexport));
            break;
        case Run::removeNotes: ASSERT_NO_FATAL_FAILURE(fixture.removeNotes()); break;
        case Run::wholeRun:
            fixture.services.words = QStringLiteral("Words of step %1").arg(number);
            ASSERT_NO_FATAL_FAILURE(fixture.click(Action::reprocess));
            break;
        }
        ASSERT_NO_FATAL_FAILURE(fixture.waitForTheRun());
        ASSERT_NO_FATAL_FAILURE(fixture.expectOnePageInItsFolder(step.folder, step.notesOnPage, step.name));
    }
}

// The page is held until the lecture has been filed (or its folder
// renamed) while it was being written: the folder stays with the export
// until the page is in it, then goes where the lecture is.
TEST(FiledLectureExport, ALectureFiledWhileItsRunWritesThePageEndsWithOnePageInItsFolder)
{
    enum class Before { nothing, processedInPhysics, processed };
    enum class Meanwhile { fileIntoPhysics, renamePhysics, fileOut };
    struct Case
    {
        const char* name;
        Before before;
        Action run;
        Meanwhile meanwhile;
        std::optional<QString> folder;
    };
    const Case cases[] = {
        {"filed while its first export writes", Before::nothing, Action::beginProcessing, Meanwhile::fileIntoPhysics,
         QStringLiteral("Physics")},
        {"filed while a whole run writes", Before::processed, Action::reprocess, Meanwhile::fileIntoPhysics, QStringLiteral("Physics")},
        {"its folder renamed while a re-export writes", Before::processedInPhysics, Action::reexport, Meanwhile::renamePhysics,
         QStringLiteral("Physik")},
        {"filed out while a whole run writes", Before::processedInPhysics, Action::reprocess, Meanwhile::fileOut, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        LectureFolder* physics = fixture.addFolder(QStringLiteral("Physics"));
        if (c.before == Before::processedInPhysics) {
            ASSERT_NO_FATAL_FAILURE(fixture.fileInto(physics));
        }
        if (c.before != Before::nothing) {
            ASSERT_NO_FATAL_FAILURE(fixture.click(Action::beginProcessing));
            ASSERT_NO_FATAL_FAILURE(fixture.waitForTheRun());
        }
        fixture.services.words = QStringLiteral("Words of the held run");
        fixture.lecture->setNotesChangedSinceExport(true);
        fixture.lecture->setConsolidatedData(QByteArray("Notes of the held run"));
        const bool notesOnPage = c.run == Action::reexport;

        fixture.held->hold = true;
        ASSERT_NO_FATAL_FAILURE(fixture.click(c.run));
        ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.held->reached.load(); }, waitMilliseconds));
        const QString writtenFolder = fixture.exportFolder();
        switch (c.meanwhile) {
        case Meanwhile::fileIntoPhysics: ASSERT_NO_FATAL_FAILURE(fixture.fileInto(physics)); break;
        case Meanwhile::renamePhysics: ASSERT_NO_FATAL_FAILURE(fixture.rename(physics, QStringLiteral("Physik"))); break;
        case Meanwhile::fileOut: ASSERT_NO_FATAL_FAILURE(fixture.fileInto(nullptr)); break;
        }
        EXPECT_TRUE(QFileInfo(writtenFolder).isDir()) << "the folder stays with the export that writes it";
        EXPECT_TRUE(fixture.pipeline->isActive(fixture.lecture->id())) << "the page was still being written";
        fixture.held->gate.release();
        ASSERT_NO_FATAL_FAILURE(fixture.waitForTheRun());
        fixture.held->hold = false;
        ASSERT_NO_FATAL_FAILURE(fixture.expectOnePageInItsFolder(c.folder, notesOnPage, c.name));
        EXPECT_FALSE(QFileInfo::exists(writtenFolder)) << "no copy stays where the page was written";
    }
}

// Filed while its re-export looks at the folder's name on a worker, before
// anything writes the folder: the filing moves the folder, and the export
// writes where the lecture is then.
TEST(FiledLectureExport, ALectureFiledWhileItsExportLooksAtItsFolderWritesWhereItIsThen)
{
    Fixture fixture;
    LectureFolder* physics = fixture.addFolder(QStringLiteral("Physics"));
    ASSERT_NO_FATAL_FAILURE(fixture.click(Action::beginProcessing));
    ASSERT_NO_FATAL_FAILURE(fixture.waitForTheRun());
    fixture.lecture->setNotesChangedSinceExport(true);
    fixture.lecture->setConsolidatedData(QByteArray("Notes re-exported"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.actionButton(Action::reexport) != nullptr; }, waitMilliseconds));

    // Every worker held: the look waits for one.
    QSemaphore started;
    QSemaphore gate;
    const int workers = BackgroundWorkPool::maximumThreadCount();
    for (int worker = 0; worker < workers; ++worker) {
        BackgroundWorkPool::shared().start([&] {
            started.release();
            gate.acquire();
        });
    }
    auto releaseWorkers = qScopeGuard([&] {
        gate.release(workers);
        BackgroundWorkPool::shared().waitForDone();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.available() == workers; }, waitMilliseconds));
    ASSERT_NO_FATAL_FAILURE(fixture.click(Action::reexport));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.lecture->statusRaw() == QLatin1String("generating_page"); }, waitMilliseconds));
    ASSERT_NO_FATAL_FAILURE(fixture.fileInto(physics));
    releaseWorkers.dismiss();
    gate.release(workers);
    ASSERT_NO_FATAL_FAILURE(fixture.waitForTheRun());
    ASSERT_NO_FATAL_FAILURE(fixture.expectOnePageInItsFolder(QStringLiteral("Physics"), true, "filed while the export looks"));
}

#include "FiledLectureExportTest.moc"
