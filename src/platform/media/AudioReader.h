#pragma once

#include "platform/media/MediaAsset.h"
#include "platform/media/MediaResult.h"

#include <cstdint>
#include <memory>

namespace vellumark {

// Reads the sound of a media file as one mono stream of float samples at a
// chosen rate: every audio stream of the file is decoded, down-mixed,
// resampled and added to the others, on the media timeline (sample 0 is the
// start of the media). Samples are pulled in chunks; the sum of several
// streams may exceed the range -1...1 and is left to the consumer to limit.
// Other streams (video, subtitles) are skipped without being read.
//
// What a file can make is bounded, so that a small file with a damaged or
// hostile header cannot fill memory or disk:
//   - silence is inserted for a gap in the timestamps only up to the
//     container's duration (with a second to spare), when it gives one;
//   - the whole sound is at most maximumSecondsPerInputByte seconds per byte
//     of the file (a stream of 250 bit/s, below every speech codec); a file
//     whose timestamps would give more fails with soundLongerThanFile as
//     soon as that shows, before the silence is made;
//   - a stream whose every frame is refused (AudioStreamDecoder's format
//     bounds) fails with implausibleAudioFormat instead of reading as empty.
class AudioReader
{
public:
    static constexpr int defaultSampleRateHertz = 16000;
    static constexpr double maximumSecondsPerInputByte = 0.032;

    // Fails with noAudioStream when the file has no sound, with
    // implausibleAudioFormat when every audio stream has a refused format,
    // and with audioDecoderUnavailable when none of them can be decoded.
    static MediaResult<AudioReader> open(MediaAsset asset, int sampleRateHertz = defaultSampleRateHertz);

    AudioReader(AudioReader&&) noexcept;
    AudioReader& operator=(AudioReader&&) noexcept;
    ~AudioReader();

    const MediaAsset& asset() const;
    int sampleRateHertz() const;
    // How many audio streams are mixed.
    int mixedStreamCount() const;

    // Writes up to capacity samples to destination and returns their number;
    // 0 once the media is read to its end. Fails on an input/output error of
    // the file and on the bounds above; a damaged or truncated file ends
    // where it stops making sense.
    MediaResult<int64_t> read(float* destination, int64_t capacity);

private:
    struct State;
    explicit AudioReader(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace vellumark
