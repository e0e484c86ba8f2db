/*
 * Pulls mono float samples from every decodable audio stream of a media file and sums them on the
 * media timeline. open sets up one AudioStreamDecoder per audio stream and has the demuxer discard
 * every other stream. read then feeds demuxed packets to those decoders until each unfinished one
 * holds enough samples for the request, and mixes them into the caller's buffer. The shared State
 * tracks how far demuxing has got, pads streams that lag far behind with silence, and after every
 * packet checks that no stream has passed the bound the file size allows. Once demuxing stops,
 * every decoder is drained with a null packet; read then hands out what is left and finally 0.
 */
#include "AudioReader.h"

#include "platform/media/AudioStreamDecoder.h"

#include <QDebug>
#include <QFileInfo>

#include <algorithm>
#include <optional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace vellumark {

namespace {
// A stream that has given nothing for this long while the others went on is
// taken as silent up to there, so the others need not be held in memory
// until the end of the file.
constexpr double silentStreamLagSeconds = 30.0;
} // namespace

// Held behind one unique_ptr, so moving a reader moves only the pointer, and the decoder pointers
// in decoderByStream stay valid.
struct AudioReader::State
{
    explicit State(MediaAsset openedAsset)
        : asset(std::move(openedAsset))
    {
    }
    ~State() { av_packet_free(&packet); }

    MediaAsset asset;
    int sampleRateHertz = AudioReader::defaultSampleRateHertz;
    std::vector<std::unique_ptr<AudioStreamDecoder>> decoders;
    // Stream index -> decoder, nullptr for streams that are not read.
    std::vector<AudioStreamDecoder*> decoderByStream;
    AVPacket* packet = nullptr;
    bool demuxingEnded = false;
    // Latest media time reached by the demuxer, in timeline samples.
    int64_t demuxedUntilSample = 0;
    int64_t mediaStartMicroseconds = 0;
    // End of the media on the timeline (with a second to spare), or no
    // limit when the duration is unknown.
    int64_t lastTimelineSample = INT64_MAX;
    // Most samples the file may make, by its size.
    int64_t timelineSampleLimit = INT64_MAX;

    // Compares each stream's timeline end, padded silence included, with the size bound. The
    // seconds in the message are truncated: a limit of 512,000,000 samples at 16,000 Hz reads as
    // 32000.
    std::optional<MediaError> boundExceeded() const
    {
        for (const auto& decoder : decoders) {
            if (decoder->timelineEnd() > timelineSampleLimit)
                return MediaError(MediaErrorKind::soundLongerThanFile,
                                  QStringLiteral("more than %1 s of sound: ").arg(timelineSampleLimit / sampleRateHertz)
                                      + asset.filePath());
        }
        return std::nullopt;
    }

    // Sound whose every frame was refused is a read error, not silence.
    std::optional<MediaError> everyFrameRefused() const
    {
        int64_t refused = 0;
        for (const auto& decoder : decoders) {
            // One converted frame in any stream means the file has real sound, so refusals
            // elsewhere do not fail it.
            if (decoder->convertedFrameCount() > 0)
                return std::nullopt;
            refused += decoder->refusedFrameCount();
        }
        // Streams that gave no frames at all, neither converted nor refused, read as a plain end
        // of sound.
        if (refused == 0)
            return std::nullopt;
        return MediaError(MediaErrorKind::implausibleAudioFormat,
                          QStringLiteral("no frame could be converted: ") + asset.filePath());
    }

    bool allFinished() const
    {
        return std::all_of(decoders.begin(), decoders.end(), [](const auto& decoder) { return decoder->isFinished(); });
    }

    // Only samples every unfinished stream already covers can be mixed, because that stream may
    // still add sound in the range. A finished stream adds nothing more, so it does not hold the
    // others back. Once all streams are finished, the longest buffer sets the count and shorter
    // ones give silence past their end. For example, unfinished buffers of 8,000 and 12,000 plus a
    // finished one of 3,000 give 8,000.
    int64_t mixableSampleCount() const
    {
        int64_t longest = 0;
        int64_t shortestUnfinished = INT64_MAX;
        for (const auto& decoder : decoders) {
            longest = std::max(longest, decoder->bufferedSampleCount());
            if (!decoder->isFinished())
                shortestUnfinished = std::min(shortestUnfinished, decoder->bufferedSampleCount());
        }
        return shortestUnfinished == INT64_MAX ? longest : shortestUnfinished;
    }

    // Advances the demuxer position to this packet's timeline sample. Any unfinished stream
    // lagging more than silentStreamLagSeconds behind it is padded with silence, so a stream
    // without packets does not keep the mixable count low while the others pile up in memory.
    void noteDemuxedTime(const AVPacket* audioPacket)
    {
        const AVStream* stream = asset.formatContext()->streams[audioPacket->stream_index];
        const int64_t timestamp = audioPacket->pts != AV_NOPTS_VALUE ? audioPacket->pts : audioPacket->dts;
        if (timestamp == AV_NOPTS_VALUE)
            return;
        const int64_t start = av_rescale_q(mediaStartMicroseconds, AV_TIME_BASE_Q, stream->time_base);
        const int64_t sample = av_rescale_q(timestamp - start, stream->time_base, AVRational{1, sampleRateHertz});
        // Timestamps that go backwards or lie past the media end are ignored, so a damaged
        // timestamp cannot push the padding ahead.
        if (sample <= demuxedUntilSample || sample > lastTimelineSample)
            return;
        demuxedUntilSample = sample;
        // At 16,000 Hz, a packet at 50 s (sample 800,000) pads lagging streams up to sample
        // 320,000, which is 20 s.
        const int64_t silentUntil = demuxedUntilSample - int64_t(silentStreamLagSeconds * sampleRateHertz);
        if (silentUntil <= 0)
            return;
        for (const auto& decoder : decoders) {
            if (!decoder->isFinished())
                decoder->padWithSilenceUntil(silentUntil);
        }
    }
};

AudioReader::AudioReader(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

AudioReader::AudioReader(AudioReader&&) noexcept = default;
AudioReader& AudioReader::operator=(AudioReader&&) noexcept = default;
AudioReader::~AudioReader() = default;

MediaResult<AudioReader> AudioReader::open(MediaAsset asset, int sampleRateHertz)
{
    if (asset.audioStreams().isEmpty())
        return MediaError(MediaErrorKind::noAudioStream, asset.filePath());

    auto state = std::make_unique<State>(std::move(asset));
    state->sampleRateHertz = sampleRateHertz;
    AVFormatContext* context = state->asset.formatContext();
    state->mediaStartMicroseconds = context->start_time == AV_NOPTS_VALUE ? 0 : context->start_time;
    // Indexed by stream_index. A slot stays null unless a decoder opens for that stream.
    state->decoderByStream.assign(context->nb_streams, nullptr);
    const double durationSeconds = state->asset.durationSeconds();
    // A 60 s file at 16,000 Hz limits gap filling to sample 976,000. With an unknown duration the
    // limit stays INT64_MAX.
    if (durationSeconds > 0)
        state->lastTimelineSample = int64_t((durationSeconds + 1.0) * sampleRateHertz);
    const qint64 fileSize = QFileInfo(state->asset.filePath()).size();
    // A 1,000,000-byte file at 16,000 Hz allows 32,000 s, that is 512,000,000 samples. An unknown
    // or empty size leaves no limit.
    if (fileSize > 0)
        state->timelineSampleLimit = int64_t(double(fileSize) * maximumSecondsPerInputByte * sampleRateHertz);

    MediaError firstError(MediaErrorKind::audioDecoderUnavailable, state->asset.filePath());
    for (unsigned index = 0; index < context->nb_streams; ++index) {
        AVStream* stream = context->streams[index];
        // Every stream starts discarded so the demuxer drops its packets. Only streams whose
        // decoder opens are switched back to default below.
        stream->discard = AVDISCARD_ALL;
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        auto decoder = AudioStreamDecoder::open(stream, sampleRateHertz, state->mediaStartMicroseconds, state->lastTimelineSample);
        if (!decoder) {
            qWarning().noquote() << "[Vellumark] audio stream" << index << "left out:" << decoder.error().detail();
            // Each failure overwrites this while no stream has opened, so when none opens, the
            // error returned is that of the last audio stream tried.
            if (state->decoders.empty())
                firstError = decoder.error();
            continue;
        }
        stream->discard = AVDISCARD_DEFAULT;
        // The raw pointer stays valid after push_back because the decoder itself lives on the
        // heap.
        state->decoderByStream[index] = decoder.value().get();
        state->decoders.push_back(std::move(decoder).value());
    }
    if (state->decoders.empty())
        return firstError;
    state->packet = av_packet_alloc();
    if (!state->packet)
        return MediaError(MediaErrorKind::decodingFailed, MediaError::describeFFmpegError(AVERROR(ENOMEM)));
    return AudioReader(std::move(state));
}

const MediaAsset& AudioReader::asset() const
{
    return m_state->asset;
}

int AudioReader::sampleRateHertz() const
{
    return m_state->sampleRateHertz;
}

int AudioReader::mixedStreamCount() const
{
    return int(m_state->decoders.size());
}

MediaResult<int64_t> AudioReader::read(float* destination, int64_t capacity)
{
    State& state = *m_state;
    // A capacity of 0 or less returns 0 without reading the file.
    if (capacity <= 0)
        return int64_t(0);
    while (true) {
        const int64_t mixable = state.mixableSampleCount();
        // Mixing waits until every unfinished stream can fill the whole request, so a count below
        // capacity is returned only once all streams are finished.
        if (mixable >= capacity || state.allFinished()) {
            const int64_t count = std::min(mixable, capacity);
            // At the end: silence put in for refused sound is no sound.
            if (count == 0) {
                if (auto refused = state.everyFrameRefused())
                    return *refused;
            }
            // The buffer is zeroed first because mixInto adds into it and stops early for a stream
            // whose buffer runs out.
            std::fill(destination, destination + count, 0.0f);
            for (const auto& decoder : state.decoders)
                decoder->mixInto(destination, count);
            return count;
        }
        // Draining marks every decoder finished, so the next pass takes the mixing branch.
        if (state.demuxingEnded) {
            for (const auto& decoder : state.decoders)
                decoder->decode(nullptr);
            // Draining can append the resampler's tail and the last decoded frames, so the bound
            // is checked again.
            if (auto exceeded = state.boundExceeded())
                return *exceeded;
            continue;
        }
        const int result = av_read_frame(state.asset.formatContext(), state.packet);
        if (result == AVERROR(EAGAIN))
            continue;
        // Only these two errors fail the read. Any other negative result ends demuxing the way end
        // of file does.
        if (result == AVERROR(EIO) || result == AVERROR(ENOMEM))
            return MediaError(MediaErrorKind::decodingFailed, MediaError::describeFFmpegError(result) + QStringLiteral(": ") + state.asset.filePath());
        if (result < 0) {
            // End of file, or data past which nothing can be demuxed: what
            // was read so far is the sound of the file.
            if (result != AVERROR_EOF)
                qWarning().noquote() << "[Vellumark] reading stopped early:" << MediaError::describeFFmpegError(result) << state.asset.filePath();
            state.demuxingEnded = true;
            continue;
        }
        const int streamIndex = state.packet->stream_index;
        // A packet whose stream has no slot, or no decoder, is dropped unread.
        AudioStreamDecoder* decoder = streamIndex >= 0 && size_t(streamIndex) < state.decoderByStream.size()
            ? state.decoderByStream[size_t(streamIndex)]
            : nullptr;
        if (decoder) {
            decoder->decode(state.packet);
            state.noteDemuxedTime(state.packet);
        }
        // Unreferenced on every pass so the one packet can be filled again by the next
        // av_read_frame.
        av_packet_unref(state.packet);
        // Checked after every packet, so a runaway timestamp fails the read as soon as a stream's
        // end passes the limit.
        if (auto exceeded = state.boundExceeded())
            return *exceeded;
    }
}

} // namespace vellumark
