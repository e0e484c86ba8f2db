#include "MediaFixtures.h"

#include <QFile>
#include <QProcess>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace vellumark::test {

namespace {
bool runProgram(const QString& program, const QStringList& arguments, const QString& standardOutputPath = QString())
{
    QProcess process;
    if (!standardOutputPath.isEmpty())
        process.setStandardOutputFile(standardOutputPath);
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << arguments.join(QLatin1Char(' ')).toStdString() << "\n"
                      << process.readAllStandardError().toStdString();
        return false;
    }
    return true;
}
} // namespace

bool MediaFixtures::runFFmpeg(const QStringList& arguments, const QString& standardOutputPath)
{
    return runProgram(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error")} + arguments,
                      standardOutputPath);
}

bool MediaFixtures::speak(const QString& text, const QString& wavePath)
{
    return runProgram(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wavePath, text});
}

bool MediaFixtures::makeSpokenSlideVideo(const QString& text, const QString& videoPath)
{
    const QString speech = videoPath + QStringLiteral(".speech.wav");
    if (!speak(text, speech))
        return false;
    QStringList arguments;
    for (const char* slide : {"smptebars", "rgbtestsrc", "pal75bars", "yuvtestsrc"})
        arguments << "-f" << "lavfi" << "-i" << QStringLiteral("%1=size=320x180:rate=10:duration=5").arg(slide);
    arguments << "-stream_loop" << "-1" << "-i" << speech << "-filter_complex"
              << "[0:v][1:v][2:v][3:v]concat=n=4:v=1:a=0[v]" << "-map" << "[v]" << "-map" << "4:a" << "-t" << "20"
              << "-c:v" << "libx264" << "-pix_fmt" << "yuv420p" << "-c:a" << "aac" << videoPath;
    return runFFmpeg(arguments);
}

QStringList MediaFixtures::toneInput(int frequencyHertz, double seconds, int sampleRateHertz)
{
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("sine=frequency=%1:duration=%2:sample_rate=%3").arg(frequencyHertz).arg(seconds, 0, 'f', 3).arg(sampleRateHertz)};
}

MediaFixtures::WaveFile MediaFixtures::readWave(const QString& path)
{
    WaveFile wave;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        wave.failure = QStringLiteral("cannot open");
        return wave;
    }
    const QByteArray bytes = file.readAll();
    wave.fileSize = bytes.size();
    if (bytes.size() < 44 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") {
        wave.failure = QStringLiteral("not a RIFF WAVE file");
        return wave;
    }
    wave.riffSize = qFromLittleEndian<quint32>(bytes.constData() + 4);
    qsizetype position = 12;
    bool haveFormat = false;
    while (position + 8 <= bytes.size()) {
        const QByteArray chunkName = bytes.mid(position, 4);
        const quint32 chunkSize = qFromLittleEndian<quint32>(bytes.constData() + position + 4);
        const char* body = bytes.constData() + position + 8;
        if (chunkName == "fmt ") {
            wave.formatTag = qFromLittleEndian<quint16>(body);
            wave.channelCount = qFromLittleEndian<quint16>(body + 2);
            wave.sampleRateHertz = int(qFromLittleEndian<quint32>(body + 4));
            wave.bitsPerSample = qFromLittleEndian<quint16>(body + 14);
            haveFormat = true;
        } else if (chunkName == "data") {
            wave.dataByteCount = chunkSize;
            const qsizetype available = std::min<qsizetype>(chunkSize, bytes.size() - position - 8);
            wave.samples.resize(size_t(available / 2));
            for (size_t index = 0; index < wave.samples.size(); ++index)
                wave.samples[index] = qFromLittleEndian<qint16>(body + 2 * index) / 32768.0f;
            wave.valid = haveFormat;
            if (!haveFormat)
                wave.failure = QStringLiteral("data before fmt");
            return wave;
        }
        position += 8 + chunkSize + (chunkSize & 1);
    }
    wave.failure = QStringLiteral("no data chunk");
    return wave;
}

double MediaFixtures::toneAmplitude(const float* samples, size_t count, double frequencyHertz, int sampleRateHertz)
{
    if (count == 0)
        return 0;
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * frequencyHertz / sampleRateHertz);
    double previous = 0;
    double beforePrevious = 0;
    for (size_t index = 0; index < count; ++index) {
        const double current = samples[index] + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    const double power = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    return 2.0 * std::sqrt(std::max(0.0, power)) / double(count);
}

double MediaFixtures::rootMeanSquare(const float* samples, size_t count)
{
    if (count == 0)
        return 0;
    double sum = 0;
    for (size_t index = 0; index < count; ++index)
        sum += double(samples[index]) * samples[index];
    return std::sqrt(sum / double(count));
}

} // namespace vellumark::test
