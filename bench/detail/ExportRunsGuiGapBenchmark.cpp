// The runs that write a lecture's page, in the main window, for a lecture
// of 120 screenshots of 1920 × 1080: the whole pipeline (its first export
// writes every picture), a Re-export pressed as soon as the lecture is
// selected after a restart (its saved screenshots still being read), a
// Re-export, the removal of the notes and notes made alone once they are
// read; then each of the Re-exports, the removal and the notes again with
// Abort pressed in the lecture's view while the page is written (each goes
// on to its end). For each: the longest gap of a 10 ms timer on the GUI
// thread, against the same timer while the window does nothing (what the
// machine alone gives), and how long the lecture showed nothing of the run
// after the press (no Abort to press meanwhile).
//
// Transcription, capture and notes are given at once by the services (this
// measures the page's runs, not the recognizer); the reading and saving of
// screenshots, the export and the library are the application's own.
//
// Reported, per run: <run>_gap_periods (the longest gap in timer periods),
// <run>_gap_over_idle (that over the idle gap), <run>_busy_periods and
// <run>_busy_over_idle (the most processor time the GUI thread used between
// two ticks: on a loaded machine a gap is mostly the wait for a processor,
// and this tells the thread's own work apart), <run>_unshown_s (from the
// press until the lecture shows the run), <run>_unshown_share (that over the
// run's wall time) and <run>_s (its wall time); the runs with Abort pressed
// are <run>_abort, with <run>_abort_click_s (how long the press held the GUI
// thread).
// `--screenshots=N` gives another count (120 unless given); the video (12 s,
// 320 × 180 with sound) is made once with ffmpeg and kept beside the program.

#include "app/MainWindow.h"
#include "consolidation/ConsolidationService.h"
#include "detail/LectureDetailView.h"
#include "detail/LecturePipelineServices.h"
#include "detail/PipelineController.h"
#include "detail/PipelinePresentation.h"
#include "detail/PipelineRun.h"
#include "library/Lecture.h"
#include "library/LectureLiveStates.h"
#include "library/LibraryStore.h"
#include "library/ProcessingState.h"
#include "platform/settings/UserDefaults.h"
#include "screenshots/ScreenshotCaptureService.h"
#include "transcription/WhisperModelManager.h"

#include "FixturePrograms.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace vellumark;

using vellumark::bench::testPatternVideo;

namespace {

int screenshotCount = 120;
constexpr int timerPeriodMilliseconds = 10;
constexpr int idleMilliseconds = 5000;
constexpr int runTimeoutMilliseconds = 600000;

// Slides as a screen recording shows them: a title, lines of text, a figure
// of shapes and a noisy band (a photograph's worth of detail for the codec).
QList<CapturedScreenshot> slides()
{
    QRandomGenerator random(7);
    QList<CapturedScreenshot> list;
    for (int index = 0; index < screenshotCount; ++index) {
        QImage image(1920, 1080, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((index * 37) % 360, 30, 245));
        QPainter painter(&image);
        QFont font = painter.font();
        font.setPixelSize(72);
        painter.setFont(font);
        painter.drawText(QRect(100, 60, 1720, 120), Qt::AlignLeft, QStringLiteral("Part %1: entropy and work").arg(index + 1));
        font.setPixelSize(40);
        painter.setFont(font);
        for (int line = 0; line < 8; ++line)
            painter.drawText(QPoint(120, 260 + line * 64),
                             QStringLiteral("• Step %1 of the argument, with its terms and a formula %2")
                                 .arg(line + 1)
                                 .arg(random.bounded(1000)));
        for (int shape = 0; shape < 12; ++shape) {
            painter.setBrush(QColor::fromHsv(random.bounded(360), 160, 200));
            painter.drawEllipse(QRect(1200 + random.bounded(500), 300 + random.bounded(400), 40 + random.bounded(160),
                                      40 + random.bounded(160)));
        }
        painter.end();
        for (int y = 820; y < 1080; ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < 1920; ++x)
                row[x] = qRgb(int(random.bounded(256)), int(random.bounded(256)), int(random.bounded(256)));
        }
        list.append(CapturedScreenshot{QUuid::createUuid(), image, image, 0.05 + index * 0.1});
    }
    return list;
}

QList<TranscriptSegment> transcript()
{
    QList<TranscriptSegment> list;
    for (int index = 0; index < 240; ++index)
        list.append({QUuid::createUuid(),
                     QStringLiteral("The lecturer explains part %1 of the argument in plain words.").arg(index),
                     index * 0.05, index * 0.05 + 0.045, {}});
    return list;
}

// The application's services, with the transcript, the screenshots and the
// notes given at once (a turn of the event loop later).
class GivenWorkServices : public LecturePipelineServices
{
public:
    GivenWorkServices()
        : LecturePipelineServices(WhisperModelManager::shared(), ScreenshotCaptureService::shared(),
                                  ConsolidationService::shared())
    {
    }

    QList<CapturedScreenshot> screenshots;
    QString notes = QStringLiteral("# Notes\n\nEntropy rises.");

    QString selectedModelID() const override { return QStringLiteral("openai_whisper-tiny"); }
    bool isModelOnDisk(const QString&) override { return true; }
    bool hasLocalConsolidationModels() const override { return true; }

    QCoro::Task<QList<TranscriptSegment>> transcribe(QString, QString, TranscriptionCallbacks, std::stop_token) override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return transcript();
    }
    QCoro::Task<QList<CapturedScreenshot>> captureScreenshots(QString, CaptureOptions, ProgressHandler, std::stop_token) override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return screenshots;
    }
    QCoro::Task<QString> consolidate(QList<TranscriptSegment>, QString, StatusHandler, std::stop_token) override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return notes;
    }
};

// A 10 ms timer on the GUI thread and, since the last restart, the longest
// gap between its ticks and the most processor time the thread used between
// two ticks. A gap the thread spent waiting for a processor (other work on a
// loaded machine) is long with little time used; work that holds the thread
// uses the whole gap.
class GapWatch
{
public:
    GapWatch()
    {
        m_ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            const qint64 used = threadNanoseconds();
            m_longestNanoseconds = std::max(m_longestNanoseconds, m_sinceTick.nsecsElapsed());
            m_mostUsedNanoseconds = std::max(m_mostUsedNanoseconds, used - m_usedAtTick);
            m_sinceTick.restart();
            m_usedAtTick = used;
        });
        m_sinceTick.start();
        m_usedAtTick = threadNanoseconds();
        m_ticker.start(timerPeriodMilliseconds);
    }

    void restart()
    {
        QCoreApplication::processEvents();
        m_longestNanoseconds = 0;
        m_mostUsedNanoseconds = 0;
        m_sinceTick.restart();
        m_usedAtTick = threadNanoseconds();
    }

    double longestPeriods() const { return m_longestNanoseconds / 1e6 / timerPeriodMilliseconds; }
    double mostUsedPeriods() const { return m_mostUsedNanoseconds / 1e6 / timerPeriodMilliseconds; }

private:
    static qint64 threadNanoseconds()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }

    QTimer m_ticker;
    QElapsedTimer m_sinceTick;
    qint64 m_longestNanoseconds = 0;
    qint64 m_usedAtTick = 0;
    qint64 m_mostUsedNanoseconds = 0;
};

// Waits in an event loop, without spinning, until the condition holds
// (checked at each of the pipeline's signals and every 50 ms).
bool waitFor(const std::function<bool()>& condition, PipelineController& pipeline,
             int timeoutMilliseconds = runTimeoutMilliseconds)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    QObject::connect(&pipeline, &PipelineController::runFinished, &loop, [&] {
        if (condition())
            loop.quit();
    });
    QTimer::singleShot(timeoutMilliseconds, &loop, &QEventLoop::quit);
    check.start(50);
    if (!condition())
        loop.exec();
    return condition();
}

struct Measured
{
    double gapPeriods = 0;
    // The most processor time the GUI thread used between two ticks.
    double busyPeriods = 0;
    double seconds = 0;
    // From the start until the lecture shows a run under way.
    double shownSeconds = 0;
    // How long the press of Abort took, when it was pressed.
    double clickSeconds = 0;
    bool ok = false;
};

enum class AbortPress { none, whilePageWritten };

// The lecture view's Abort button, while it can be pressed.
QPushButton* abortButton(MainWindow& window)
{
    const QString name = QStringLiteral("action%1").arg(int(PipelinePresentation::Action::abortProcessing));
    for (auto* button : window.findChild<LectureDetailView*>()->findChildren<QPushButton*>(name)) {
        if (button->isVisible() && button->isEnabled())
            return button;
    }
    return nullptr;
}

// Runs the start, presses Abort when asked, waits until the lecture's run
// ended and tells the gap and how long the lecture showed nothing of the run.
Measured measureRun(GapWatch& watch, MainWindow& window, Lecture& lecture, const std::function<void()>& start,
                    AbortPress abort = AbortPress::none)
{
    PipelineController& pipeline = window.pipeline();
    watch.restart();
    QElapsedTimer clock;
    clock.start();
    std::optional<qint64> shownNanoseconds;
    std::optional<qint64> clickNanoseconds;
    auto look = [&] {
        if (!shownNanoseconds && PipelinePresentation::isProcessing(lecture.status()))
            shownNanoseconds = clock.nsecsElapsed();
    };
    // Pressed as a user would, from the event loop, once the page is being
    // written and the button shows.
    QTimer presser;
    QObject::connect(&presser, &QTimer::timeout, [&] {
        if (clickNanoseconds || lecture.statusRaw() != QLatin1String("generating_page"))
            return;
        if (QPushButton* button = abortButton(window)) {
            QElapsedTimer pressing;
            pressing.start();
            QTest::mouseClick(button, Qt::LeftButton);
            clickNanoseconds = pressing.nsecsElapsed();
        }
    });
    if (abort == AbortPress::whilePageWritten)
        presser.start(timerPeriodMilliseconds);
    const QMetaObject::Connection watching = QObject::connect(&lecture, &Lecture::changed, look);
    start();
    look();
    Measured measured;
    measured.ok = waitFor([&] { return !pipeline.isActive(lecture.id()); }, pipeline)
        && lecture.statusRaw() == QLatin1String("complete")
        && (abort == AbortPress::none || clickNanoseconds.has_value());
    QObject::disconnect(watching);
    presser.stop();
    measured.clickSeconds = clickNanoseconds.value_or(0) / 1e9;
    measured.seconds = clock.nsecsElapsed() / 1e9;
    measured.shownSeconds = shownNanoseconds.value_or(clock.nsecsElapsed()) / 1e9;
    measured.gapPeriods = watch.longestPeriods();
    measured.busyPeriods = watch.mostUsedPeriods();
    if (!measured.ok) {
        const PipelineRun* run = pipeline.run(lecture.id());
        std::fprintf(stderr, "the run ended %s%s: %s\n", qPrintable(lecture.statusRaw()),
                     abort != AbortPress::none && !clickNanoseconds ? " before Abort could be pressed" : "",
                     run ? qPrintable(run->pipelineError().value_or(QString())) : "");
    }
    return measured;
}

std::unique_ptr<MainWindow> openWindow(LibraryStore& store, GivenWorkServices& services, PipelineController& pipeline)
{
    MainWindow::Hooks hooks;
    hooks.pipeline = &pipeline;
    hooks.pipelineServices = &services;
    hooks.startupSplash = MainWindow::StartupSplash::skip;
    auto window = std::make_unique<MainWindow>(store, MainWindow::LaunchMaintenance::skip, hooks);
    window->resize(1280, 860);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    return window;
}

void ExportRunsGuiGap(benchmark::State& state)
{
    const QString madeVideo = testPatternVideo(QStringLiteral("export-runs-gui-gap.mp4"), QStringLiteral("320x180"), 12, 25);
    if (madeVideo.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the video");
        return;
    }
    UserDefaults::standard()->setValue(QStringLiteral("consolidationEnabled"), true);
    UserDefaults::standard()->setValue(QStringLiteral("consolidationProvider"), QStringLiteral("ollama"));
    GivenWorkServices services;
    services.screenshots = slides();

    for (auto _ : state) {
        QTemporaryDir folder;
        QString error;
        std::unique_ptr<LibraryStore> store = LibraryStore::open(folder.filePath(QStringLiteral("library.sqlite")), &error);
        if (!store) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        const QString video = folder.filePath(QStringLiteral("Entropy.mp4"));
        if (!QFile::copy(madeVideo, video)) {
            state.SkipWithError("the lecture's video could not be copied");
            return;
        }
        auto* created = new Lecture(QStringLiteral("Entropy"), video, std::nullopt);
        store->insert(created);
        QPointer<Lecture> lecture = created;

        GapWatch watch;
        double idleGapPeriods = 0;
        double idleBusyPeriods = 0;
        std::vector<std::pair<std::string, Measured>> runs;
        auto measure = [&](const char* name, MainWindow& window, const std::function<void()>& start,
                           AbortPress abort = AbortPress::none) {
            runs.emplace_back(name, measureRun(watch, window, *lecture, start, abort));
            return runs.back().second.ok;
        };
        {
            auto pipeline = std::make_unique<PipelineController>(services);
            std::unique_ptr<MainWindow> window = openWindow(*store, services, *pipeline);
            window->setSelectedLecture(lecture);
            // The player and the panel settle first: the player is made,
            // and what its load starts has a while to end.
            if (!waitFor([&] { return window->detailView()->hasPlayer(); }, *pipeline)) {
                state.SkipWithError("the lecture's player was not made");
                return;
            }
            QTest::qWait(idleMilliseconds);
            watch.restart();
            QTest::qWait(idleMilliseconds);
            idleGapPeriods = watch.longestPeriods();
            idleBusyPeriods = watch.mostUsedPeriods();
            if (!measure("pipeline", *window, [&] { pipeline->startPipeline(*lecture); })) {
                state.SkipWithError("the pipeline did not complete");
                return;
            }
        }
        // As after a restart: the selection reads the screenshots from their
        // files, and Re-export is pressed at once (and Abort while the page
        // is written).
        bool completed = true;
        for (const AbortPress abort : {AbortPress::none, AbortPress::whilePageWritten}) {
            auto pipeline = std::make_unique<PipelineController>(services);
            std::unique_ptr<MainWindow> window = openWindow(*store, services, *pipeline);
            completed = measure(abort == AbortPress::none ? "reexport_while_read" : "reexport_while_read_abort", *window,
                                [&] {
                                    window->setSelectedLecture(lecture);
                                    pipeline->reexport(*lecture);
                                },
                                abort)
                && completed;
        }
        auto pipeline = std::make_unique<PipelineController>(services);
        std::unique_ptr<MainWindow> window = openWindow(*store, services, *pipeline);
        window->setSelectedLecture(lecture);
        const bool loaded = waitFor(
            [&] {
                const ProcessingState* live = pipeline->states().find(lecture->id());
                return live && live->screenshots().size() == screenshotCount;
            },
            *pipeline);
        if (!completed || !loaded) {
            state.SkipWithError(loaded ? "a run did not complete" : "the saved screenshots were not read");
            return;
        }
        for (const AbortPress abort : {AbortPress::none, AbortPress::whilePageWritten}) {
            const std::string suffix = abort == AbortPress::none ? "" : "_abort";
            completed = measure(("reexport" + suffix).c_str(), *window,
                                [&] { pipeline->reexport(*lecture); }, abort)
                && measure(("remove_notes" + suffix).c_str(), *window,
                           [&] { pipeline->removeConsolidatedNotes(*lecture); }, abort)
                && measure(("notes_alone" + suffix).c_str(), *window,
                           [&] { pipeline->runConsolidation(*lecture); }, abort);
            if (!completed) {
                state.SkipWithError("a run did not complete");
                return;
            }
        }
        window.reset();
        pipeline.reset();

        state.counters["idle_gap_periods"] = idleGapPeriods;
        state.counters["idle_busy_periods"] = idleBusyPeriods;
        for (const auto& [name, measured] : runs) {
            state.counters[name + "_gap_periods"] = measured.gapPeriods;
            state.counters[name + "_gap_over_idle"] = measured.gapPeriods / std::max(1.0, idleGapPeriods);
            state.counters[name + "_busy_periods"] = measured.busyPeriods;
            state.counters[name + "_busy_over_idle"] = measured.busyPeriods / std::max(1.0, idleBusyPeriods);
            state.counters[name + "_s"] = measured.seconds;
            state.counters[name + "_unshown_s"] = measured.shownSeconds;
            state.counters[name + "_unshown_share"] = measured.shownSeconds / measured.seconds;
            if (name.ends_with("_abort"))
                state.counters[name + "_click_s"] = measured.clickSeconds;
        }
    }
}
BENCHMARK(ExportRunsGuiGap)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> arguments;
    for (int index = 0; index < argc; ++index) {
        const QString argument = QString::fromLocal8Bit(argv[index]);
        if (argument.startsWith(QLatin1String("--screenshots=")))
            screenshotCount = std::max(1, argument.section(QLatin1Char('='), 1).toInt());
        else
            arguments.push_back(argv[index]);
    }
    int count = int(arguments.size());
    vellumark::test::TestEnvironment::isolate();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(count, arguments.data());
    benchmark::Initialize(&count, arguments.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
