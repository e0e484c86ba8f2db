#pragma once

#include "platform/media/MediaResult.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;

namespace vellumark {

// Decodes one audio stream and converts it to mono float samples at the
// reader's rate, placed on the media timeline: sample n of the timeline is
// media time n / rate after the start of the media. Leading silence is
// inserted before a stream that starts late, gaps in the timestamps are
// filled with silence and overlapping samples are dropped, so that every
// stream of a file stays in step with the others and with the video.
//
// Sound with a rate outside 1,000 Hz to 768 kHz or with more than 64
// channels is refused: no real recording has such a format, and a header
// that claims one (1 Hz, 2^31 - 1 Hz, 255 channels) only makes the output
// explode or the resampler fail. A stream whose header says so is not
// opened (implausibleAudioFormat); frames that say so are dropped and
// counted in refusedFrameCount().
class AudioStreamDecoder
{
public:
    static constexpr int lowestSampleRateHertz = 1000;
    static constexpr int highestSampleRateHertz = 768000;
    static constexpr int mostChannels = 64;

    // lastTimelineSample: the end of the media on the timeline, when known;
    // timestamps beyond it are taken as damaged and not followed, so that a
    // broken timestamp cannot fill memory and disk with silence.
    static MediaResult<std::unique_ptr<AudioStreamDecoder>> open(AVStream* stream, int sampleRateHertz, int64_t mediaStartMicroseconds,
                                                                 int64_t lastTimelineSample);
    ~AudioStreamDecoder();

    AudioStreamDecoder(const AudioStreamDecoder&) = delete;
    AudioStreamDecoder& operator=(const AudioStreamDecoder&) = delete;

    int streamIndex() const { return m_streamIndex; }

    // Decodes one packet of the stream; a damaged packet is skipped. nullptr
    // drains the decoder and the resampler and marks the stream finished.
    void decode(const AVPacket* packet);

    // Fills the stream with silence up to the given timeline sample when it
    // has nothing there yet (a stream that has ended long before the file).
    void padWithSilenceUntil(int64_t timelineSample);

    bool isFinished() const { return m_finished; }
    // Frames turned into samples, and frames dropped because their format
    // is refused or cannot be converted.
    int64_t convertedFrameCount() const { return m_convertedFrameCount; }
    int64_t refusedFrameCount() const { return m_refusedFrameCount; }
    // Timeline index one past the last sample placed so far (silence included).
    int64_t timelineEnd() const { return m_timelineEnd; }
    // Samples waiting to be mixed, starting at the reader's position.
    int64_t bufferedSampleCount() const { return m_bufferedCount; }
    // Adds the next count samples (silence past the end) to destination and
    // drops them from the buffer.
    void mixInto(float* destination, int64_t count);

private:
    AudioStreamDecoder() = default;
    void convertFrame(const AVFrame* frame);
    // Appends the samples the resampler still holds.
    void flushResampler();
    bool configureResampler(const AVFrame* frame);
    void appendConverted(int64_t expectedStartSample, int64_t convertedCount);
    void appendSamples(const float* samples, int64_t count);
    void compactFrontRun();

    int m_streamIndex = -1;
    int m_sampleRateHertz = 0;
    int64_t m_startOffset = 0; // media start in the stream's time base
    int64_t m_lastTimelineSample = 0;
    AVCodecContext* m_codec = nullptr;
    AVFrame* m_frame = nullptr;
    SwrContext* m_resampler = nullptr;
    int m_resamplerInputRate = 0;
    int m_resamplerInputFormat = -1;
    int m_resamplerInputChannels = 0;
    uint64_t m_resamplerInputMask = 0;

    // Samples waiting to be mixed: runs of silence followed by sound.
    struct BufferedRun
    {
        int64_t silentSampleCount = 0;
        std::vector<float> samples;
    };
    std::deque<BufferedRun> m_runs;
    // Consumed part of the front run, its silence counted first.
    int64_t m_runOffset = 0;
    int64_t m_bufferedCount = 0;
    // Timeline index one past the last buffered sample.
    int64_t m_timelineEnd = 0;
    bool m_placed = false;
    bool m_finished = false;
    int64_t m_convertedFrameCount = 0;
    int64_t m_refusedFrameCount = 0;
    std::vector<float> m_conversion;
};

} // namespace vellumark
