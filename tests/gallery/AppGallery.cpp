/*
 * Registers gallery pictures of the main window and the welcome view, each as a factory that
 * builds the widget, an optional readiness check and a trailing number. makeWindow builds a
 * MainWindow over a new library database in a temporary folder of its own. The library is either
 * empty or filled by makeLibrary with two folders and nine lectures in assorted statuses, and one
 * lecture may be selected. The window takes ownership of the store, and the checks wait for the
 * sidebar statistics, plus the transcript segments when a lecture is selected.
 */
#include "GalleryRegistry.h"

#include "app/LibrarySidebarModel.h"
#include "app/MainWindow.h"
#include "app/WelcomeView.h"
#include "library/LectureFolder.h"
#include "library/LibraryStore.h"
#include "library/ProcessingState.h"
#include "settings/WelcomeSheetModel.h"

#include <QDir>
#include <QFile>
#include <QUuid>

using namespace vellumark;
using namespace vellumark::gallery;

namespace {

// The store pointer has no owner until makeWindow parents it to the window; lectures keep their
// insertion order, so makeWindow can select one by index.
struct Library
{
    LibraryStore* store = nullptr;
    QList<Lecture*> lectures;
};

// A random UUID makes a new folder for every call, so each picture opens its own database with
// autosave disabled.
Library makeLibrary(bool filled)
{
    const QString path = QDir::temp().filePath(QStringLiteral("vellumark-gallery-%1/library.sqlite")
                                                   .arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    QString error;
    Library library;
    // Released from the returned unique_ptr; makeWindow later hands ownership to the window
    // through setParent.
    library.store = LibraryStore::open(path, &error, LibraryStore::Autosave::disabled).release();
    if (!filled)
        return library;
    auto* physics = new LectureFolder(QStringLiteral("Physics 101"), 0);
    auto* history = new LectureFolder(QStringLiteral("Modern History"), 1);
    library.store->insert(physics);
    library.store->insert(history);
    struct Entry
    {
        const char* title;
        const char* status;
        LectureFolder* folder;
    };
    // Each status appears once, with "complete" twice: three lectures in the first folder, one in
    // the second and five outside any folder.
    const Entry entries[] = {
        {"Thermodynamics and the Second Law of Heat Engines", "complete", physics},
        {"Waves and Oscillations", "transcribing", physics},
        {"Quantum Tunnelling", "failed", physics},
        {"The Industrial Revolution", "consolidating", history},
        {"Guest Talk: Writing Good Notes", "pending", nullptr},
        {"Linear Algebra, Lecture 9", "capturing_screenshots", nullptr},
        {"Linear Algebra, Lecture 10", "generating_page", nullptr},
        {"Organic Chemistry Review", "missing", nullptr},
        {"Statistics Primer", "complete", nullptr},
    };
    // age counts up per lecture: each one is 300 seconds longer and added a day earlier than the
    // one before, from 3000 s for the first to 3000 + 300 × 8 = 5400 s for the ninth.
    int age = 0;
    for (const Entry& entry : entries) {
        auto* lecture = new Lecture(QString::fromUtf8(entry.title), QStringLiteral("/videos/lecture.mp4"), std::nullopt);
        lecture->setStatusRaw(QString::fromLatin1(entry.status));
        lecture->setDuration(3000 + 300 * age);
        lecture->setDateAdded(QDateTime(QDate(2026, 11, 30), QTime(9, 0), Qt::UTC).addDays(-age++));
        if (entry.folder)
            lecture->setFolderID(entry.folder->id());
        // Only complete lectures get a transcript, two segments starting at 0 and 6 seconds, with
        // screenshot timestamps at the same two times.
        if (QByteArray(entry.status) == "complete") {
            lecture->setTranscriptData(QByteArray(
                R"([{"id":"6B1F2E1C-9A0B-4C55-8B1B-1F2E3D4C5B6A","text":"Heat flows from the warmer body to the colder one, never the other way by itself.","startTime":0,"endTime":6,"words":[]},)"
                R"({"id":"6B1F2E1C-9A0B-4C55-8B1B-1F2E3D4C5B6B","text":"That is the second law in the words of Clausius.","startTime":6,"endTime":11,"words":[]}])"));
            lecture->setScreenshotTimestamps(QByteArray("[0,6]"));
        }
        library.store->insert(lecture);
        library.lectures.append(lecture);
    }
    return library;
}

// selected indexes Library::lectures, and −1 selects nothing; an empty library must be paired with
// −1.
MainWindow* makeWindow(bool filled, int selected)
{
    WelcomeSheetModel::getStarted(true);
    const Library library = makeLibrary(filled);
    MainWindow::Hooks hooks;
    hooks.startupSplash = MainWindow::StartupSplash::skip;
    auto* window = new MainWindow(*library.store, MainWindow::LaunchMaintenance::skip, hooks);
    // Parenting the store to the window deletes it with the window and lets the save-failed
    // picture find it with findChild.
    library.store->setParent(window);
    window->setMinimumSize(1100, 720);
    window->dismissSplash();
    window->sidebarModel().fetchData();
    if (filled)
        window->sidebarModel().toggleFolder(library.store->folders().first()->id());
    // Index 0 is a complete lecture, so the selection picture has transcript segments to wait for.
    if (selected >= 0)
        window->setSelectedLecture(library.lectures.at(selected));
    return window;
}

// An empty library is ready at once; otherwise the picture waits until the sidebar's statistics
// count at least one lecture. The cast holds only because this check is registered solely with
// MainWindow factories.
bool statsReady(QWidget* widget)
{
    auto* window = static_cast<MainWindow*>(widget);
    return window->sidebarModel().lectures().isEmpty() || window->sidebarModel().stats().lectureCount > 0;
}

// Also waits until the processing state has loaded the selected lecture's transcript segments.
bool selectionReady(QWidget* widget)
{
    auto* window = static_cast<MainWindow*>(widget);
    return statsReady(widget) && !window->processingState().transcriptSegments().isEmpty();
}

QWidget* welcomeView()
{
    auto* view = new WelcomeView;
    // The welcome view gets a minimum height of 760.
    view->setMinimumHeight(760);
    return view;
}

const GalleryRegistrar welcome({QStringLiteral("WelcomeView"), QStringLiteral("detail-pane"), welcomeView, {}, 560});
const GalleryRegistrar emptyLibrary({QStringLiteral("MainWindow"), QStringLiteral("empty-library"),
                                     [] { return makeWindow(false, -1); }, statsReady, 1100});
const GalleryRegistrar filledLibrary({QStringLiteral("MainWindow"), QStringLiteral("library"),
                                      [] { return makeWindow(true, -1); }, statsReady, 1100});
const GalleryRegistrar selection({QStringLiteral("MainWindow"), QStringLiteral("selection"),
                                  [] { return makeWindow(true, 0); }, selectionReady, 1100});

} // namespace

namespace {

// The library's data folder is a plain file, so every save fails.
const GalleryRegistrar saveFailed({QStringLiteral("MainWindow"), QStringLiteral("save-failed"),
                                   [] {
                                       // The data folder is deleted and a file of the same name is
                                       // created, then one save runs, so the window shows its
                                       // save-failed state. The file handle closes when the
                                       // factory returns, but the file stays on disk.
                                       MainWindow* window = makeWindow(true, -1);
                                       auto* store = window->findChild<LibraryStore*>();
                                       const QString data = store->externalDataFolder();
                                       QDir(data).removeRecursively();
                                       QFile blocker(data);
                                       blocker.open(QIODevice::WriteOnly);
                                       store->save();
                                       return window;
                                   },
                                   statsReady, 1100});

const GalleryRegistrar newFolder({QStringLiteral("MainWindow"), QStringLiteral("new-folder"),
                                  [] {
                                      MainWindow* window = makeWindow(true, -1);
                                      // Starts naming a new folder in the sidebar, so the picture
                                      // shows the new-folder entry.
                                      window->sidebarModel().beginNewFolder();
                                      return window;
                                  },
                                  statsReady, 1100});

} // namespace
