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
} // namespace

MediaResult<std::unique_ptr<AudioStreamDecoder>> AudioStreamDecoder::open(AVStream* stream, int sampleRateHertz, int64_t mediaStartMicroseconds)
{
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return MediaError(MediaErrorKind::audioDecoderUnavailable,
                          QStringLiteral("no decoder for ") + QString::fromLatin1(avcodec_get_name(stream->codecpar->codec_id)));
    std::unique_ptr<AudioStreamDecoder> decoder(new AudioStreamDecoder);
    decoder->m_streamIndex = stream->index;
    decoder->m_sampleRateHertz = sampleRateHertz;
    decoder->m_startOffset = mediaStartMicroseconds == AV_NOPTS_VALUE
        ? 0
        : av_rescale_q(mediaStartMicroseconds, AV_TIME_BASE_Q, stream->time_base);
    decoder->m_codec = avcodec_alloc_context3(codec);
    decoder->m_frame = av_frame_alloc();
    if (!decoder->m_codec || !decoder->m_frame)
        return MediaError(MediaErrorKind::decodingFailed, MediaError::describeFFmpegError(AVERROR(ENOMEM)));
    int result = avcodec_parameters_to_context(decoder->m_codec, stream->codecpar);
    if (result >= 0) {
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
    if (result < 0 && result != AVERROR_EOF) {
        // A damaged packet costs its own samples only, as in a player.
        if (packet)
            return;
    }
    while (true) {
        result = avcodec_receive_frame(m_codec, m_frame);
        if (result < 0)
            break;
        convertFrame(m_frame);
        av_frame_unref(m_frame);
    }
    if (!packet) {
        if (m_resampler) {
            // Flush what the resampler still holds.
            const int pending = swr_get_out_samples(m_resampler, 0);
            if (pending > 0) {
                m_conversion.resize(size_t(pending));
                uint8_t* output[] = {reinterpret_cast<uint8_t*>(m_conversion.data())};
                const int converted = swr_convert(m_resampler, output, pending, nullptr, 0);
                if (converted > 0)
                    appendConverted(m_timelineEnd, converted);
            }
        }
        m_finished = true;
    }
}

bool AudioStreamDecoder::configureResampler(const AVFrame* frame)
{
    const uint64_t mask = frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame->ch_layout.u.mask : 0;
    if (m_resampler && frame->sample_rate == m_resamplerInputRate && frame->format == m_resamplerInputFormat
        && frame->ch_layout.nb_channels == m_resamplerInputChannels && mask == m_resamplerInputMask)
        return true;

    if (m_resampler) {
        // The stream changed its format: keep what the old set-up still holds.
        const int pending = swr_get_out_samples(m_resampler, 0);
        if (pending > 0) {
            m_conversion.resize(size_t(pending));
            uint8_t* output[] = {reinterpret_cast<uint8_t*>(m_conversion.data())};
            const int converted = swr_convert(m_resampler, output, pending, nullptr, 0);
            if (converted > 0)
                appendConverted(m_timelineEnd, converted);
        }
        swr_free(&m_resampler);
    }

    AVChannelLayout inputLayout{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&frame->ch_layout) == 0)
        av_channel_layout_default(&inputLayout, std::max(1, frame->ch_layout.nb_channels));
    else
        av_channel_layout_copy(&inputLayout, &frame->ch_layout);
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    int result = swr_alloc_set_opts2(&m_resampler, &mono, AV_SAMPLE_FMT_FLT, m_sampleRateHertz, &inputLayout,
                                     AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inputLayout);
    if (result >= 0) {
        // Down-mixing keeps the level of the loudest channel at most: two
        // equal channels give the same level in mono, not a louder one.
        av_opt_set_double(m_resampler, "rematrix_maxval", 1.0, 0);
        result = swr_init(m_resampler);
    }
    if (result < 0) {
        qWarning().noquote() << "[Vellumark] cannot convert the audio of stream" << m_streamIndex << MediaError::describeFFmpegError(result);
        swr_free(&m_resampler);
        return false;
    }
    m_resamplerInputRate = frame->sample_rate;
    m_resamplerInputFormat = frame->format;
    m_resamplerInputChannels = frame->ch_layout.nb_channels;
    m_resamplerInputMask = mask;
    return true;
}

void AudioStreamDecoder::convertFrame(const AVFrame* frame)
{
    if (frame->nb_samples <= 0 || frame->sample_rate <= 0 || !configureResampler(frame))
        return;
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

    int64_t expectedStart = m_timelineEnd;
    const int64_t timestamp = frame->best_effort_timestamp;
    if (timestamp != AV_NOPTS_VALUE)
        expectedStart = av_rescale_q(timestamp - m_startOffset, m_codec->pkt_timebase, AVRational{1, m_sampleRateHertz}) - heldBack;
    appendConverted(expectedStart, converted);
}

void AudioStreamDecoder::appendConverted(int64_t expectedStartSample, int64_t convertedCount)
{
    int64_t skip = 0;
    const int64_t tolerance = int64_t(continuityToleranceSeconds * m_sampleRateHertz);
    const int64_t difference = expectedStartSample - m_timelineEnd;
    if (!m_placed) {
        // The first samples go exactly where their timestamp says.
        if (difference > 0)
            padWithSilenceUntil(expectedStartSample);
        else
            skip = -difference;
        m_placed = true;
    } else if (difference > tolerance) {
        padWithSilenceUntil(expectedStartSample);
    } else if (difference < -tolerance) {
        skip = -difference;
    }
    if (skip >= convertedCount)
        return;
    compactBuffer();
    m_samples.insert(m_samples.end(), m_conversion.begin() + skip, m_conversion.begin() + convertedCount);
    m_timelineEnd += convertedCount - skip;
}

void AudioStreamDecoder::padWithSilenceUntil(int64_t timelineSample)
{
    if (timelineSample <= m_timelineEnd)
        return;
    compactBuffer();
    m_samples.resize(m_samples.size() + size_t(timelineSample - m_timelineEnd), 0.0f);
    m_timelineEnd = timelineSample;
    // Silence put in place stands for the start of the stream as well.
    m_placed = true;
}

void AudioStreamDecoder::mixInto(float* destination, int64_t count)
{
    const int64_t available = std::min(count, bufferedSampleCount());
    const float* source = m_samples.data() + m_head;
    for (int64_t index = 0; index < available; ++index)
        destination[index] += source[index];
    m_head += available;
    if (m_head == int64_t(m_samples.size())) {
        m_samples.clear();
        m_head = 0;
    }
}

void AudioStreamDecoder::compactBuffer()
{
    if (m_head > 0 && m_head * 2 >= int64_t(m_samples.size())) {
        m_samples.erase(m_samples.begin(), m_samples.begin() + m_head);
        m_head = 0;
    }
}

} // namespace vellumark
