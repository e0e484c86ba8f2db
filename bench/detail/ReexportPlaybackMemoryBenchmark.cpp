// Peak memory of a Re-export's page step while the lecture's 1080p video
// plays in the detail view, against the same step with the video paused, in
// the same run. Frames that a media backend hands over on a thread of its own
// must not pile up while the window's thread is busy with the export.
//
// Each variant runs in a child process of its own (this program again with
// `--reexport-child=paused|playing`), so that its peak resident size (the
// kernel's VmHWM, reset once the view shows the player) is its own; the
// children run for each media backend (QT_MEDIA_BACKEND). During the export
// the window's thread is also kept busy as a slow software renderer on a
// loaded machine keeps it: 4 s of every 5 s, in both variants alike (so the
// export takes some seconds whatever the machine).
//
// Reported, per backend (gstreamer_…, ffmpeg_…):
//   paused_peak_MB, playing_peak_MB   peak resident size during the export
//   playing_minus_paused_MB           what playing adds (bound: 300)
//   playing_over_paused_time          export wall time playing ÷ paused (bound: 2)
// `--screenshots=N` exports N screenshots (68 unless given); the video (40 s,
// 1920 × 1080, 30 frames a second) is made once with ffmpeg and kept beside
// the program.

#include "FakePipelineServices.h"
#include "FixturePrograms.h"

#include "detail/LectureDetailView.h"
#include "detail/PipelineController.h"
#include "export/ExportManager.h"
#include "library/Lecture.h"
#include "library/LectureLiveStates.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

using namespace vellumark;

namespace {

int screenshotCount = 68;

QString videoPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("reexport-bench-1080p.mp4"));
}

bool ensureVideo()
{
    return !bench::testPatternVideo(QFileInfo(videoPath()).fileName(), QStringLiteral("1920x1080"), 40, 30).isEmpty();
}

qint64 statusKilobytes(const char* key)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Starts the peak resident size afresh from the current one.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

QList<CapturedScreenshot> screenshots()
{
    QList<CapturedScreenshot> list;
    for (int index = 0; index < screenshotCount; ++index) {
        QImage image(1920, 1080, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((index * 37) % 360, 60, 240));
        QPainter painter(&image);
        QFont font = painter.font();
        font.setPixelSize(64);
        painter.setFont(font);
        painter.drawText(QRect(120, 120, 1680, 840), Qt::AlignLeft | Qt::TextWordWrap,
                         QStringLiteral("Slide %1\nEntropy, heat and work in a closed system").arg(index + 1));
        painter.end();
        list.append(CapturedScreenshot{QUuid::createUuid(), image, image, index * 30.0 + 5});
    }
    return list;
}

QList<TranscriptSegment> segments()
{
    QList<TranscriptSegment> list;
    for (int index = 0; index < screenshotCount * 6; ++index) {
        TranscriptSegment segment;
        segment.id = QUuid::createUuid();
        segment.text = QStringLiteral("The lecturer explains part %1 of the argument in plain words.").arg(index);
        segment.startTime = index * 5.0;
        segment.endTime = index * 5.0 + 4.5;
        list.append(segment);
    }
    return list;
}

template<typename Condition>
bool waitUntil(Condition condition, int timeoutMilliseconds = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMilliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// One variant: prints "peak_kb=<n> seconds=<s>" and returns the exit code.
int runChild(bool playing)
{
    test::FakePipelineServices services;
    PipelineController pipeline(services);
    LectureDetailView view(pipeline, services);
    view.resize(960, 900);
    view.show();
    Lecture lecture(QStringLiteral("Thermodynamics"), videoPath(), std::nullopt);
    pipeline.states().show(lecture.id());
    view.setLecture(&lecture);
    QMediaPlayer* player = nullptr;
    if (!waitUntil([&] {
            player = view.findChild<QMediaPlayer*>();
            return player && player->isSeekable();
        })) {
        std::fprintf(stderr, "no player\n");
        return 2;
    }
    auto* area = view.findChild<QWidget*>(QStringLiteral("playerArea"));
    if (playing) {
        QTest::mouseClick(area, Qt::LeftButton);
        if (!waitUntil([&] { return player->position() > 1000; })) {
            std::fprintf(stderr, "the video does not play\n");
            return 2;
        }
    }
    const QList<CapturedScreenshot> shots = screenshots();
    const QList<TranscriptSegment> transcript = segments();

    // The window's thread, busy as with a slow renderer: 4 s of every 5 s.
    bool exporting = true;
    std::function<void()> work = [&] {
        if (!exporting)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(4000));
        QTimer::singleShot(1000, work);
    };

    resetPeak();
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(0, work);
    bool failed = false;
    try {
        QCoro::waitFor(ExportManager::exportLecture(lecture, transcript, shots, std::nullopt, std::nullopt,
                                                    std::nullopt, [](const QString&, double) {}));
    } catch (...) {
        failed = true;
    }
    exporting = false;
    const double seconds = clock.elapsed() / 1000.0;
    const qint64 peak = statusKilobytes("VmHWM:");
    if (playing && player->playbackState() != QMediaPlayer::PlayingState && player->position() < 1000)
        std::fprintf(stderr, "the video stopped\n");
    std::printf("peak_kb=%lld seconds=%.3f\n", peak, seconds);
    std::fflush(stdout);
    return failed ? 3 : 0;
}

struct ChildResult
{
    double peakMegabytes = 0;
    double seconds = 0;
    bool ok = false;
};

ChildResult runVariant(const char* backend, const char* variant, const QString& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_MEDIA_BACKEND"), QString::fromLatin1(backend));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--reexport-child=") + QString::fromLatin1(variant),
                 QStringLiteral("--screenshots=%1").arg(screenshotCount)});
    ChildResult result;
    if (!child.waitForFinished(600000))
        return result;
    const QByteArray output = child.readAllStandardOutput();
    for (const QByteArray& field : output.trimmed().split(' ')) {
        if (field.startsWith("peak_kb="))
            result.peakMegabytes = field.mid(8).toDouble() / 1024.0;
        else if (field.startsWith("seconds="))
            result.seconds = field.mid(8).toDouble();
    }
    result.ok = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 && result.seconds > 0;
    if (!result.ok)
        std::fprintf(stderr, "%s %s: %s\n", backend, variant, child.readAllStandardError().right(2000).constData());
    return result;
}

void ReexportBesidePlayback(benchmark::State& state)
{
    if (!ensureVideo()) {
        state.SkipWithError("ffmpeg could not make the video");
        return;
    }
    for (auto _ : state) {
        for (const char* backend : {"gstreamer", "ffmpeg"}) {
            QTemporaryDir home;
            const ChildResult paused = runVariant(backend, "paused", home.path());
            const ChildResult playing = runVariant(backend, "playing", home.path());
            if (!paused.ok || !playing.ok) {
                state.SkipWithError("a variant failed");
                return;
            }
            const std::string prefix = std::string(backend) + "_";
            state.counters[prefix + "paused_peak_MB"] = paused.peakMegabytes;
            state.counters[prefix + "playing_peak_MB"] = playing.peakMegabytes;
            state.counters[prefix + "playing_minus_paused_MB"] = playing.peakMegabytes - paused.peakMegabytes;
            state.counters[prefix + "playing_over_paused_time"] = playing.seconds / paused.seconds;
            state.counters[prefix + "paused_s"] = paused.seconds;
            state.counters[prefix + "playing_s"] = playing.seconds;
        }
    }
}
BENCHMARK(ReexportBesidePlayback)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    QString childVariant;
    std::vector<char*> arguments;
    for (int index = 0; index < argc; ++index) {
        const QString argument = QString::fromLocal8Bit(argv[index]);
        if (argument.startsWith(QLatin1String("--reexport-child=")))
            childVariant = argument.section(QLatin1Char('='), 1);
        else if (argument.startsWith(QLatin1String("--screenshots=")))
            screenshotCount = std::max(1, argument.section(QLatin1Char('='), 1).toInt());
        else
            arguments.push_back(argv[index]);
    }
    int count = int(arguments.size());
    if (!childVariant.isEmpty()) {
        QApplication application(count, arguments.data());
        return runChild(childVariant == QLatin1String("playing"));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(count, arguments.data());
    benchmark::Initialize(&count, arguments.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
