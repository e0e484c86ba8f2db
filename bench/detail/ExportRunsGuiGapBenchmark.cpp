// The runs that write a lecture's page, in the main window, for a lecture
// of 120 screenshots of 1920 × 1080: the whole pipeline (its first export
// writes every picture), a Re-export pressed as soon as the lecture is
// selected after a restart (its saved screenshots still being read), a
// Re-export, the removal of the notes and notes made alone once they are
// read. For each: the longest gap of a 10 ms timer on the GUI thread, against
// the same timer while the window does nothing (what the machine alone
// gives), and how long the lecture showed nothing of the run after the press
// (no Abort to press meanwhile).
//
// Transcription, capture and notes are given at once by the services (this
// measures the page's runs, not the recognizer); the reading and saving of
// screenshots, the export and the library are the application's own.
//
// Reported, per run: <run>_gap_periods (the longest gap in timer periods),
// <run>_gap_over_idle (that over the idle gap), <run>_unshown_s (from the
// press until the lecture shows the run), <run>_unshown_share (that over the
// run's wall time) and <run>_s (its wall time).
// `--screenshots=N` gives another count (120 unless given); the video (12 s,
// 320 × 180 with sound) is made once with ffmpeg and kept beside the program.

#include "app/MainWindow.h"
#include "consolidation/ConsolidationService.h"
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
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <optional>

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

// A 10 ms timer on the GUI thread and the longest gap between its ticks
// since the last restart.
class GapWatch
{
public:
    GapWatch()
    {
        m_ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            m_longestNanoseconds = std::max(m_longestNanoseconds, m_sinceTick.nsecsElapsed());
            m_sinceTick.restart();
        });
        m_sinceTick.start();
        m_ticker.start(timerPeriodMilliseconds);
    }

    void restart()
    {
        QCoreApplication::processEvents();
        m_longestNanoseconds = 0;
        m_sinceTick.restart();
    }

    double longestPeriods() const { return m_longestNanoseconds / 1e6 / timerPeriodMilliseconds; }

private:
    QTimer m_ticker;
    QElapsedTimer m_sinceTick;
    qint64 m_longestNanoseconds = 0;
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
    double seconds = 0;
    // From the start until the lecture shows a run under way.
    double shownSeconds = 0;
    bool ok = false;
};

// Runs the start, waits until the lecture's run ended and tells the gap and
// how long the lecture showed nothing of the run.
Measured measureRun(GapWatch& watch, MainWindow& window, Lecture& lecture, const std::function<void()>& start)
{
    PipelineController& pipeline = window.pipeline();
    watch.restart();
    QElapsedTimer clock;
    clock.start();
    std::optional<qint64> shownNanoseconds;
    auto look = [&] {
        if (!shownNanoseconds && PipelinePresentation::isProcessing(lecture.status()))
            shownNanoseconds = clock.nsecsElapsed();
    };
    const QMetaObject::Connection watching = QObject::connect(&lecture, &Lecture::changed, look);
    start();
    look();
    Measured measured;
    measured.ok = waitFor([&] { return !pipeline.isActive(lecture.id()); }, pipeline)
        && lecture.statusRaw() == QLatin1String("complete");
    QObject::disconnect(watching);
    measured.seconds = clock.nsecsElapsed() / 1e9;
    measured.shownSeconds = shownNanoseconds.value_or(clock.nsecsElapsed()) / 1e9;
    measured.gapPeriods = watch.longestPeriods();
    if (!measured.ok) {
        const PipelineRun* run = pipeline.run(lecture.id());
        std::fprintf(stderr, "the run ended %s: %s\n", qPrintable(lecture.statusRaw()),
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
        QFile::copy(madeVideo, video);
        auto* created = new Lecture(QStringLiteral("Entropy"), video, std::nullopt);
        store->insert(created);
        QPointer<Lecture> lecture = created;

        GapWatch watch;
        double idleGapPeriods = 0;
        Measured pipelineRun;
        Measured reexportWhileRead;
        Measured reexport;
        Measured removal;
        Measured notesAlone;
        {
            auto pipeline = std::make_unique<PipelineController>(services);
            std::unique_ptr<MainWindow> window = openWindow(*store, services, *pipeline);
            window->setSelectedLecture(lecture);
            // The player and the panel settle first.
            QTest::qWait(idleMilliseconds);
            watch.restart();
            QTest::qWait(idleMilliseconds);
            idleGapPeriods = watch.longestPeriods();
            pipelineRun = measureRun(watch, *window, *lecture, [&] { pipeline->startPipeline(*lecture, std::nullopt); });
            window.reset();
        }
        // As after a restart: the selection reads the screenshots from their
        // files, and Re-export is pressed at once.
        auto pipeline = std::make_unique<PipelineController>(services);
        std::unique_ptr<MainWindow> window = openWindow(*store, services, *pipeline);
        reexportWhileRead = measureRun(watch, *window, *lecture, [&] {
            window->setSelectedLecture(lecture);
            pipeline->reexport(*lecture, std::nullopt);
        });
        const bool loaded = waitFor(
            [&] {
                const ProcessingState* live = pipeline->states().find(lecture->id());
                return live && live->screenshots().size() == screenshotCount;
            },
            *pipeline);
        if (!pipelineRun.ok || !reexportWhileRead.ok || !loaded) {
            state.SkipWithError(loaded ? "a run did not complete" : "the saved screenshots were not read");
            return;
        }
        reexport = measureRun(watch, *window, *lecture, [&] { pipeline->reexport(*lecture, std::nullopt); });
        removal = measureRun(watch, *window, *lecture, [&] { pipeline->removeConsolidatedNotes(*lecture, std::nullopt); });
        notesAlone = measureRun(watch, *window, *lecture, [&] { pipeline->runConsolidation(*lecture, std::nullopt); });
        if (!reexport.ok || !removal.ok || !notesAlone.ok) {
            state.SkipWithError("a run did not complete");
            return;
        }
        window.reset();
        pipeline.reset();

        state.counters["idle_gap_periods"] = idleGapPeriods;
        for (const auto& [name, measured] :
             {std::pair{"pipeline", pipelineRun}, std::pair{"reexport_while_read", reexportWhileRead},
              std::pair{"reexport", reexport}, std::pair{"remove_notes", removal}, std::pair{"notes_alone", notesAlone}}) {
            const std::string prefix(name);
            state.counters[prefix + "_gap_periods"] = measured.gapPeriods;
            state.counters[prefix + "_gap_over_idle"] = measured.gapPeriods / std::max(1.0, idleGapPeriods);
            state.counters[prefix + "_s"] = measured.seconds;
            state.counters[prefix + "_unshown_s"] = measured.shownSeconds;
            state.counters[prefix + "_unshown_share"] = measured.shownSeconds / measured.seconds;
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
