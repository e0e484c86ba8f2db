// Speed of the audio extraction (seconds of media per second of wall-clock
// time) on a 10-minute lecture-like video made at start-up, next to the
// ffmpeg program doing the same conversion in the same run.

#include "FixturePrograms.h"
#include "RecordingReporter.h"

#include "transcription/AudioExtractor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

using vellumark::bench::runProgram;

namespace {

// Ten minutes. It sets both the generated video's length and the amount of media credited to each
// iteration.
constexpr double mediaSeconds = 600.0;
// One name shared by `setRate` and the reporter, so the reporter finds the counter that was
// written.
const char* const rateCounter = "media_seconds_per_second";

// A static temporary folder, created on the first call and removed when the program exits. Both
// the video and ffmpeg's output live in it.
QTemporaryDir& workFolder()
{
    static QTemporaryDir folder;
    return folder;
}

// This is empty until `makeLectureVideo` fills it, and both benchmarks read it afterwards.
QString& mediaPath()
{
    static QString path;
    return path;
}

// H.264 picture and stereo 44.1 kHz AAC sound (a tone over noise), as a
// screen recording of a lecture would have.
bool makeLectureVideo()
{
    mediaPath() = workFolder().filePath(QStringLiteral("lecture.mp4"));
    // With no decimals the number becomes "600", the form the filter arguments take.
    const QString seconds = QString::number(mediaSeconds, 'f', 0);
    // The tone and the pink noise are mixed, then channel 0 is copied to both sides, giving a
    // stereo track. The picture uses the fastest x264 preset to keep start-up short.
    return runProgram(QStringLiteral("ffmpeg"),
                      {QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                       QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc2=size=640x360:rate=25:duration=") + seconds,
                       QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("sine=frequency=220:sample_rate=44100:duration=") + seconds,
                       QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("anoisesrc=color=pink:amplitude=0.05:sample_rate=44100:duration=") + seconds,
                       QStringLiteral("-filter_complex"), QStringLiteral("[1:a][2:a]amix=inputs=2,pan=stereo|c0=c0|c1=c0[a]"),
                       QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"), QStringLiteral("[a]"),
                       QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                       QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("128k"), mediaPath()},
                      600000);
}

void setRate(benchmark::State& state)
{
    // `kIsRate` divides by the elapsed time. Five iterations of 600 s that take 20 s in total give
    // 150 s of media per second.
    state.counters[rateCounter] = benchmark::Counter(mediaSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void extractionWithTheMediaLayer(benchmark::State& state)
{
    for (auto _ : state) {
        vellumark::AudioExtractionResult result = vellumark::AudioExtractor::extract(mediaPath());
        if (!result.succeeded()) {
            // The run stops at the first failure, and `setRate` is not reached, so no rate is
            // reported.
            state.SkipWithError(qPrintable(result.error().detail()));
            return;
        }
        benchmark::DoNotOptimize(result.audio().durationSeconds());
    }
    setRate(state);
}

void extractionWithTheFFmpegProgram(benchmark::State& state)
{
    // `-y` overwrites this same file on every iteration.
    const QString output = workFolder().filePath(QStringLiteral("ffmpeg.wav"));
    for (auto _ : state) {
        // The output is mono, 16 kHz, 16-bit PCM; only a failed run counts as a failure.
        if (!runProgram(QStringLiteral("ffmpeg"),
                        {QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                         QStringLiteral("-i"), mediaPath(), QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("16000"),
                         QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), output},
                        600000)) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    setRate(state);
}

// Both use wall time and five iterations, so the two rates are taken the same way.
BENCHMARK(extractionWithTheMediaLayer)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(5);
BENCHMARK(extractionWithTheFFmpegProgram)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(5);

// Prints the usual table, then both speeds and their ratio.
class RatioReporter : public vellumark::bench::RecordingReporter
{
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // A benchmark that did not run reads as 0 here.
        const double ours = counter("extractionWithTheMediaLayer", rateCounter);
        const double program = counter("extractionWithTheFFmpegProgram", rateCounter);
        std::printf("\nmedia layer:    %.1f s of media per second\n", ours);
        std::printf("ffmpeg program: %.1f s of media per second\n", program);
        // The ratio is printed only when ffmpeg has a positive rate, which avoids dividing by
        // zero.
        if (program > 0)
            std::printf("ratio (media layer / ffmpeg program): %.2f\n", ours / program);
    }

};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::printf("making a %.0f-second video...\n", mediaSeconds);
    // The flush makes the message appear before the long video generation starts.
    std::fflush(stdout);
    // The program exits with 1 when the temporary folder could not be made or ffmpeg failed,
    // before any benchmark runs.
    if (!workFolder().isValid() || !makeLectureVideo())
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
