// Speed of a screenshot capture run on a 10-minute 1080p H.264 slide video
// (slides with a moving pointer, a keyframe every 24 s), next to the ffmpeg
// program decoding the same file ("-an -f null -") in the same run. Also the
// two costs that decide the run on few cores: text detection of one sample,
// and the decoding of the video between two samples, each on one thread;
// and, as the baseline of the detection, reading every line of a sample,
// also on pictures without text.
//
// The video is made on the first run and kept beside the program.

#include "DrawnPictures.h"

#include "platform/media/VideoFrameReader.h"
#include "platform/ocr/TextRecognizer.h"
#include "screenshots/ScreenshotCaptureService.h"

#include "FixturePrograms.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <string>

using vellumark::bench::runProgram;

namespace {

// Twenty slides of 30 s each make the 600-second video; mediaSeconds is a double so that it prints
// with %.0f and fills the duration of the pointer's colour source.
constexpr int slideCount = 20;
constexpr int secondsPerSlide = 30;
constexpr int framesPerSecond = 25;
constexpr double mediaSeconds = slideCount * secondsPerSlide;
// Decoding on one thread is measured over this stretch of the video.
constexpr double singleThreadSeconds = 30;

// A function-local static shared by every benchmark. It stays empty until makeSlideVideo sets it,
// so main must call that first.
QString& mediaPath()
{
    static QString path;
    return path;
}

// Draws one 1920×1080 slide: a dark title band, four bullet lines of four hyphenated word pairs
// each, and a coloured box. For numbers 0 to 19 the title letter runs from A to T, and the box's
// red and blue stay inside 0 to 255 (90 to 223 and 200 down to 105).
QImage drawSlide(int number)
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    image.fill(QColor(248, 248, 244));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.fillRect(0, 0, 1920, 140, QColor(30, 60, 110));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(72);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(100, 100, QStringLiteral("Lecture part %1: topic %2").arg(number + 1).arg(QChar(u'A' + number)));
    font.setBold(false);
    font.setPixelSize(46);
    painter.setFont(font);
    painter.setPen(QColor(25, 25, 35));
    // Every slide has words of its own, as a real lecture's slides do.
    static const char* const vocabulary[] = {
        "energy", "matrix", "protein", "network", "theorem", "velocity", "enzyme", "gradient", "lattice", "market", "circuit", "genome",
        "tensor", "orbit", "catalyst", "syntax", "inflation", "neuron", "membrane", "polymer", "entropy", "vector", "quantum", "isotope",
        "climate", "ecology", "sequence", "integral", "function", "pressure", "voltage", "magnet", "crystal", "algebra", "language", "history",
        "culture", "archive", "compiler", "database", "protocol", "glacier", "volcano", "harbour", "empire", "treaty", "sonnet", "fresco",
        "melody", "rhythm", "harvest", "mineral", "fossil", "galaxy", "comet", "nebula", "photon", "plasma", "reactor", "turbine"};
    constexpr int vocabularySize = int(std::size(vocabulary));
    int y = 300;
    for (int line = 0; line < 4; ++line) {
        QStringList words;
        for (int word = 0; word < 4; ++word) {
            // Pairs of words, so that no two slides share many of them.
            const int first = (number * 3 + line * 17 + word * 29) % vocabularySize;
            const int second = (number * 7 + line * 5 + word * 13 + 1) % vocabularySize;
            words.append(QString::fromLatin1(vocabulary[first]) + QLatin1Char('-') + QString::fromLatin1(vocabulary[second]));
        }
        painter.drawText(140, y, QStringLiteral("\u2022 ") + words.join(QLatin1Char(' ')));
        y += 120;
    }
    // The box sits at one of four heights, 300, 360, 420 or 480, by number modulo 4.
    painter.fillRect(1300, 300 + (number % 4) * 60, 480, 360, QColor(90 + number * 7, 140, 200 - number * 5));
    return image;
}

// Sets mediaPath before the existence check, so a video kept from an earlier run is still found.
// Otherwise it saves each slide as a PNG and passes each one to ffmpeg as a looped still input
// lasting secondsPerSlide. False if a PNG cannot be saved, ffmpeg fails, or the rename fails.
bool makeSlideVideo(const QString& folder)
{
    mediaPath() = folder + QStringLiteral("/slides-1080p.mp4");
    if (QFileInfo::exists(mediaPath()))
        return true;
    std::printf("making a %.0f-second 1080p slide video (once)...\n", mediaSeconds);
    std::fflush(stdout);
    QStringList arguments{QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error")};
    QString chain;
    for (int number = 0; number < slideCount; ++number) {
        const QString still = folder + QStringLiteral("/slide%1.png").arg(number);
        if (!drawSlide(number).save(still))
            return false;
        arguments << QStringLiteral("-loop") << QStringLiteral("1") << QStringLiteral("-framerate") << QString::number(framesPerSecond)
                  << QStringLiteral("-t") << QString::number(secondsPerSlide) << QStringLiteral("-i") << still;
        // Collects the labels [0:v] to [19:v] that the concat filter joins in order.
        chain += QStringLiteral("[%1:v]").arg(number);
    }
    // The red 28×28 square is the input after the slides, so its index equals slideCount. That is
    // why the same %1 names both the concat count and the overlay's second stream.
    arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
              << QStringLiteral("color=c=red:s=28x28:r=%1:d=%2").arg(framesPerSecond).arg(mediaSeconds);
    // The square moves along two sine paths, x between 240 and 1640 and y between 140 and 900.
    // shortest=1 ends the output with the shorter stream, and yuv420p is the pixel format the
    // H.264 output is encoded in.
    chain += QStringLiteral("concat=n=%1:v=1:a=0[slides];[slides][%1:v]overlay=x='940+700*sin(t/3)':y='520+380*sin(t/4.1)':shortest=1,format=yuv420p[v]")
                 .arg(slideCount);
    // -g 600 (24 × 25 frames) puts a keyframe every 24 s. ffmpeg writes to a .part.mp4 file that
    // is renamed only after success, so a run cut short leaves nothing at mediaPath and the next
    // run makes the video again. The timeout is one hour.
    arguments << QStringLiteral("-filter_complex") << chain << QStringLiteral("-map") << QStringLiteral("[v]") << QStringLiteral("-c:v")
              << QStringLiteral("libx264") << QStringLiteral("-preset") << QStringLiteral("veryfast") << QStringLiteral("-g")
              << QString::number(24 * framesPerSecond) << QStringLiteral("-threads") << QStringLiteral("4") << mediaPath() + QStringLiteral(".part.mp4");
    if (!runProgram(QStringLiteral("ffmpeg"), arguments, 3'600'000))
        return false;
    return QFile::rename(mediaPath() + QStringLiteral(".part.mp4"), mediaPath());
}

// Written by the benchmarks and by RatioReporter::ReportRuns, then read by Finalize. A benchmark
// that did not run leaves its fields at zero, and Finalize's checks skip any ratio whose divisor
// is zero.
struct Figures
{
    double captureSeconds = 0;
    double scanSeconds = 0;
    double frameSeconds = 0;
    int screenshots = 0;
    double ffmpegSeconds = 0;
    double detectionSecondsPerSample = 0;
    double everyLineSecondsPerSample = 0;
    double detectionSecondsPerPicture = 0;
    double everyLineSecondsPerPicture = 0;
    double singleThreadDecodingPerSample = 0;
};

Figures& figures()
{
    static Figures values;
    return values;
}

// The scan is taken to end at the latest progress text that begins "Capturing " but not "Capturing
// screenshots". Each such message overwrites scanEnd. If none arrives, scanEnd stays 0 and the
// whole run counts as the frame phase. QCoro::waitFor blocks until the task finishes, so the clock
// covers the full run.
void captureWithTheService(benchmark::State& state)
{
    const vellumark::ScreenshotCaptureService service;
    for (auto _ : state) {
        QElapsedTimer clock;
        double scanEnd = 0;
        clock.start();
        QCoro::Task<QList<vellumark::CapturedScreenshot>> run =
            service.captureScreenshots(mediaPath(), 20, [&](const QString& text, double) {
                if (text.startsWith(QStringLiteral("Capturing ")) && !text.startsWith(QStringLiteral("Capturing screenshots")))
                    scanEnd = clock.nsecsElapsed() / 1e9;
            }, 30, 0.2);
        const QList<vellumark::CapturedScreenshot> shots = QCoro::waitFor(std::move(run));
        const double total = clock.nsecsElapsed() / 1e9;
        state.SetIterationTime(total);
        figures().captureSeconds = total;
        figures().scanSeconds = scanEnd;
        figures().frameSeconds = total - scanEnd;
        figures().screenshots = int(shots.size());
    }
}

// Times the whole ffmpeg process, start-up included. On failure the benchmark is skipped and
// ffmpegSeconds stays 0, so Finalize prints no capture/ffmpeg ratio.
void decodingWithTheFFmpegProgram(benchmark::State& state)
{
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        if (!runProgram(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"),
                                                   mediaPath(), QStringLiteral("-an"), QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
                        3'600'000)) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        const double seconds = clock.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        figures().ffmpegSeconds = seconds;
    }
}

// With argument 1 the sample's lines are recognised first and isTextSlide judges those lines; with
// 0, isTextSlide is given the image itself. The samples are used in turn by index modulo their
// count, so the list must not be empty.
void detectText(benchmark::State& state, const QList<QImage>& samples)
{
    // The thread's engine is made before the clock runs.
    vellumark::TextRecognizer::recognizeLines(samples.front());
    qsizetype next = 0;
    const bool everyLine = state.range(0) == 1;
    for (auto _ : state) {
        const QImage& sample = samples[next];
        if (everyLine)
            benchmark::DoNotOptimize(vellumark::ScreenshotCaptureService::isTextSlide(vellumark::TextRecognizer::recognizeLines(sample)));
        else
            benchmark::DoNotOptimize(vellumark::ScreenshotCaptureService::isTextSlide(sample));
        next = (next + 1) % samples.size();
    }
}

// The times 15, 95, 200 and 333 s fall on slides 0, 3, 6 and 11 (30 s per slide), so the four
// samples carry different text. Each is taken at 640×360.
void textDetectionOfOneSample(benchmark::State& state)
{
    vellumark::MediaResult<vellumark::VideoFrameReader> reader = vellumark::VideoFrameReader::open(mediaPath());
    if (!reader) {
        state.SkipWithError("cannot read the video");
        return;
    }
    QList<QImage> samples;
    for (double time : {15.0, 95.0, 200.0, 333.0})
        samples.append(reader.value().frameNear(time, {0.5, 0.5}, QSize(640, 360)).value().image);
    detectText(state, samples);
}

// Four drawn photographs, seeds 1 to 4, at the same 640×360 size as the video samples, as pictures
// without text.
void textDetectionOfAPicture(benchmark::State& state)
{
    QList<QImage> pictures;
    for (int seed = 1; seed <= 4; ++seed)
        pictures.append(vellumark::test::DrawnPictures::photograph(QSize(640, 360), seed));
    detectText(state, pictures);
}

// -t before -i limits decoding to the first 30 s, and -threads 1 keeps it on one thread. At two
// samples a second that stretch holds 60 samples: for example, 3 s of wall time gives 3 / 60 = 50
// ms per sample.
void singleThreadDecodingBetweenTwoSamples(benchmark::State& state)
{
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        if (!runProgram(QStringLiteral("ffmpeg"),
                        {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-threads"), QStringLiteral("1"),
                         QStringLiteral("-t"), QString::number(singleThreadSeconds), QStringLiteral("-i"), mediaPath(), QStringLiteral("-an"),
                         QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
                        3'600'000)) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        // Two samples a second.
        const double perSample = clock.nsecsElapsed() / 1e9 / (singleThreadSeconds * 2);
        state.SetIterationTime(perSample);
        figures().singleThreadDecodingPerSample = perSample;
    }
}

// Argument 0: the scan's text detection; 1: every line read, as before.
BENCHMARK(textDetectionOfOneSample)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
// With real time and a minimum time, the library picks the iteration count. Argument 0 or 1
// selects the variant, as for the video samples.
BENCHMARK(textDetectionOfAPicture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
// Three iterations; the figure keeps the last one's time per sample.
BENCHMARK(singleThreadDecodingBetweenTwoSamples)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
// The pair whose ratio counts, one right after the other.
BENCHMARK(decodingWithTheFFmpegProgram)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
// One iteration of the capture run, registered directly after ffmpeg so that the pair runs under
// the same conditions.
BENCHMARK(captureWithTheService)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

// Prints the usual table, then the ratio, the share of each phase and the
// detection time per sample against the decoding between two samples.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // real_accumulated_time divided by the iteration count gives seconds per detection. Aggregate
    // rows and rows with no iterations are skipped, which also avoids dividing by zero.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0)
                continue;
            const double perSample = run.real_accumulated_time / double(run.iterations);
            // The argument string of the Arg(1) registration marks the every-line variant. Any
            // other value, here only "0", stores the detection figure.
            const bool everyLine = run.run_name.args == "1";
            if (run.run_name.function_name == "textDetectionOfOneSample")
                (everyLine ? figures().everyLineSecondsPerSample : figures().detectionSecondsPerSample) = perSample;
            else if (run.run_name.function_name == "textDetectionOfAPicture")
                (everyLine ? figures().everyLineSecondsPerPicture : figures().detectionSecondsPerPicture) = perSample;
        }
    }

    // Runs after the last benchmark, so every figure is final. Each ratio is printed only when its
    // divisor is non-zero.
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const Figures& values = figures();
        std::printf("\nffmpeg -an -f null:  %.2f s\n", values.ffmpegSeconds);
        std::printf("capture run:         %.2f s (%d screenshots)\n", values.captureSeconds, values.screenshots);
        if (values.ffmpegSeconds > 0)
            std::printf("ratio (capture / ffmpeg): %.2f\n", values.captureSeconds / values.ffmpegSeconds);
        if (values.captureSeconds > 0)
            std::printf("phase 1 (scan): %.0f %%, phase 2 (frames): %.0f %%\n", 100 * values.scanSeconds / values.captureSeconds,
                        100 * values.frameSeconds / values.captureSeconds);
        std::printf("text detection per sample (one thread): %.1f ms\n", 1000 * values.detectionSecondsPerSample);
        std::printf("every line read per sample (one thread): %.1f ms\n", 1000 * values.everyLineSecondsPerSample);
        std::printf("decoding between two samples (one thread): %.1f ms\n", 1000 * values.singleThreadDecodingPerSample);
        if (values.singleThreadDecodingPerSample > 0)
            std::printf("ratio (detection / decoding between two samples): %.2f\n",
                        values.detectionSecondsPerSample / values.singleThreadDecodingPerSample);
        if (values.everyLineSecondsPerSample > 0)
            std::printf("ratio (detection / every line read): %.2f\n", values.detectionSecondsPerSample / values.everyLineSecondsPerSample);
        if (values.everyLineSecondsPerPicture > 0)
            std::printf("picture without text: detection %.1f ms, every line read %.1f ms, ratio %.2f\n", 1000 * values.detectionSecondsPerPicture,
                        1000 * values.everyLineSecondsPerPicture, values.detectionSecondsPerPicture / values.everyLineSecondsPerPicture);
        // The thread count lets the figures be read against the cores the run had.
        std::printf("threads: %d\n", QThread::idealThreadCount());
    }
};

} // namespace

// The offscreen platform is set before QGuiApplication is created, so QPainter can draw text
// without a display. The video is made before any benchmark runs, and main returns 1 if the folder
// or the video cannot be made.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/capture-data");
    if (!QDir().mkpath(folder) || !makeSlideVideo(folder))
        return 1;
    // The reporter collects the detection figures from ReportRuns and prints the summary in
    // Finalize.
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
