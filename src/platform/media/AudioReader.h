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
class AudioReader
{
public:
    static constexpr int defaultSampleRateHertz = 16000;

    // Fails with noAudioStream when the file has no sound, and with
    // audioDecoderUnavailable when none of its audio streams can be decoded.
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
    // the file; a damaged or truncated file ends where it stops making sense.
    MediaResult<int64_t> read(float* destination, int64_t capacity);

private:
    struct State;
    explicit AudioReader(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace vellumark
