// A transcription on a machine that other programs keep busy, against the
// same transcription on the machine as it is, in the same run: four minutes
// of speech recognised as the application does it (the model manager, its
// progress delivered to the GUI thread) with the pipeline benchmark's
// base-shaped model steered to decode like a trained one
// (ScriptedDecoderModel).
//
// The competing load is this program started again as a child process with
// `--busy-load`: one thread per logical processor at normal priority, each
// doing arithmetic in registers (no memory traffic), started before the
// loaded transcription and killed after it.
//
// Reported, per iteration (the unloaded transcription first, then the
// loaded one):
//   loaded_over_unloaded              wall time loaded ÷ unloaded; a fair share
//                                     of a machine whose every processor runs
//                                     one other busy thread is about 2
//   unloaded_s, loaded_s              the two wall times
//   unloaded_/loaded_longest_timer_gap_periods
//                                     the longest gap of a 10 ms timer on the
//                                     GUI thread during each, in timer periods
//   loaded_longest_gap_running/waiting_periods
//                                     of the loaded run's longest gap, the time
//                                     the GUI thread ran (its own work) and the
//                                     time it waited for a processor (the
//                                     scheduler's counts); the rest it slept
//   unloaded_/loaded_processor_share  the processor time this process took over
//                                     the wall time of all processors
//   loaded_over_unloaded_processor_s  processor time loaded ÷ unloaded: above 1,
//                                     time spent waiting for preempted threads
//   loaded_share_against_load         this process's processor time over its own
//                                     and the load's together, during the loaded
//                                     run (0.5 would be an even split, which
//                                     threads that wait for each other do not
//                                     reach)
//
// The load stays in the benchmark's session: where the scheduler groups
// threads by session (autogroup), a process of another session competes as
// a group, whatever its threads' priorities. Other programs on the machine
// change every figure, the GUI thread's gaps most: on a shared machine, run
// repetitions alternated with the build compared against:
//   busy_machine_benchmark --benchmark_repetitions=3
// `--speech-seconds=N` recognises N seconds instead (30 at least), for a
// quicker look. The model is made on each run; the speech once for each
// length and kept beside the program. Needs espeak-ng and ffmpeg.

#include "SteeredModelHome.h"

#include "transcription/WhisperModelManager.h"

#include "FixturePrograms.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include <csignal>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace vellumark;

using vellumark::bench::runProgram;

namespace {

const QString modelID = SteeredModelHome::modelID();
int speechSeconds = 240;
constexpr int timerPeriodMilliseconds = 10;
const char* const busyLoadArgument = "--busy-load";

// --- the competing load (the child process) ----------------------------------

[[noreturn]] void keepBusy()
{
    // A multiply and add chain on two registers: a full processor's worth of
    // work that reads no memory.
    uint64_t a = 0x9E3779B97F4A7C15ull;
    uint64_t b = 1;
    while (true) {
        a = a * 6364136223846793005ull + 1442695040888963407ull;
        b ^= a >> 29;
        asm volatile("" : "+r"(a), "+r"(b));
    }
}

[[noreturn]] void runBusyLoad()
{
    // Gone with the benchmark, however it ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1)
        _exit(0);
    const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < count; ++i)
        threads.emplace_back(keepBusy);
    std::printf("busy %u\n", count);
    std::fflush(stdout);
    keepBusy();
}

class BusyLoad
{
public:
    bool start()
    {
        m_process.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(busyLoadArgument)});
        if (!m_process.waitForStarted() || !m_process.waitForReadyRead(60'000))
            return false;
        // Every busy thread has been made; give them a moment to be spread
        // over the processors.
        QThread::msleep(200);
        return true;
    }
    // The processor time the load has taken so far.
    double processorSeconds() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_process.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        // The fields after the command's name: state is the first, user and
        // system time the 12th and 13th.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            return 0;
        return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
    }
    ~BusyLoad()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

private:
    QProcess m_process;
};

// --- the transcription ---------------------------------------------------------

// The spoken passage repeated to the length, as 16 kHz mono WAVE.
QString speechFile()
{
    const QDir folder(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("busy-machine-benchmark-media")));
    const QString wave = folder.filePath(QStringLiteral("speech-%1s.wav").arg(speechSeconds));
    if (QFileInfo::exists(wave))
        return wave;
    QDir().mkpath(folder.path());
    const QString passage = folder.filePath(QStringLiteral("passage.wav"));
    const QString partial = wave + QStringLiteral(".part.wav");
    if (!runProgram(QStringLiteral("espeak-ng"),
                    {"-w", passage, "Welcome back. Today we continue with the second law of thermodynamics, the "
                                    "entropy of a closed system, and why heat flows from hot bodies to cold ones."})
        || !runProgram(QStringLiteral("ffmpeg"), {"-y", "-hide_banner", "-loglevel", "error", "-stream_loop", "-1", "-i", passage, "-t",
                                                  QString::number(speechSeconds), "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", partial})
        || !QFile::rename(partial, wave))
        return {};
    return wave;
}

double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The calling thread's time on a processor and waiting for one, in
// nanoseconds, as the scheduler counts them.
struct SchedulerTimes
{
    int64_t runningNanoseconds = 0;
    int64_t waitingNanoseconds = 0;
};

SchedulerTimes schedulerTimes()
{
    SchedulerTimes times;
    if (std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r")) {
        long long running = 0;
        long long waiting = 0;
        if (std::fscanf(file, "%lld %lld", &running, &waiting) == 2)
            times = {running, waiting};
        std::fclose(file);
    }
    return times;
}

struct Figures
{
    double wallSeconds = 0;
    double processorSeconds = 0;
    double longestGapPeriods = 0;
    // Of the longest gap, the time the GUI thread ran and the time it waited
    // for a processor; the rest it slept.
    double longestGapRunningPeriods = 0;
    double longestGapWaitingPeriods = 0;
};

// One transcription, the GUI thread waiting in its event loop with a 10 ms
// timer running. Empty figures when it failed.
std::optional<Figures> transcribe(WhisperModelManager& models, const QString& speech)
{
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QElapsedTimer sinceTick;
    SchedulerTimes atTick;
    qint64 longestGapNanoseconds = 0;
    SchedulerTimes inLongestGap;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 gap = sinceTick.nsecsElapsed();
        const SchedulerTimes now = schedulerTimes();
        if (gap > longestGapNanoseconds) {
            longestGapNanoseconds = gap;
            inLongestGap = {now.runningNanoseconds - atTick.runningNanoseconds, now.waitingNanoseconds - atTick.waitingNanoseconds};
        }
        sinceTick.restart();
        atTick = now;
    });
    const double processorBefore = processorSeconds();
    QElapsedTimer clock;
    clock.start();
    sinceTick.start();
    atTick = schedulerTimes();
    ticker.start(timerPeriodMilliseconds);
    bool succeeded = false;
    QCoro::waitFor([&]() -> QCoro::Task<void> {
        try {
            const QList<RecognitionResult> results = co_await models.transcribe(speech, modelID, [](const QString&, double) {});
            succeeded = !results.isEmpty();
        } catch (...) {
        }
    }());
    Figures figures;
    figures.wallSeconds = clock.nsecsElapsed() / 1e9;
    figures.processorSeconds = processorSeconds() - processorBefore;
    figures.longestGapPeriods = longestGapNanoseconds / 1e6 / timerPeriodMilliseconds;
    figures.longestGapRunningPeriods = inLongestGap.runningNanoseconds / 1e6 / timerPeriodMilliseconds;
    figures.longestGapWaitingPeriods = inLongestGap.waitingNanoseconds / 1e6 / timerPeriodMilliseconds;
    ticker.stop();
    if (!succeeded)
        return std::nullopt;
    return figures;
}

void TranscriptionOnABusyMachine(benchmark::State& state)
{
    const QString speech = speechFile();
    if (speech.isEmpty()) {
        state.SkipWithError("the speech could not be made");
        return;
    }
    // The model, served once by a loopback hub into a private cache.
    SteeredModelHome home;
    std::string error;
    if (!home.prepare(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    WhisperModelManager& models = home.models();

    const double processorCount = std::max(1u, std::thread::hardware_concurrency());
    for (auto _ : state) {
        const std::optional<Figures> unloaded = transcribe(models, speech);
        std::optional<Figures> loaded;
        double loadProcessorSeconds = 0;
        {
            BusyLoad load;
            if (!load.start()) {
                state.SkipWithError("the busy load could not be started");
                return;
            }
            const double loadBefore = load.processorSeconds();
            loaded = transcribe(models, speech);
            loadProcessorSeconds = load.processorSeconds() - loadBefore;
        }
        if (!unloaded || !loaded) {
            state.SkipWithError("the transcription failed");
            return;
        }
        state.SetIterationTime(loaded->wallSeconds);
        state.counters["loaded_over_unloaded"] = loaded->wallSeconds / unloaded->wallSeconds;
        state.counters["unloaded_s"] = unloaded->wallSeconds;
        state.counters["loaded_s"] = loaded->wallSeconds;
        state.counters["unloaded_longest_timer_gap_periods"] = unloaded->longestGapPeriods;
        state.counters["loaded_longest_timer_gap_periods"] = loaded->longestGapPeriods;
        state.counters["loaded_longest_gap_running_periods"] = loaded->longestGapRunningPeriods;
        state.counters["loaded_longest_gap_waiting_periods"] = loaded->longestGapWaitingPeriods;
        state.counters["unloaded_processor_share"] = unloaded->processorSeconds / (unloaded->wallSeconds * processorCount);
        state.counters["loaded_processor_share"] = loaded->processorSeconds / (loaded->wallSeconds * processorCount);
        state.counters["loaded_over_unloaded_processor_s"] = loaded->processorSeconds / unloaded->processorSeconds;
        state.counters["loaded_share_against_load"] = loaded->processorSeconds / (loaded->processorSeconds + loadProcessorSeconds);
    }
}

BENCHMARK(TranscriptionOnABusyMachine)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], busyLoadArgument) == 0)
        runBusyLoad();
    // --speech-seconds=N: a shorter (or longer) passage, for a quick look.
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--speech-seconds=", 17) == 0) {
            speechSeconds = std::max(30, std::atoi(argv[i] + 17));
            std::copy(argv + i + 1, argv + argc + 1, argv + i);
            --argc;
            break;
        }
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
