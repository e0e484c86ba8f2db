#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace vellumark::test {

// Media files made at test time with the ffmpeg and espeak-ng programs, and
// small helpers to look at decoded sound.
class MediaFixtures
{
public:
    // Runs ffmpeg with the arguments (after "-y -hide_banner -loglevel error")
    // and fails the current test when it does not succeed. With a standard
    // output path, what ffmpeg writes to its standard output goes there.
    static bool runFFmpeg(const QStringList& arguments, const QString& standardOutputPath = QString());
    // Speaks the text into a WAVE file with espeak-ng.
    static bool speak(const QString& text, const QString& wavePath);
    // A 20 s H.264/AAC video of four 5 s test-pattern slides at 320 x 180 over
    // the text spoken again and again (the speech's WAVE file is kept beside it).
    static bool makeSpokenSlideVideo(const QString& text, const QString& videoPath);

    // Videos whose end is easy to misread: sound that outlasts the picture
    // (by seconds, by a minute, under one still frame), a long-held frame
    // after B-frames, Matroska and WebM, MPEG-TS, open groups of pictures,
    // Matroska without duration or index, a varying frame rate, a single
    // frame, an empty edit before the picture or before the sound. The
    // picture is red and its last frame blue, at 160 x 90.
    struct EndingShape
    {
        const char* name;
        const char* fileName;
        bool hasSound;
    };
    static const std::vector<EndingShape>& endingShapes();
    // Makes the shape's file in the folder; its path, or an empty one when
    // ffmpeg failed (the current test then fails).
    static QString makeEndingShape(const EndingShape& shape, const QString& folder);
    // The time of the first video stream's last frame as ffprobe decodes
    // it, from the file's start: the latest frame time less the container's
    // start time.
    static std::optional<double> probedLastFrameSeconds(const QString& path);

    // A generated tone source of the given frequency and length.
    static QStringList toneInput(int frequencyHertz, double seconds, int sampleRateHertz = 44100);

    // The 16-bit samples of a WAVE file's data chunk; the header fields are
    // returned through the pointers.
    struct WaveFile
    {
        bool valid = false;
        QString failure;
        int formatTag = 0;
        int channelCount = 0;
        int sampleRateHertz = 0;
        int bitsPerSample = 0;
        uint32_t riffSize = 0;
        uint32_t dataByteCount = 0;
        qint64 fileSize = 0;
        std::vector<float> samples;
    };
    static WaveFile readWave(const QString& path);

    // Strength of one frequency in a stretch of samples (Goertzel filter),
    // as the amplitude of a sine of that frequency would show.
    static double toneAmplitude(const float* samples, size_t count, double frequencyHertz, int sampleRateHertz);
    // Root mean square of a stretch of samples.
    static double rootMeanSquare(const float* samples, size_t count);
};

} // namespace vellumark::test
