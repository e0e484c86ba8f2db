/*
 * Turns the packets of one audio stream into mono float samples at the reader's rate and buffers
 * them at their place on the media timeline. decode passes each packet to the FFmpeg decoder, and
 * each frame it returns goes through convertFrame. convertFrame checks the format, rebuilds the
 * swresample context when the input format changes, and converts. appendConverted then compares
 * the frame's timestamp with the running end and pads, drops or appends. The buffer is a deque of
 * runs, each a count of silence followed by stored samples; mixInto consumes from the front while
 * appends go to the back.
 */
#include "AudioStreamDecoder.h"

#include <QDebug>

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace vellumark {

namespace {
// Timestamps that differ from the running position by less than this are
// taken as continuous (resampler delay, rounding); larger jumps are gaps or
// overlaps.
constexpr double continuityToleranceSeconds = 0.1;

// Both bounds are inclusive, for the rate and for the channel count.
bool isPlausibleFormat(int sampleRateHertz, int channelCount)
{
    return sampleRateHertz >= AudioStreamDecoder::lowestSampleRateHertz
        && sampleRateHertz <= AudioStreamDecoder::highestSampleRateHertz && channelCount >= 1
        && channelCount <= AudioStreamDecoder::mostChannels;
}
} // namespace

MediaResult<std::unique_ptr<AudioStreamDecoder>> AudioStreamDecoder::open(AVStream* stream, int sampleRateHertz, int64_t mediaStartMicroseconds,
                                                                          int64_t lastTimelineSample)
{
    // A header may leave the rate or the channels to the decoder (0); what it
    // does say must be plausible.
    const int headerRate = stream->codecpar->sample_rate;
    const int headerChannels = stream->codecpar->ch_layout.nb_channels;
    // A 0 in the header is replaced by a value that passes, so only a rate or channel count the
    // header actually states can refuse the stream.
    if (!isPlausibleFormat(headerRate == 0 ? lowestSampleRateHertz : headerRate, headerChannels == 0 ? 1 : headerChannels))
        return MediaError(MediaErrorKind::implausibleAudioFormat,
                          QStringLiteral("%1 Hz, %2 channels").arg(headerRate).arg(headerChannels));
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return MediaError(MediaErrorKind::audioDecoderUnavailable,
                          QStringLiteral("no decoder for ") + QString::fromLatin1(avcodec_get_name(stream->codecpar->codec_id)));
    std::unique_ptr<AudioStreamDecoder> decoder(new AudioStreamDecoder);
    decoder->m_streamIndex = stream->index;
    decoder->m_sampleRateHertz = sampleRateHertz;
    decoder->m_lastTimelineSample = lastTimelineSample;
    // The media start is rescaled once into this stream's time base, so each frame timestamp can
    // simply be shifted by it.
    decoder->m_startOffset = mediaStartMicroseconds == AV_NOPTS_VALUE
        ? 0
        : av_rescale_q(mediaStartMicroseconds, AV_TIME_BASE_Q, stream->time_base);
    decoder->m_codec = avcodec_alloc_context3(codec);
    decoder->m_frame = av_frame_alloc();
    // On this and the later early returns, the destructor frees whatever was already allocated.
    if (!decoder->m_codec || !decoder->m_frame)
        return MediaError(MediaErrorKind::decodingFailed, MediaError::describeFFmpegError(AVERROR(ENOMEM)));
    int result = avcodec_parameters_to_context(decoder->m_codec, stream->codecpar);
    if (result >= 0) {
        // Makes decoded frame timestamps come out in the stream's time base, which convertFrame
        // rescales from.
        decoder->m_codec->pkt_timebase = stream->time_base;
        result = avcodec_open2(decoder->m_codec, codec, nullptr);
    }
    if (result < 0)
        return MediaError(MediaErrorKind::audioDecoderUnavailable,
                          QString::fromLatin1(codec->name) + QStringLiteral(": ") + MediaError::describeFFmpegError(result));
    return decoder;
}

AudioStreamDecoder::~AudioStreamDecoder()
{
    swr_free(&m_resampler);
    av_frame_free(&m_frame);
    avcodec_free_context(&m_codec);
}

void AudioStreamDecoder::decode(const AVPacket* packet)
{
    if (m_finished)
        return;
    int result = avcodec_send_packet(m_codec, packet);
    // With a packet, any send error other than end of file drops just that packet. While draining
    // with nullptr, the loop below still runs so frames held by the decoder come out.
    if (result < 0 && result != AVERROR_EOF) {
        // A damaged packet costs its own samples only, as in a player.
        if (packet)
            return;
    }
    while (true) {
        result = avcodec_receive_frame(m_codec, m_frame);
        // Ends on EAGAIN (the decoder needs the next packet), on end of stream, or on an error.
        if (result < 0)
            break;
        convertFrame(m_frame);
        av_frame_unref(m_frame);
    }
    // Only the drain flushes the resampler and marks the stream finished; every later call returns
    // at once.
    if (!packet) {
        flushResampler();
        m_finished = true;
    }
}

void AudioStreamDecoder::flushResampler()
{
    if (!m_resampler)
        return;
    // With 0 input, this gives how many output samples the resampler may still hold.
    const int pending = swr_get_out_samples(m_resampler, 0);
    if (pending <= 0)
        return;
    m_conversion.resize(size_t(pending));
    uint8_t* output[] = {reinterpret_cast<uint8_t*>(m_conversion.data())};
    const int converted = swr_convert(m_resampler, output, pending, nullptr, 0);
    // The tail has no timestamp of its own, so it is placed right after the last placed sample.
    if (converted > 0)
        appendConverted(m_timelineEnd, converted);
}

bool AudioStreamDecoder::configureResampler(const AVFrame* frame)
{
    // Only a native-order layout has a mask to compare. Other orders compare as 0, so a change
    // among them shows only through the channel count.
    const uint64_t mask = frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame->ch_layout.u.mask : 0;
    if (m_resampler && frame->sample_rate == m_resamplerInputRate && frame->format == m_resamplerInputFormat
        && frame->ch_layout.nb_channels == m_resamplerInputChannels && mask == m_resamplerInputMask)
        return true;

    if (m_resampler) {
        // The stream changed its format: keep what the old set-up still holds.
        flushResampler();
        swr_free(&m_resampler);
    }

    AVChannelLayout inputLayout{};
    // An unspecified or invalid layout is replaced by the default layout for its channel count (at
    // least one channel), so the resampler still gets a usable input.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&frame->ch_layout) == 0)
        av_channel_layout_default(&inputLayout, std::max(1, frame->ch_layout.nb_channels));
    else
        av_channel_layout_copy(&inputLayout, &frame->ch_layout);
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    // Output is always mono float at the reader's rate, whatever the input.
    int result = swr_alloc_set_opts2(&m_resampler, &mono, AV_SAMPLE_FMT_FLT, m_sampleRateHertz, &inputLayout,
                                     AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inputLayout);
    if (result >= 0) {
        // Down-mixing keeps the level of the loudest channel at most: two
        // equal channels give the same level in mono, not a louder one.
        av_opt_set_double(m_resampler, "rematrix_maxval", 1.0, 0);
        result = swr_init(m_resampler);
    }
    // On failure the context is freed and the recorded input fields stay as they were. A null
    // m_resampler makes the next frame try the set-up again.
    if (result < 0) {
        qWarning().noquote() << "[Vellumark] cannot convert the audio of stream" << m_streamIndex << MediaError::describeFFmpegError(result);
        swr_free(&m_resampler);
        return false;
    }
    // Recorded only after success, so the comparison above always describes the live context.
    m_resamplerInputRate = frame->sample_rate;
    m_resamplerInputFormat = frame->format;
    m_resamplerInputChannels = frame->ch_layout.nb_channels;
    m_resamplerInputMask = mask;
    return true;
}

void AudioStreamDecoder::convertFrame(const AVFrame* frame)
{
    // Empty frames count as neither converted nor refused.
    if (frame->nb_samples <= 0)
        return;
    // A refused frame places nothing, so the next accepted frame's timestamp can open a gap that
    // appendConverted fills with silence.
    if (!isPlausibleFormat(frame->sample_rate, frame->ch_layout.nb_channels) || !configureResampler(frame)) {
        ++m_refusedFrameCount;
        return;
    }
    ++m_convertedFrameCount;
    // An upper bound on the output for this input, which sizes m_conversion for swr_convert.
    const int capacity = swr_get_out_samples(m_resampler, frame->nb_samples);
    if (capacity <= 0)
        return;
    // The resampler still holds samples of earlier frames; they come out
    // first, so the output starts that much before this frame's timestamp.
    const int64_t heldBack = swr_get_delay(m_resampler, m_sampleRateHertz);
    m_conversion.resize(size_t(capacity));
    uint8_t* output[] = {reinterpret_cast<uint8_t*>(m_conversion.data())};
    const int converted = swr_convert(m_resampler, output, capacity, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (converted <= 0)
        return;

    // A frame without a timestamp continues where the stream left off.
    int64_t expectedStart = m_timelineEnd;
    const int64_t timestamp = frame->best_effort_timestamp;
    // With time base 1/48000 and start offset 0, a frame at 96,000 (2 s) maps to sample 32,000 at
    // 16,000 Hz, minus the samples held back.
    if (timestamp != AV_NOPTS_VALUE)
        expectedStart = av_rescale_q(timestamp - m_startOffset, m_codec->pkt_timebase, AVRational{1, m_sampleRateHertz}) - heldBack;
    appendConverted(expectedStart, converted);
}

void AudioStreamDecoder::appendConverted(int64_t expectedStartSample, int64_t convertedCount)
{
    // A start past the media end is taken as damaged and treated as continuous, instead of being
    // padded up to.
    if (expectedStartSample > m_lastTimelineSample)
        expectedStartSample = m_timelineEnd;
    int64_t skip = 0;
    // The tolerance is 1,600 samples at 16,000 Hz. Starts closer than that are appended as they
    // come, so small drift neither inserts nor drops samples.
    const int64_t tolerance = int64_t(continuityToleranceSeconds * m_sampleRateHertz);
    const int64_t difference = expectedStartSample - m_timelineEnd;
    // A first frame expected at sample -100 loses its first 100 samples, so nothing lands before
    // timeline sample 0 or over silence already padded.
    if (!m_placed) {
        // The first samples go exactly where their timestamp says.
        if (difference > 0)
            padWithSilenceUntil(expectedStartSample);
        else
            skip = -difference;
        // From here on, only jumps beyond the tolerance are followed.
        m_placed = true;
    } else if (difference > tolerance) {
        padWithSilenceUntil(expectedStartSample);
    } else if (difference < -tolerance) {
        skip = -difference;
    }
    // A frame lying wholly over samples already placed is dropped.
    if (skip >= convertedCount)
        return;
    appendSamples(m_conversion.data() + skip, convertedCount - skip);
}

void AudioStreamDecoder::appendSamples(const float* samples, int64_t count)
{
    // An empty deque gets a run, so the insert below has a back run to write to.
    if (m_runs.empty())
        m_runs.emplace_back();
    // Done before the insert, since the front run may also be the back one.
    compactFrontRun();
    // Sound goes into the back run even when it holds only silence so far, which keeps every run
    // as silence followed by samples.
    std::vector<float>& tail = m_runs.back().samples;
    tail.insert(tail.end(), samples, samples + count);
    m_bufferedCount += count;
    m_timelineEnd += count;
}

void AudioStreamDecoder::padWithSilenceUntil(int64_t timelineSample)
{
    // The end never moves backwards: a target at or before it changes nothing.
    if (timelineSample <= m_timelineEnd)
        return;
    // A run holds silence only before its samples, so once the back run has sound, new silence
    // starts a new run.
    const int64_t count = timelineSample - m_timelineEnd;
    // Silence is counted, not stored: a long gap costs no memory.
    if (!m_runs.empty() && m_runs.back().samples.empty())
        m_runs.back().silentSampleCount += count;
    else
        m_runs.push_back(BufferedRun{count, {}});
    m_bufferedCount += count;
    m_timelineEnd = timelineSample;
    // Silence put in place stands for the start of the stream as well.
    m_placed = true;
}

void AudioStreamDecoder::mixInto(float* destination, int64_t count)
{
    int64_t done = 0;
    // Stops when the runs are used up and leaves the rest of destination as it is, which the
    // reader has zeroed.
    while (done < count && !m_runs.empty()) {
        BufferedRun& run = m_runs.front();
        const int64_t runLength = run.silentSampleCount + int64_t(run.samples.size());
        const int64_t taken = std::min(count - done, runLength - m_runOffset);
        // Positions inside the run's leading silence add nothing and are skipped. Indexes here
        // count the silence first.
        const int64_t firstSample = std::max(m_runOffset, run.silentSampleCount);
        const int64_t endSample = m_runOffset + taken;
        // With silence 100, 50 samples, offset 80 and count 40: taken is 40, firstSample is 100,
        // and samples 0 to 19 are added to destination 20 to 39.
        float* target = destination + done + (firstSample - m_runOffset);
        for (int64_t index = firstSample; index < endSample; ++index)
            *target++ += run.samples[size_t(index - run.silentSampleCount)];
        m_runOffset += taken;
        done += taken;
        m_bufferedCount -= taken;
        // A run is popped only when fully consumed, and the offset restarts at the next run's
        // silence.
        if (m_runOffset == runLength) {
            m_runs.pop_front();
            m_runOffset = 0;
        }
    }
}

void AudioStreamDecoder::compactFrontRun()
{
    // The run being appended to may also be the one being consumed: drop
    // its consumed part once that is at least half of it.
    BufferedRun& run = m_runs.front();
    const int64_t consumedSamples = m_runOffset - run.silentSampleCount;
    // With silence 100, 1,000 samples and offset 700, the 600 consumed samples are at least half,
    // so they are erased, leaving 400 at offset 0. Without this, a stream with no gaps keeps one
    // run that only grows.
    if (consumedSamples > 0 && consumedSamples * 2 >= int64_t(run.samples.size())) {
        run.samples.erase(run.samples.begin(), run.samples.begin() + consumedSamples);
        run.silentSampleCount = 0;
        m_runOffset = 0;
    }
}

} // namespace vellumark
