// Speed of the export's audio (M4A, AAC) from a one-hour Opus source, next
// to the ffmpeg program making the same file with the same settings in the
// same run. Nothing can be copied: the source is not AAC.

#include "RecordingReporter.h"

#include "platform/media/AudioExporter.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// The rate counter is media seconds times iterations, marked kIsRate so the library divides it by
// the measured time, which is wall time under UseRealTime: two iterations of 3600 s of media
// taking 120 s report 60.
constexpr double mediaSeconds = 3600.0;
const char* const rateCounter = "media_seconds_per_second";
const char* const processorCounter = "processor_seconds";

double processorSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    // Adds user and system time, with the microseconds scaled to seconds: 1 s and 250000 µs of
    // user time plus 500000 µs of system time give 1.75.
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QTemporaryDir& workFolder()
{
    // Function-static, so one folder holds the source and both outputs for every benchmark and is
    // removed at program exit; main checks isValid before anything is written.
    static QTemporaryDir folder;
    return folder;
}

QString sourcePath()
{
    return workFolder().filePath(QStringLiteral("lecture.mkv"));
}

bool runProgram(const QStringList& arguments)
{
    QProcess process;
    // -y lets each iteration overwrite the previous output, and the error log level leaves stderr
    // holding only the message printed on failure.
    process.start(QStringLiteral("ffmpeg"), QStringList{"-y", "-hide_banner", "-loglevel", "error"} + arguments);
    if (!process.waitForFinished(3600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", process.readAllStandardError().constData());
        return false;
    }
    return true;
}

// Stereo 48 kHz Opus: a tone over pink noise, as a recorded talk would sound.
bool makeSource()
{
    const QString seconds = QString::number(mediaSeconds, 'f', 0);
    // Two lavfi inputs are mixed, then pan copies the mixed first channel to both output channels;
    // the duration text is mediaSeconds with no decimals, "3600".
    return runProgram({"-f", "lavfi", "-i", "sine=frequency=220:sample_rate=48000:duration=" + seconds, "-f", "lavfi", "-i",
                       "anoisesrc=color=pink:amplitude=0.05:sample_rate=48000:duration=" + seconds, "-filter_complex",
                       "[0:a][1:a]amix=inputs=2,pan=stereo|c0=c0|c1=c0[a]", "-map", "[a]", "-c:a", "libopus", "-b:a", "64k", sourcePath()});
}

void setRate(benchmark::State& state)
{
    state.counters[rateCounter] = benchmark::Counter(mediaSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void audioExportWithTheMediaLayer(benchmark::State& state)
{
    const QString output = workFolder().filePath(QStringLiteral("ours.m4a"));
    const double processorBefore = processorSeconds(RUSAGE_SELF);
    for (auto _ : state) {
        // A returned failure stops the benchmark with its detail; an empty result means the file
        // was written.
        if (const auto failure = vellumark::AudioExporter::exportM4A(sourcePath(), output, QStringLiteral(".ours.m4a.XXXXXX"))) {
            state.SkipWithError(qPrintable(failure->detail));
            return;
        }
    }
    // Processor seconds of this whole process per iteration, all its threads included.
    state.counters[processorCounter] = (processorSeconds(RUSAGE_SELF) - processorBefore) / double(state.iterations());
    setRate(state);
}

// The same settings: native AAC encoder, source rate, two channels, the
// same bit rate, an MPEG-4 audio file.
void audioExportWithTheFFmpegProgram(benchmark::State& state)
{
    const QString output = workFolder().filePath(QStringLiteral("program.m4a"));
    // The bit rate comes from AudioExporter, so both runs encode at the same value.
    const QString bitRate = QString::number(vellumark::AudioExporter::bitRateForChannels(2));
    // ffmpeg works in a child process, so its cost shows only in RUSAGE_CHILDREN, which counts
    // children that have ended.
    const double processorBefore = processorSeconds(RUSAGE_CHILDREN);
    for (auto _ : state) {
        if (!runProgram({"-i", sourcePath(), "-vn", "-c:a", "aac", "-b:a", bitRate, "-ac", "2", "-ar", "48000", output})) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    state.counters[processorCounter] = (processorSeconds(RUSAGE_CHILDREN) - processorBefore) / double(state.iterations());
    setRate(state);
}

BENCHMARK(audioExportWithTheMediaLayer)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);
BENCHMARK(audioExportWithTheFFmpegProgram)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

// Prints the usual table, then both speeds and the ratio of the times.
class RatioReporter : public vellumark::bench::RecordingReporter
{
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // Ratio of rates equals the inverse ratio of times: 60 and 75 media seconds per second
        // give 1.25.
        const double ours = counter("audioExportWithTheMediaLayer", rateCounter);
        const double program = counter("audioExportWithTheFFmpegProgram", rateCounter);
        std::printf("\nmedia layer:    %.1f s of media per second\n", ours);
        std::printf("ffmpeg program: %.1f s of media per second\n", program);
        // A skipped benchmark leaves a zero rate, so no ratio is printed.
        if (ours > 0)
            std::printf("time ratio (media layer / ffmpeg program): %.2f (goal <= 1.2)\n", program / ours);
        const double oursProcessor = counter("audioExportWithTheMediaLayer", processorCounter);
        const double programProcessor = counter("audioExportWithTheFFmpegProgram", processorCounter);
        if (programProcessor > 0)
            std::printf("processor time ratio (media layer / ffmpeg program): %.2f (%.1f s / %.1f s per hour of media)\n",
                        oursProcessor / programProcessor, oursProcessor, programProcessor);
    }

};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::printf("making a %.0f-second Opus source...\n", mediaSeconds);
    std::fflush(stdout);
    // The source is made once, before any benchmark runs, so its encoding is not timed.
    if (!workFolder().isValid() || !makeSource())
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
