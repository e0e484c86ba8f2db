/*
 * Builds the media files the media tests open, and measures decoded sound. Every file is made by
 * starting ffmpeg, or espeak-ng for speech, through one helper. That helper waits up to two
 * minutes and records a non-fatal test failure with the program's error output when the run fails.
 * The ending shapes are a fixed table whose file names select, in makeEndingShape, the ffmpeg
 * command for each shape, and probedLastFrameSeconds asks ffprobe for the reference answer on
 * those files. readWave turns a RIFF WAVE file into float samples, which toneAmplitude and
 * rootMeanSquare then measure.
 */
#include "MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace vellumark::test {

namespace {
// A program that cannot start, crashes, runs past 120000 ms or exits non-zero counts as failed.
// ADD_FAILURE is non-fatal, so callers wrap the result in ASSERT_TRUE to stop the test.
bool runProgram(const QString& program, const QStringList& arguments, const QString& standardOutputPath = QString())
{
    QProcess process;
    // With a path, standard output goes to that file, so ffmpeg can write a container to "-" and
    // still have it land on disk.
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
    // -y overwrites an existing output, so a test can write to the same path again. Error-only
    // logging keeps standard error down to what the failure message should show.
    return runProgram(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error")} + arguments,
                      standardOutputPath);
}

bool MediaFixtures::speak(const QString& text, const QString& wavePath)
{
    // espeak-ng's -w writes the speech to the WAVE file instead of playing it.
    return runProgram(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wavePath, text});
}

bool MediaFixtures::makeSpokenSlideVideo(const QString& text, const QString& videoPath)
{
    // The speech file is named after the video and stays beside it.
    const QString speech = videoPath + QStringLiteral(".speech.wav");
    if (!speak(text, speech))
        return false;
    QStringList arguments;
    // The four 5 s patterns take inputs 0 to 3, so the speech becomes input 4, which is why it is
    // mapped as "4:a".
    for (const char* slide : {"smptebars", "rgbtestsrc", "pal75bars", "yuvtestsrc"})
        arguments << "-f" << "lavfi" << "-i" << QStringLiteral("%1=size=320x180:rate=10:duration=5").arg(slide);
    // -stream_loop -1 repeats the speech without end, and -t 20 cuts the output at the 20 s the
    // four slides fill.
    arguments << "-stream_loop" << "-1" << "-i" << speech << "-filter_complex"
              << "[0:v][1:v][2:v][3:v]concat=n=4:v=1:a=0[v]" << "-map" << "[v]" << "-map" << "4:a" << "-t" << "20"
              << "-c:v" << "libx264" << "-pix_fmt" << "yuv420p" << "-c:a" << "aac" << videoPath;
    return runFFmpeg(arguments);
}

// A function-local static, built on the first call and returned as the same vector afterwards.
// single.mp4 is the only shape without sound.
const std::vector<MediaFixtures::EndingShape>& MediaFixtures::endingShapes()
{
    static const std::vector<EndingShape> shapes{
        {"sound 5 s longer than the picture", "sound-after.mp4", true},
        {"sound a minute longer than the picture", "sound-minute-after.mp4", true},
        {"one still frame under 6 s of sound", "still.mp4", true},
        {"B-frames, then a frame held 10 s", "held.mp4", true},
        {"Matroska, sound longer than the picture", "sound-after.mkv", true},
        {"WebM, sound longer than the picture", "sound-after.webm", true},
        {"MPEG-TS", "broadcast.ts", true},
        {"Matroska with open groups of pictures", "open-gop.mkv", true},
        {"Matroska without duration or index", "streamed.mkv", true},
        {"varying frame rate", "varying.mp4", true},
        {"a single frame", "single.mp4", false},
        {"an empty edit before the picture", "picture-later.mp4", true},
        {"an empty edit before the sound", "sound-later.mp4", true},
    };
    return shapes;
}

QString MediaFixtures::makeEndingShape(const EndingShape& shape, const QString& folder)
{
    // The file name both names the output and selects the command in the chain below.
    const QString path = QDir(folder).filePath(QString::fromLatin1(shape.fileName));
    // Red for the seconds given, then one blue frame, at the frame rate.
    const auto picture = [](double redSeconds, const char* rate = "10") {
        return QStringList{"-f", "lavfi", "-i", QStringLiteral("color=c=red:s=160x90:r=%1:d=%2").arg(QLatin1String(rate)).arg(redSeconds),
                           "-f", "lavfi", "-i", QStringLiteral("color=c=blue:s=160x90:r=%1:d=1,trim=end_frame=1").arg(QLatin1String(rate))};
    };
    const auto sound = [](double seconds) {
        return QStringList{"-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:duration=%1").arg(seconds)};
    };
    const QStringList joined{"-filter_complex", "[0][1]concat=n=2:v=1:a=0[v]", "-map", "[v]"};
    const QStringList h264{"-c:v", "libx264", "-pix_fmt", "yuv420p"};
    const QString name = QString::fromLatin1(shape.fileName);
    bool made = false;
    if (name == QLatin1String("sound-after.mp4")) {
        made = runFFmpeg(picture(2.9) + sound(8) + joined + QStringList{"-map", "2:a"} + h264 + QStringList{"-c:a", "aac", path});
    } else if (name == QLatin1String("sound-minute-after.mp4")) {
        made = runFFmpeg(picture(2.9) + sound(63) + joined + QStringList{"-map", "2:a"} + h264 + QStringList{"-c:a", "aac", path});
    } else if (name == QLatin1String("still.mp4")) {
        // One 0.04 s frame at 25 frames a second, which gives a single blue frame under 6 s of
        // sound.
        made = runFFmpeg(QStringList{"-f", "lavfi", "-i", "color=c=blue:s=160x90:r=25:d=0.04"} + sound(6)
                         + QStringList{"-map", "0:v", "-map", "1:a"} + h264 + QStringList{"-c:a", "aac", path});
    } else if (name == QLatin1String("held.mp4")) {
        // Red to 1.8 s, blue at 1.9 s and again at 11.9 s, nothing between.
        made = runFFmpeg(QStringList{"-f", "lavfi", "-i", "color=c=red:s=160x90:r=10:d=1.9", "-f", "lavfi", "-i",
                                     "color=c=blue:s=160x90:r=10:d=10.1"}
                         + sound(12)
                         + QStringList{"-filter_complex", "[0][1]concat=n=2:v=1:a=0,select='lt(t\\,1.95)+gte(t\\,11.85)'[v]",
                                       "-map", "[v]", "-map", "2:a", "-fps_mode", "passthrough", "-bf", "3"}
                         + h264 + QStringList{"-c:a", "aac", path});
    } else if (name == QLatin1String("sound-after.mkv")) {
        made = runFFmpeg(picture(2.9) + sound(8) + joined + QStringList{"-map", "2:a"} + h264 + QStringList{"-c:a", "aac", path});
    } else if (name == QLatin1String("sound-after.webm")) {
        // WebM gets VP9 picture and Opus sound; the realtime deadline and cpu-used 8 keep encoding
        // fast.
        made = runFFmpeg(picture(2.9) + sound(8) + joined
                         + QStringList{"-map", "2:a", "-c:v", "libvpx-vp9", "-b:v", "200k", "-deadline", "realtime", "-cpu-used", "8",
                                       "-c:a", "libopus", path});
    } else if (name == QLatin1String("broadcast.ts")) {
        // The .ts extension makes ffmpeg choose the MPEG-TS muxer.
        made = runFFmpeg(picture(2.9) + sound(3) + joined + QStringList{"-map", "2:a"} + h264 + QStringList{"-c:a", "aac", path});
    } else if (name == QLatin1String("open-gop.mkv")) {
        // 25 frames a second, with open groups of pictures and a keyframe at least every 20
        // frames.
        made = runFFmpeg(picture(2.9, "25") + sound(3) + joined + QStringList{"-map", "2:a"} + h264
                         + QStringList{"-bf", "3", "-x264-params", "open-gop=1:keyint=20", "-c:a", "aac", path});
    } else if (name == QLatin1String("streamed.mkv")) {
        // Written to a pipe, the muxer can go back for neither.
        made = runFFmpeg(picture(2.9) + sound(3) + joined + QStringList{"-map", "2:a"} + h264
                             + QStringList{"-c:a", "aac", "-f", "matroska", "-"},
                         path);
    } else if (name == QLatin1String("varying.mp4")) {
        // setpts adds 0.05 s from frame 10 on and a further 0.13 s from frame 20 on. The spacing
        // is therefore 0.1 s, except 0.15 s after frame 9 and 0.23 s after frame 19; passthrough
        // keeps these uneven times.
        made = runFFmpeg(picture(2.9) + sound(3)
                         + QStringList{"-filter_complex",
                                       "[0][1]concat=n=2:v=1:a=0,setpts='PTS+if(gte(N\\,10)\\,0.05/TB\\,0)+if(gte(N\\,20)\\,0.13/TB\\,0)'[v]",
                                       "-map", "[v]", "-map", "2:a", "-fps_mode", "passthrough"}
                         + h264 + QStringList{"-c:a", "aac", path});
    } else if (name == QLatin1String("single.mp4")) {
        // No sound input, so this shape's hasSound is false.
        made = runFFmpeg(QStringList{"-f", "lavfi", "-i", "color=c=blue:s=160x90:r=25:d=0.04"} + h264 + QStringList{path});
    } else if (name == QLatin1String("picture-later.mp4") || name == QLatin1String("sound-later.mp4")) {
        // Side files for the picture and the sound; they are left in the folder.
        const QString video = path + QStringLiteral(".video.mp4");
        const QString audio = path + QStringLiteral(".audio.m4a");
        const bool pictureLater = name == QLatin1String("picture-later.mp4");
        // Encodes picture and sound separately, then copies both into one file. -itsoffset starts
        // the chosen stream 1 s later: the picture for picture-later.mp4, the sound for
        // sound-later.mp4.
        made = runFFmpeg(picture(2.9) + joined + h264 + QStringList{video}) && runFFmpeg(sound(4) + QStringList{"-c:a", "aac", audio})
            && runFFmpeg(QStringList{"-itsoffset", pictureLater ? "1" : "0", "-i", video, "-itsoffset", pictureLater ? "0" : "1", "-i", audio,
                                     "-map", "0:v", "-map", "1:a", "-c", "copy", path});
    }
    // A name not in the chain runs nothing and also gives an empty path, without recording a
    // failure.
    return made ? path : QString();
}

std::optional<double> MediaFixtures::probedLastFrameSeconds(const QString& path)
{
    // A timeout or a non-zero exit gives an empty list, so a failed frame probe ends in nullopt.
    const auto probe = [&](const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral("ffprobe"), QStringList{"-v", "error"} + arguments + QStringList{path});
        if (!process.waitForFinished(120000) || process.exitCode() != 0)
            return QStringList();
        return QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    std::optional<double> latest;
    // One bare value per frame of the first video stream, because csv=p=0 drops the section name.
    for (const QString& line : probe({"-select_streams", "v:0", "-show_entries", "frame=best_effort_timestamp_time", "-of", "csv=p=0"})) {
        bool ok = false;
        // A frame with side data gets an empty field after its time.
        const double time = line.section(QLatin1Char(','), 0, 0).trimmed().toDouble(&ok);
        // Keeps the maximum over all frames, so the order in which frames come out does not
        // matter; the first valid time seeds it.
        if (ok)
            latest = std::max(latest.value_or(time), time);
    }
    // The container's start time, to measure the frame time from the file's start.
    const QStringList start = probe({"-show_entries", "format=start_time", "-of", "csv=p=0"});
    bool ok = false;
    // ok stays false when there is no start line or it does not parse as a number, and then
    // nothing is subtracted.
    const double startSeconds = start.isEmpty() ? 0 : start.first().section(QLatin1Char(','), 0, 0).trimmed().toDouble(&ok);
    if (!latest)
        return std::nullopt;
    // Example: a latest frame at 3.0 s with a start time of 1.4 s gives 1.6 s.
    return *latest - (ok ? startSeconds : 0);
}

QStringList MediaFixtures::toneInput(int frequencyHertz, double seconds, int sampleRateHertz)
{
    // Seconds are written with three decimals, so 1.0 becomes "1.000".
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
    // 44 bytes is the smallest canonical header: the 12-byte RIFF header, a 24-byte fmt chunk and
    // an 8-byte data chunk header.
    if (bytes.size() < 44 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") {
        wave.failure = QStringLiteral("not a RIFF WAVE file");
        return wave;
    }
    // Kept as stored, for tests to compare with the file size; it is not checked here.
    wave.riffSize = qFromLittleEndian<quint32>(bytes.constData() + 4);
    qsizetype position = 12;
    bool haveFormat = false;
    // Walks the chunks after the RIFF header. Each chunk is a 4-byte name, a 4-byte little-endian
    // size and then the body.
    while (position + 8 <= bytes.size()) {
        const QByteArray chunkName = bytes.mid(position, 4);
        const quint32 chunkSize = qFromLittleEndian<quint32>(bytes.constData() + position + 4);
        const char* body = bytes.constData() + position + 8;
        if (chunkName == "fmt ") {
            // WAVE format fields sit at fixed offsets in the fmt body: tag at 0, channels at 2,
            // sample rate at 4, bits per sample at 14.
            wave.formatTag = qFromLittleEndian<quint16>(body);
            wave.channelCount = qFromLittleEndian<quint16>(body + 2);
            wave.sampleRateHertz = int(qFromLittleEndian<quint32>(body + 4));
            wave.bitsPerSample = qFromLittleEndian<quint16>(body + 14);
            haveFormat = true;
        } else if (chunkName == "data") {
            wave.dataByteCount = chunkSize;
            // A data chunk claiming more than the file holds is cut to the bytes present, while
            // dataByteCount keeps the claimed size.
            const qsizetype available = std::min<qsizetype>(chunkSize, bytes.size() - position - 8);
            // Read as 16-bit little-endian whatever bitsPerSample says, with channels left
            // interleaved and an odd last byte dropped. Dividing by 32768 maps into [-1, 1):
            // -32768 becomes -1.0 and 16384 becomes 0.5.
            wave.samples.resize(size_t(available / 2));
            for (size_t index = 0; index < wave.samples.size(); ++index)
                wave.samples[index] = qFromLittleEndian<qint16>(body + 2 * index) / 32768.0f;
            wave.valid = haveFormat;
            if (!haveFormat)
                wave.failure = QStringLiteral("data before fmt");
            // Stops at the first data chunk. The result is valid only when a fmt chunk came before
            // it.
            return wave;
        }
        // RIFF pads odd-sized bodies to an even length, so a 17-byte chunk advances 8 + 17 + 1 =
        // 26 bytes.
        position += 8 + chunkSize + (chunkSize & 1);
    }
    // The chunks ran out without a data chunk, so valid stays false.
    wave.failure = QStringLiteral("no data chunk");
    return wave;
}

double MediaFixtures::toneAmplitude(const float* samples, size_t count, double frequencyHertz, int sampleRateHertz)
{
    if (count == 0)
        return 0;
    // The Goertzel recurrence coefficient 2 cos(2πf/fs); for 440 Hz at 44100 Hz it is about 1.996.
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * frequencyHertz / sampleRateHertz);
    double previous = 0;
    double beforePrevious = 0;
    for (size_t index = 0; index < count; ++index) {
        const double current = samples[index] + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    // The squared magnitude of the frequency's DFT term, taken from the last two filter states.
    const double power = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    // A sine of amplitude A that fills whole periods gives a magnitude of about A·N/2, so
    // 2·√power/N returns A. The max keeps a power that rounding pushed below zero out of the
    // square root.
    return 2.0 * std::sqrt(std::max(0.0, power)) / double(count);
}

double MediaFixtures::rootMeanSquare(const float* samples, size_t count)
{
    // An empty stretch gives 0 instead of dividing by zero.
    if (count == 0)
        return 0;
    double sum = 0;
    // Squares are summed in double so that long stretches keep their precision.
    for (size_t index = 0; index < count; ++index)
        sum += double(samples[index]) * samples[index];
    return std::sqrt(sum / double(count));
}

} // namespace vellumark::test
