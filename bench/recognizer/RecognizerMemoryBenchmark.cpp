// Peak memory of the speech recognizer against the length of the sound:
//
//   PeakMemory/ThirtyAgainstThreeMinutes   the same spoken passage, repeated to
//                                          3 and to 30 minutes, recognised with a
//                                          random-weight model of the tiny shape;
//                                          counters: the peak resident memory of
//                                          each run (MiB) and their ratio (goal:
//                                          under 1.2, as the WAVE file is read a
//                                          stretch at a time)
//
// The peak is the process's resident high-water mark, reset before each run
// through /proc/self/clear_refs. The decoding options are the application's
// but for 16 sampled tokens per window, no temperature fallback and four
// threads: they shorten the run (random weights decode to the token limit)
// and leave the memory as it is. Needs espeak-ng and ffmpeg.

#include "platform/recognizer/SpeechRecognizer.h"
#include "platform/whisper/Model.h"
#include "platform/whisper/ModelFileWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>

namespace {

using namespace vellumark;

bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Resident memory high-water mark of this process, in MiB.
double peakResidentMebibytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

bool resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

void PeakMemory(benchmark::State& state)
{
    QTemporaryDir folder;
    const QString speech = folder.filePath(QStringLiteral("speech.wav"));
    if (!run(QStringLiteral("espeak-ng"),
             {QStringLiteral("-w"), speech,
              QStringLiteral("Today we look at the second law of thermodynamics. Entropy never decreases in a closed "
                             "system, and that is why heat flows from warm bodies to cold ones.")})) {
        state.SkipWithError("espeak-ng failed");
        return;
    }
    auto lengthened = [&](int seconds) {
        const QString path = folder.filePath(QStringLiteral("speech-%1.wav").arg(seconds));
        const bool made = run(QStringLiteral("ffmpeg"),
                              {QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                               QStringLiteral("-stream_loop"), QStringLiteral("-1"), QStringLiteral("-i"), speech,
                               QStringLiteral("-t"), QString::number(seconds), QStringLiteral("-ar"),
                               QStringLiteral("16000"), QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-c:a"),
                               QStringLiteral("pcm_s16le"), path});
        return made ? path : QString();
    };
    const QString threeMinutes = lengthened(180);
    const QString thirtyMinutes = lengthened(1800);
    const QString modelFile = folder.filePath(QStringLiteral("ggml-tiny.bin"));
    if (threeMinutes.isEmpty() || thirtyMinutes.isEmpty()
        || !whisper::ModelFileWriter::write(modelFile.toStdString(),
                                            whisper::ModelFileWriter::defaultParams(whisper::ModelShape::Tiny))) {
        state.SkipWithError("could not prepare the sound or the model");
        return;
    }
    std::shared_ptr<const whisper::Model> model = whisper::Model::load(modelFile.toStdString());
    const SpeechRecognizer recognizer(QStringLiteral("openai_whisper-tiny"), modelFile, model);

    DecodingOptions options;
    options.sampleLength = 16;
    options.temperatureFallbackCount = 0;
    options.threadCount = 4;
    auto peakOf = [&](const QString& wave) {
        if (!resetPeakResident())
            return 0.0;
        const QList<RecognitionResult> results = QCoro::waitFor(recognizer.transcribe(wave, options));
        benchmark::DoNotOptimize(results);
        return peakResidentMebibytes();
    };
    for (auto _ : state) {
        const double threeMinutePeak = peakOf(threeMinutes);
        const double thirtyMinutePeak = peakOf(thirtyMinutes);
        if (threeMinutePeak <= 0) {
            state.SkipWithError("the peak resident memory cannot be measured here");
            return;
        }
        state.counters["peak_3min_MiB"] = threeMinutePeak;
        state.counters["peak_30min_MiB"] = thirtyMinutePeak;
        state.counters["ratio_30_to_3"] = thirtyMinutePeak / threeMinutePeak;
    }
}
BENCHMARK(PeakMemory)->Name("PeakMemory/ThirtyAgainstThreeMinutes")->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
