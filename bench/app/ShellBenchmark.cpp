// The main window on a large library, each figure against a baseline of the
// same run: opening the library and the window until the filled sidebar is
// first painted (1,000 lectures with a transcript of an hour each, 50
// folders) against the same with an empty library; selecting a lecture until
// its passages show against decoding its transcript's JSON alone; scrolling
// the whole list, the longest GUI-thread stall against one frame (16 ms);
// the footer's first figures against reading every transcript's file once,
// and the figures following one lecture's change against decoding one
// transcript.

#include "RecordingReporter.h"

#include "app/LibrarySidebarModel.h"
#include "app/LibrarySidebarView.h"
#include "app/MainWindow.h"
#include "app/SelectionLoader.h"
#include "library/LectureFolder.h"
#include "library/LibraryStore.h"
#include "library/ProcessingState.h"
#include "library/TranscriptSegment.h"
#include "panel/PanelContentModel.h"
#include "panel/TranscriptPanelView.h"
#include "platform/threads/BackgroundWorkPool.h"
#include "platform/ui/Animations.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <vector>
#include <map>

using namespace vellumark;

namespace {

// Also the count the waits below expect from stats().lectureCount before they treat the footer's
// figures as in.
constexpr int lectureCount = 1000;
constexpr int folderCount = 50;
// Each segment spans six seconds, so 600 segments make 3,600 s, the hour that setDuration(3600)
// gives every lecture.
constexpr int segmentCount = 600;
constexpr int wordsPerSegment = 15;

// Filled by the benchmarks and read by RatioReporter::Finalize; a key that no benchmark wrote
// reads as 0 through operator[].
std::map<std::string, double> figures;

QByteArray hourTranscript()
{
    // Fifteen words, the same as wordsPerSegment.
    static const QStringList words = {"entropy", "heat", "the", "flows", "from", "a", "hot", "body", "to", "cold",
                                      "one", "and", "never", "back", "again"};
    QList<TranscriptSegment> list;
    for (int index = 0; index < segmentCount; ++index) {
        TranscriptSegment segment;
        segment.id = QUuid::createUuid();
        QStringList text;
        for (int word = 0; word < wordsPerSegment; ++word) {
            // Each segment starts one word further along the list, so the word choice wraps
            // around. Segment 0 begins with "entropy" and segment 2 begins with "the".
            const QString spelled = words[(index + word) % words.size()];
            text.append(spelled);
            // Word w of segment i starts at 6·i + 0.4·w seconds and lasts 0.35 s. For segment 1,
            // word 2, that is 6.8 s to 7.15 s.
            segment.words.append({spelled, index * 6.0 + word * 0.4, index * 6.0 + word * 0.4 + 0.35});
        }
        segment.text = text.join(QLatin1Char(' '));
        segment.startTime = index * 6.0;
        segment.endTime = index * 6.0 + 5.9;
        list.append(segment);
    }
    // std::get throws std::bad_variant_access if encodeList returns its other alternative, so the
    // fixture cannot be built from a failed encoding.
    return std::get<QByteArray>(TranscriptSegment::encodeList(list));
}

// Both libraries live under one temporary directory that is removed when this object is destroyed
// at program exit. The full and empty libraries sit in separate subfolders.
struct Libraries
{
    QTemporaryDir folder;
    QString full;
    QString empty;
    QByteArray transcript;

    Libraries()
    {
        full = folder.filePath(QStringLiteral("full/library.sqlite"));
        empty = folder.filePath(QStringLiteral("empty/library.sqlite"));
        transcript = hourTranscript();
        QString error;
        // The empty library is created and saved with nothing inserted. This gives the baseline
        // start a real file to open.
        LibraryStore::open(empty, &error, LibraryStore::Autosave::disabled)->save();
        auto store = LibraryStore::open(full, &error, LibraryStore::Autosave::disabled);
        QList<LectureFolder*> folders;
        for (int index = 0; index < folderCount; ++index) {
            folders.append(new LectureFolder(QStringLiteral("Course %1").arg(index), index));
            store->insert(folders.back());
        }
        for (int index = 0; index < lectureCount; ++index) {
            auto* lecture = new Lecture(QStringLiteral("Lecture %1 of the term").arg(index), QStringLiteral("/videos/%1.mp4").arg(index),
                                        std::nullopt);
            // Lectures are added ten minutes apart going back in time. Lecture 0 is the newest and
            // lecture 999 is 599,400 s (about 6.9 days) older.
            lecture->setDateAdded(QDateTime::currentDateTimeUtc().addSecs(-index * 600));
            lecture->setDuration(3600);
            lecture->setStatusRaw(QStringLiteral("complete"));
            lecture->setTranscriptData(transcript);
            lecture->setScreenshotTimestamps(QByteArray("[0,60,120,180]"));
            // Only even-numbered lectures get a folder, so 500 are filed and 500 stay loose. Index
            // 0 goes to folder 0, index 98 to folder 49, and index 100 wraps back to folder 0,
            // which puts ten lectures in each folder.
            if (index % 2 == 0)
                lecture->setFolderID(folders[(index / 2) % folderCount]->id());
            store->insert(lecture);
        }
        store->save();
    }
};

// CPU time of the calling thread so far. A step that took long on the wall
// clock but little of this spent most of it waiting for a processor, not
// working.
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

Libraries& libraries()
{
    // The library is built on the first call, which takes all 1,000 inserts and the save. The
    // benchmarks call this before their timed loops so the build is never timed. The child started
    // with firstPaintOption never calls it, because it gets the path as an argument.
    static Libraries instance;
    return instance;
}

MainWindow::Hooks quietHooks()
{
    MainWindow::Hooks hooks;
    // The startup splash is skipped so that the timed first paint is the sidebar's, not the splash
    // screen's.
    hooks.startupSplash = MainWindow::StartupSplash::skip;
    return hooks;
}

// Waits for the first paint of a widget.
class PaintWatcher : public QObject
{
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        // Returning false lets the paint event reach the widget, so watching does not change what
        // is drawn.
        return false;
    }
};

// Opens the library and shows the window until the sidebar is first painted
// (then calls onPainted); the seconds it took.
double secondsToFirstSidebarPaint(const QString& path, const std::function<void()>& onPainted = {})
{
    QElapsedTimer clock;
    clock.start();
    QString error;
    auto store = LibraryStore::open(path, &error, LibraryStore::Autosave::disabled);
    MainWindow window(*store, MainWindow::LaunchMaintenance::skip, quietHooks());
    window.dismissSplash();
    window.sidebarModel().fetchData();
    // An empty library shows a placeholder instead of the list, so the paint that counts is the
    // placeholder's when there are no lectures and the list viewport's otherwise.
    QWidget* target = window.sidebarModel().lectures().isEmpty()
        ? window.sidebar()->findChild<QWidget*>(QStringLiteral("emptyLibraryPlaceholder"))
        : window.sidebar()->list()->viewport();
    PaintWatcher watcher;
    // The filter is installed before show(), so the very first paint is caught.
    target->installEventFilter(&watcher);
    window.show();
    // Each pass processes events for at most 5 ms, so a paint is noticed within about that long
    // after it happens.
    while (!watcher.painted)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    // The time is read before onPainted runs, so the child's printing and flushing are not
    // counted.
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (onPainted)
        onPainted();
    target->removeEventFilter(&watcher);
    // The statistics worker reads every transcript; let it end outside the clock.
    BackgroundWorkPool::shared().waitForDone();
    QApplication::processEvents();
    return seconds;
}

// main takes this path only when the option is the sole argument before the library's path.
constexpr const char* firstPaintOption = "--first-sidebar-paint";

// A new process of this program opens the library and shows the window; the
// time from starting it until it reports the first paint of the sidebar.
double secondsFromProcessStartToFirstSidebarPaint(const QString& path)
{
    QElapsedTimer clock;
    clock.start();
    QProcess child;
    // The child's standard error goes straight to this process's, while its standard output is
    // captured to look for "painted".
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(firstPaintOption), path});
    QByteArray output;
    // The loop stops at the first "painted" or when the child exits, polling output every 100 ms
    // at most.
    while (!output.contains("painted") && child.state() != QProcess::NotRunning) {
        child.waitForReadyRead(100);
        output += child.readAllStandardOutput();
    }
    // The time is read before waiting for the child to exit, so its window teardown is not
    // counted. If it never painted, the figure runs until the child exited.
    const double seconds = clock.nsecsElapsed() / 1e9;
    child.waitForFinished(120000);
    if (!output.contains("painted"))
        std::fprintf(stderr, "the start with %s never painted\n", qPrintable(path));
    return seconds;
}

void startupEmptyLibrary(benchmark::State& state)
{
    // Building the libraries before the loop keeps the fixture's construction out of the first
    // iteration's time.
    libraries();
    for (auto _ : state)
        state.SetIterationTime(secondsFromProcessStartToFirstSidebarPaint(libraries().empty));
}

void startupFullLibrary(benchmark::State& state)
{
    libraries();
    for (auto _ : state)
        state.SetIterationTime(secondsFromProcessStartToFirstSidebarPaint(libraries().full));
}

// The same inside this process, after a first window made the fonts, the
// style and the symbols warm: what the library itself adds to a start.
void warmWindowEmptyLibrary(benchmark::State& state)
{
    libraries();
    // This untimed run warms fonts, style and symbols before the timed ones.
    secondsToFirstSidebarPaint(libraries().empty);
    for (auto _ : state)
        state.SetIterationTime(secondsToFirstSidebarPaint(libraries().empty));
}

void warmWindowFullLibrary(benchmark::State& state)
{
    libraries();
    for (auto _ : state)
        state.SetIterationTime(secondsToFirstSidebarPaint(libraries().full));
}

// The bytes of every lecture's transcript, read from the library's files:
// what any count of the words has to read at least.
void readEveryTranscriptBaseline(benchmark::State& state)
{
    QString error;
    auto store = LibraryStore::open(libraries().full, &error, LibraryStore::Autosave::disabled);
    const QList<Lecture*> lectures = store->lectures();
    for (auto _ : state) {
        qint64 bytes = 0;
        for (const Lecture* lecture : lectures) {
            const Lecture::DataReference reference = lecture->transcriptDataReference();
            // Only transcripts stored as external files are read and counted; a reference without
            // a file path adds nothing.
            if (reference.filePath)
                bytes += LibraryStore::readExternalFile(*reference.filePath).value_or(QByteArray()).size();
        }
        // Keeps the compiler from dropping the reads, whose sum is otherwise unused.
        benchmark::DoNotOptimize(bytes);
    }
}

// A window on the full library, from its first fetch until the footer's
// figures are in; the seconds it took.
double secondsToFirstFigures()
{
    QString error;
    auto store = LibraryStore::open(libraries().full, &error, LibraryStore::Autosave::disabled);
    MainWindow window(*store, MainWindow::LaunchMaintenance::skip, quietHooks());
    window.dismissSplash();
    QElapsedTimer clock;
    // The clock starts after the window is built, so this figure counts only the fetch and the
    // computation of the statistics.
    clock.start();
    window.sidebarModel().fetchData();
    window.show();
    // Reaching lectureCount in the statistics marks the figures as in. The 120 s cap means a run
    // that never gets there reports about 120 s.
    while (window.sidebarModel().stats().lectureCount != lectureCount && clock.elapsed() < 120000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    const double seconds = clock.nsecsElapsed() / 1e9;
    BackgroundWorkPool::shared().waitForDone();
    QApplication::processEvents();
    return seconds;
}

void firstFiguresFullLibrary(benchmark::State& state)
{
    libraries();
    for (auto _ : state)
        state.SetIterationTime(secondsToFirstFigures());
}

// With the figures in, one complete lecture goes back to pending or becomes
// complete again; the time until the footer's words follow. A change that is
// not followed within 10 s counts as 10 s.
void figuresFollowOneLecture(benchmark::State& state)
{
    QString error;
    auto store = LibraryStore::open(libraries().full, &error, LibraryStore::Autosave::disabled);
    MainWindow window(*store, MainWindow::LaunchMaintenance::skip, quietHooks());
    window.dismissSplash();
    window.sidebarModel().fetchData();
    window.show();
    QElapsedTimer waiting;
    waiting.start();
    // This waits for the first figures before the timed loop, so each iteration measures only the
    // update after one change.
    while (window.sidebarModel().stats().lectureCount != lectureCount && waiting.elapsed() < 120000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    Lecture* lecture = store->lectures().at(lectureCount / 2);
    bool followed = true;
    for (auto _ : state) {
        const int wordsBefore = window.sidebarModel().stats().totalWords;
        // Each iteration flips the status, alternating pending and complete, so every iteration
        // really changes the word total.
        const bool complete = lecture->statusRaw() == QLatin1String("complete");
        QElapsedTimer clock;
        clock.start();
        lecture->setStatusRaw(complete ? QStringLiteral("pending") : QStringLiteral("complete"));
        // Events are processed in slices of at most 1 ms here, for a finer reading than the 5 ms
        // slices elsewhere.
        while (window.sidebarModel().stats().totalWords == wordsBefore && clock.elapsed() < 10000)
            QApplication::processEvents(QEventLoop::AllEvents, 1);
        // A single iteration that timed out marks the whole run as not followed.
        followed = followed && window.sidebarModel().stats().totalWords != wordsBefore;
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    }
    // Restores the status whatever the number of iterations was, since the timed loop may end on
    // pending.
    lecture->setStatusRaw(QStringLiteral("complete"));
    // Stored as 1 or 0 for RatioReporter::Finalize to choose which line it prints.
    figures["figures_followed"] = followed ? 1 : 0;
    BackgroundWorkPool::shared().waitForDone();
    QApplication::processEvents();
}

void decodeTranscriptBaseline(benchmark::State& state)
{
    const QByteArray bytes = libraries().transcript;
    for (auto _ : state)
        benchmark::DoNotOptimize(TranscriptSegment::decodeList(bytes));
}

// Selects the lecture and waits until its passages show; the milliseconds
// until the selection applied, until the passages showed and until painted.
struct SelectionTimes
{
    double applied = 0;
    double shown = 0;
    double painted = 0;
};

// The connection is made before setSelectedLecture, so a selectionApplied emitted during that call
// is not missed.
SelectionTimes selectUntilPassagesShow(MainWindow& window, Lecture* lecture)
{
    QElapsedTimer clock;
    clock.start();
    SelectionTimes times;
    bool applied = false;
    const QMetaObject::Connection connection =
        QObject::connect(&window.selectionLoader(), &SelectionLoader::selectionApplied, [&] {
            applied = true;
            times.applied = clock.nsecsElapsed() / 1e6;
        });
    window.setSelectedLecture(lecture);
    // Both conditions are needed: the selection must be applied and the panel's model must hold
    // passages. Having only one of them could mean a stale panel.
    while (!applied || window.panel()->model()->timelineItems().isEmpty())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject::disconnect(connection);
    times.shown = clock.nsecsElapsed() / 1e6;
    // repaint() paints at once, so times.painted includes one full paint of the panel.
    window.panel()->repaint();
    times.painted = clock.nsecsElapsed() / 1e6;
    // Clearing the selection returns the window to no selection, so every call starts from the
    // same state.
    window.setSelectedLecture(nullptr);
    QApplication::processEvents();
    return times;
}

// The first selection of a window also shows its detail view and panel for
// the first time; it is timed on its own, the figure is the selections after.
void selectLectureUntilPassagesShow(benchmark::State& state)
{
    QString error;
    auto store = LibraryStore::open(libraries().full, &error, LibraryStore::Autosave::disabled);
    MainWindow window(*store, MainWindow::LaunchMaintenance::skip, quietHooks());
    window.dismissSplash();
    window.show();
    // Finishing the background work from opening the window keeps it from overlapping the timed
    // selections.
    BackgroundWorkPool::shared().waitForDone();
    const QList<Lecture*> lectures = store->lectures();
    // The first selection is converted from milliseconds to seconds. The loop below starts from
    // index 0, so it does not repeat this lecture first.
    figures["first_selection"] = selectUntilPassagesShow(window, lectures.last()).painted / 1e3;
    int next = 0;
    for (auto _ : state) {
        // The loop cycles through the lectures in order, wrapping with the modulo.
        const SelectionTimes times = selectUntilPassagesShow(window, lectures.at(next++ % lectures.size()));
        state.SetIterationTime(times.painted / 1e3);
        if (qEnvironmentVariableIsSet("VELLUMARK_BENCH_TRACE"))
            std::printf("applied %.1f ms, passages %.1f ms, painted %.1f ms\n", times.applied, times.shown,
                        times.painted);
    }
}

void scrollWholeList(benchmark::State& state)
{
    QString error;
    auto store = LibraryStore::open(libraries().full, &error, LibraryStore::Autosave::disabled);
    MainWindow window(*store, MainWindow::LaunchMaintenance::skip, quietHooks());
    window.dismissSplash();
    window.show();
    window.sidebarModel().fetchData();
    QSet<QUuid> all;
    for (const LectureFolder* folder : store->folders())
        all.insert(folder->id());
    // With every folder expanded, all lectures become rows, so the scroll covers the whole list.
    window.sidebarModel().setExpandedFolderIDs(all);
    BackgroundWorkPool::shared().waitForDone();
    QApplication::processEvents();
    QListView* list = window.sidebar()->list();
    double longest = 0;
    double longestCpu = 0;
    std::vector<double> steps;
    for (auto _ : state) {
        QScrollBar* bar = list->verticalScrollBar();
        // Every iteration scrolls from the top. The processEvents call lets the jump settle
        // outside any timed step.
        bar->setValue(0);
        QApplication::processEvents();
        double runLongest = 0;
        // Each step moves a third of the viewport's height, at least 1 px. A 600 px viewport
        // scrolls 200 px per step, so rows already shown overlap from step to step.
        const int step = qMax(1, list->viewport()->height() / 3);
        for (int position = 0; position <= bar->maximum(); position += step) {
            QElapsedTimer frame;
            frame.start();
            const double cpuBefore = threadCpuSeconds();
            bar->setValue(position);
            // Painting synchronously puts the cost of drawing the new rows inside this step's
            // time.
            list->viewport()->repaint();
            QApplication::processEvents();
            const double seconds = frame.nsecsElapsed() / 1e9;
            // Wall time well above this processor time means the step mostly waited rather than
            // worked.
            const double cpuSeconds = threadCpuSeconds() - cpuBefore;
            longestCpu = std::max(longestCpu, cpuSeconds);
            if (qEnvironmentVariableIsSet("VELLUMARK_BENCH_TRACE") && seconds > 0.016)
                std::printf("slow step at %d: %.1f ms, %.1f ms of it on the processor\n", position, seconds * 1e3,
                            cpuSeconds * 1e3);
            runLongest = std::max(runLongest, seconds);
            steps.push_back(seconds);
        }
        longest = std::max(longest, runLongest);
        // The iteration's figure is its single longest step, not the whole scroll.
        state.SetIterationTime(runLongest);
    }
    figures["rows"] = window.sidebarModel().rowCount();
    figures["longest_stall"] = longest;
    figures["longest_stall_cpu"] = longestCpu;
    std::sort(steps.begin(), steps.end());
    // For an even count this takes the upper of the two middle values. With 6 steps that is
    // steps[3].
    figures["median_step"] = steps.empty() ? 0 : steps[steps.size() / 2];
    figures["steps"] = double(steps.size());
}

// Benchmarks registered with UseManualTime report the seconds passed to SetIterationTime. The two
// baselines without it report the benchmark library's own timing.
BENCHMARK(startupEmptyLibrary)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(startupFullLibrary)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(warmWindowEmptyLibrary)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(warmWindowFullLibrary)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(decodeTranscriptBaseline)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(readEveryTranscriptBaseline)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(firstFiguresFullLibrary)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(figuresFollowOneLecture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(selectLectureUntilPassagesShow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(scrollWholeList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Prints the usual table, then the figures against their baselines.
class RatioReporter : public vellumark::bench::RecordingReporter
{
public:
    void Finalize() override
    {
        // The table is printed first, then the ratios below it.
        ConsoleReporter::Finalize();
        const double empty = seconds("startupEmptyLibrary");
        const double full = seconds("startupFullLibrary");
        const double warmEmpty = seconds("warmWindowEmptyLibrary");
        const double warmFull = seconds("warmWindowFullLibrary");
        const double decode = seconds("decodeTranscriptBaseline");
        const double select = seconds("selectLectureUntilPassagesShow");
        const double readEvery = seconds("readEveryTranscriptBaseline");
        const double firstFigures = seconds("firstFiguresFullLibrary");
        const double follow = seconds("figuresFollowOneLecture");
        std::printf("\nprocess start to first sidebar paint, %d lectures and %d folders / empty library: %.2f (goal at most 1.5; "
                    "%.1f ms against %.1f ms)\n",
                    lectureCount, folderCount, full / empty, full * 1e3, empty * 1e3);
        std::printf("the same in a warm process, window to first sidebar paint: %.2f (%.1f ms against %.1f ms)\n",
                    warmFull / warmEmpty, warmFull * 1e3, warmEmpty * 1e3);
        std::printf("select a lecture until its passages show / decode its transcript: %.2f (goal at most 3)\n",
                    select / decode);
        std::printf("footer's first figures, %d lectures / read every transcript's file once: %.2f (%.1f ms against %.1f ms)\n",
                    lectureCount, firstFigures / readEvery, firstFigures * 1e3, readEvery * 1e3);
        // A run that did not follow within 10 s gets a plain note instead of a ratio. When the
        // benchmark did not run, follow is 0 and nothing is printed.
        if (figures["figures_followed"] > 0)
            std::printf("figures following one lecture's change / decode its transcript: %.2f (%.1f ms)\n", follow / decode,
                        follow * 1e3);
        else if (follow > 0)
            std::printf("figures following one lecture's change: not followed within 10 s\n");
        std::printf("the window's first selection, shown for the first time: %.1f ms\n",
                    figures["first_selection"] * 1e3);
        // The ratio is the longest stall divided by 0.016 s, so 1 means a step that took exactly
        // one frame.
        std::printf("longest GUI-thread stall scrolling %.0f rows / one frame of 16 ms: %.2f (goal at most 1)\n",
                    figures["rows"], figures["longest_stall"] / 0.016);
        std::printf("longest scroll step in GUI-thread processor time / one frame: %.2f\n",
                    figures["longest_stall_cpu"] / 0.016);
        std::printf("median scroll step: %.2f ms of %.0f steps\n", figures["median_step"] * 1e3, figures["steps"]);
    }

};

} // namespace

int main(int argc, char** argv)
{
    // The offscreen platform is used only when the environment does not already choose one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // Animations are turned off in both the child's path and the benchmark's, so neither waits on
    // them.
    ui::Animations::setEnabled(false);
    // Child mode reports the first paint and returns before the benchmark library sees the
    // arguments.
    if (argc == 3 && qstrcmp(argv[1], firstPaintOption) == 0) {
        secondsToFirstSidebarPaint(QString::fromLocal8Bit(argv[2]), [] {
            std::printf("painted\n");
            // Flushing at once lets the parent see "painted" through its pipe without waiting for
            // the child to exit.
            std::fflush(stdout);
        });
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    // Arguments the benchmark library did not recognise end the program with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
