// One lecture through the whole pipeline against its stages run one after
// another, in the same run: a 10-minute video of spoken text over twenty
// text slides, a random-weight model of the base shape whose decoder is
// steered to decode like a trained one (ScriptedDecoderModel), consolidation
// off.
//
// Reported: the pipeline's time over the sum of the stages (audio
// extraction, transcription, screenshot capture, export), over the best the
// branches allow (max(extraction + transcription, capture) + export), and
// the longest gap of a 10 ms timer on the GUI thread during the pipeline, in
// timer periods, beside the same gap during the stages run alone and while
// the program does nothing for a while (what the machine alone gives: a
// virtual machine whose processors the host takes away shows gaps even then).
//
// The video and the model are made on the first run and kept beside the program.

#include "SteeredModelHome.h"

#include "consolidation/ConsolidationService.h"
#include "detail/LecturePipelineServices.h"
#include "detail/PipelineController.h"
#include "detail/PipelineRun.h"
#include "export/ExportManager.h"
#include "library/Lecture.h"
#include "platform/settings/UserDefaults.h"
#include "screenshots/ScreenshotCaptureService.h"
#include "transcription/TranscriptionService.h"
#include "transcription/WhisperModelManager.h"

#include "FixturePrograms.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace vellumark;

using vellumark::bench::runProgram;

namespace {

const QString modelID = SteeredModelHome::modelID();
constexpr int mediaSeconds = 600;
constexpr int timerPeriodMilliseconds = 10;
constexpr int idleSeconds = 10;

QString benchmarkFolder()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("pipeline-benchmark-media"));
}

// Twenty text slides of 30 s, each with words of its own (a title, three
// lines and its number in large type), with speech repeated over all of it.
QString lectureVideo()
{
    const QDir folder(benchmarkFolder());
    const QString video = folder.filePath(QStringLiteral("lecture-10min-slides.mp4"));
    if (QFileInfo::exists(video))
        return video;
    QDir().mkpath(folder.path());
    const QString speech = folder.filePath(QStringLiteral("speech.wav"));
    if (!runProgram(QStringLiteral("espeak-ng"),
                    {"-w", speech, "Welcome back. Today we continue with the second law of thermodynamics, the "
                                   "entropy of a closed system, and why heat flows from hot bodies to cold ones."}))
        return {};
    static const char* const words[] = {
        "entropy", "enthalpy", "pressure", "volume", "temperature", "reservoir", "piston", "cycle", "Carnot",
        "efficiency", "engine", "refrigerator", "isotherm", "adiabat", "gas", "molecule", "collision", "velocity",
        "Boltzmann", "constant", "microstate", "macrostate", "probability", "equilibrium", "fluctuation", "phase",
        "transition", "latent", "heat", "boiling", "melting", "vapour", "Clausius", "inequality", "work", "energy",
        "internal", "conservation", "first", "law", "second", "third", "absolute", "zero", "Kelvin", "Celsius",
        "scale", "thermometer", "calorimeter", "capacity", "specific", "mixture", "solution", "chemical", "potential",
        "Gibbs", "Helmholtz", "free", "Maxwell", "relations", "partial", "derivative", "Legendre", "transform",
        "ensemble", "canonical", "partition", "function", "photon", "radiation", "blackbody", "Planck", "spectrum",
        "Stefan", "diffusion", "conduction", "convection", "insulation", "turbine", "compressor", "throttle",
        "Joule", "Thomson", "expansion", "steam", "condenser", "boiler", "Rankine", "Otto", "Diesel", "Stirling",
        "ideal", "real", "virial", "critical", "point", "triple", "diagram", "lattice", "crystal", "magnet"};
    const QString font = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    auto text = [&font](const QString& line, int size, const QString& placement, const QString& colour) {
        return QStringLiteral("drawtext=fontfile=%1:text='%2':fontsize=%3:%4:fontcolor=%5")
            .arg(font, line)
            .arg(size)
            .arg(placement, colour);
    };
    constexpr int slideCount = mediaSeconds / 30;
    QStringList graph;
    QString inputs;
    for (int slide = 0; slide < slideCount; ++slide) {
        auto word = [slide](int index) { return QString::fromLatin1(words[(slide * 5 + index) % std::size(words)]); };
        graph.append(QStringList{
            QStringLiteral("color=c=white:size=1280x720:rate=25:duration=30"),
            text(QStringLiteral("Part %1, %2 and %3").arg(slide + 1).arg(word(0), word(1)), 64, QStringLiteral("x=80:y=80"),
                 QStringLiteral("black")),
            text(QStringLiteral("- %1 of the %2").arg(word(2), word(3)), 40, QStringLiteral("x=80:y=220"),
                 QStringLiteral("black")),
            text(QStringLiteral("- %1 in practice").arg(word(4)), 40, QStringLiteral("x=80:y=290"), QStringLiteral("black")),
            text(QString::number(slide + 1), 280, QStringLiteral("x=w-tw-60:y=h-th-40"), QStringLiteral("navy")),
        }.join(u',') + QStringLiteral("[s%1]").arg(slide));
        inputs += QStringLiteral("[s%1]").arg(slide);
    }
    graph.append(inputs + QStringLiteral("concat=n=%1:v=1:a=0[v]").arg(slideCount));
    const QString partial = video + QStringLiteral(".part.mp4");
    if (!runProgram(QStringLiteral("ffmpeg"),
                    {"-y", "-hide_banner", "-loglevel", "error", "-stream_loop", "-1", "-i", speech, "-filter_complex",
                     graph.join(u';'), "-map", "[v]", "-map", "0:a", "-t", QString::number(mediaSeconds), "-c:v", "libx264",
                     "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "250", "-c:a", "aac", partial})
        || !QFile::rename(partial, video))
        return {};
    return video;
}

template<typename T>
T finish(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

void finish(QCoro::Task<void> task)
{
    QCoro::waitFor(std::move(task));
}

void PipelineAgainstItsStages(benchmark::State& state)
{
    const QString video = lectureVideo();
    if (video.isEmpty()) {
        state.SkipWithError("the lecture video could not be made");
        return;
    }
    // The model, served once by a loopback hub into a private cache, and
    // loaded once: the pipeline finds it loaded, so the stage does too.
    SteeredModelHome home;
    std::string error;
    if (!home.prepare(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    WhisperModelManager& models = home.models();
    UserDefaults::standard()->setValue(QStringLiteral("consolidationEnabled"), false);

    ConsolidationService consolidation(ConsolidationService::Start::idle);
    ScreenshotCaptureService capture;
    LecturePipelineServices services(models, capture, consolidation);

    // A 10 ms timer on the GUI thread, watched during the stages and then
    // during the pipeline.
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QElapsedTimer sinceTick;
    qint64 idleLongestGapNanoseconds = 0;
    qint64 stagesLongestGapNanoseconds = 0;
    qint64 pipelineLongestGapNanoseconds = 0;
    qint64* longestGapNanoseconds = &idleLongestGapNanoseconds;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        *longestGapNanoseconds = std::max(*longestGapNanoseconds, sinceTick.nsecsElapsed());
        sinceTick.restart();
    });

    for (auto _ : state) {
        // Nothing but the timer, for as long as a short stage.
        sinceTick.start();
        ticker.start(timerPeriodMilliseconds);
        {
            QEventLoop idle;
            QTimer::singleShot(idleSeconds * 1000, &idle, &QEventLoop::quit);
            idle.exec();
        }

        // The stages one after another.
        longestGapNanoseconds = &stagesLongestGapNanoseconds;
        sinceTick.restart();
        QElapsedTimer clock;
        QTemporaryDir scratch;
        clock.start();
        finish(services.extractAudio(video, scratch.filePath(QStringLiteral("audio.m4a")), {}));
        const double extractionSeconds = clock.nsecsElapsed() / 1e9;
        clock.restart();
        PipelineServices::TranscriptionCallbacks quiet{[](const QString&) {}, [](const QString&) {}, [](double) {},
                                                       [](double) {}};
        const QList<TranscriptSegment> segments = finish(services.transcribe(video, modelID, quiet, {}));
        const double transcriptionSeconds = clock.nsecsElapsed() / 1e9;
        clock.restart();
        PipelineServices::CaptureOptions options;
        const QList<CapturedScreenshot> screenshots = finish(services.captureScreenshots(video, options, [](const QString&, double) {}, {}));
        const double captureSeconds = clock.nsecsElapsed() / 1e9;
        Lecture alone(QStringLiteral("Stages alone"), video, std::nullopt);
        PipelineServices::ExportRequest request;
        request.lecture = &alone;
        request.segments = segments;
        request.screenshots = screenshots;
        request.audioPath = scratch.filePath(QStringLiteral("audio.m4a"));
        clock.restart();
        finish(services.exportLecture(request, [](const QString&, double) {}, {}));
        const double exportSeconds = clock.nsecsElapsed() / 1e9;

        // The pipeline.
        Lecture lecture(QStringLiteral("Pipeline"), video, std::nullopt);
        lecture.setDesiredModelID(modelID);
        PipelineController pipeline(services);
        longestGapNanoseconds = &pipelineLongestGapNanoseconds;
        clock.restart();
        sinceTick.restart();
        // The event loop waits as the application's does, without spinning.
        QEventLoop untilFinished;
        QObject::connect(&pipeline, &PipelineController::runFinished, &untilFinished, [&](const QUuid& lectureID) {
            if (lectureID == lecture.id())
                untilFinished.quit();
        });
        pipeline.startPipeline(lecture);
        if (pipeline.isActive(lecture.id()))
            untilFinished.exec();
        const double pipelineSeconds = clock.nsecsElapsed() / 1e9;
        ticker.stop();
        if (lecture.statusRaw() != QLatin1String("complete")) {
            state.SkipWithError("the pipeline did not complete");
            return;
        }

        const double sum = extractionSeconds + transcriptionSeconds + captureSeconds + exportSeconds;
        const double bestOverlap = std::max(extractionSeconds + transcriptionSeconds, captureSeconds) + exportSeconds;
        state.SetIterationTime(pipelineSeconds);
        state.counters["extraction_s"] = extractionSeconds;
        state.counters["transcription_s"] = transcriptionSeconds;
        state.counters["capture_s"] = captureSeconds;
        state.counters["export_s"] = exportSeconds;
        state.counters["pipeline_s"] = pipelineSeconds;
        state.counters["pipeline_over_sum"] = pipelineSeconds / sum;
        state.counters["pipeline_over_best_overlap"] = pipelineSeconds / bestOverlap;
        state.counters["longest_timer_gap_periods"] = pipelineLongestGapNanoseconds / 1e6 / timerPeriodMilliseconds;
        state.counters["stages_longest_timer_gap_periods"] = stagesLongestGapNanoseconds / 1e6 / timerPeriodMilliseconds;
        state.counters["idle_longest_timer_gap_periods"] = idleLongestGapNanoseconds / 1e6 / timerPeriodMilliseconds;
    }
}

BENCHMARK(PipelineAgainstItsStages)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
