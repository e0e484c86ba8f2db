/*
 * Exports a media file's audio as an M4A file built with the "ipod" muxer. exportM4A opens the
 * source, reserves a temporary file beside the destination, and then takes one of two paths. A
 * sole AAC audio stream is remuxed packet by packet by copyAacStream. Otherwise Transcoder decodes
 * every decodable audio stream, resamples each to one rate and channel count, places them on the
 * media timeline, mixes them and encodes the mix to AAC. Output owns the muxer and its file, and
 * its open, start and finish must run in that order. On success the temporary file is renamed over
 * the destination; on any failure it is removed.
 */
#include "platform/media/AudioExporter.h"

#include "platform/media/MediaAsset.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace vellumark {

namespace {

using Failure = AudioExporter::Failure;
using FailureKind = AudioExporter::FailureKind;

// Appends libav's text for the error code to the detail; a zero code leaves the detail as it is.
Failure failure(FailureKind kind, const QString& detail, int errorNumber = 0)
{
    if (errorNumber == 0)
        return {kind, detail};
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(errorNumber, text, sizeof text);
    return {kind, detail + QStringLiteral(": ") + QString::fromUtf8(text)};
}

// Rates the encoder may use; encoderSampleRate scans them in this order, so on a tie the earlier,
// higher rate wins.
constexpr std::array<int, 13> aacSampleRates{96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

// A stream that has given nothing for this long while the others went on is
// taken as silent up to there.
constexpr double silentStreamLagSeconds = 30.0;

// Output file under construction: the muxer and its file.
struct Output
{
    AVFormatContext* context = nullptr;
    AVStream* stream = nullptr;
    // Tells the destructor whether the file handle still has to be closed.
    bool fileOpen = false;
    bool headerWritten = false;

    // On a failure path no trailer is written; the file is closed and the context freed, leaving
    // an incomplete file for the caller to discard.
    ~Output()
    {
        if (context) {
            if (fileOpen)
                avio_closep(&context->pb);
            avformat_free_context(context);
        }
    }

    std::optional<Failure> open(const QString& path)
    {
        const QByteArray encodedPath = QFile::encodeName(path);
        // The muxer is chosen by name; the context is allocated here and freed by the destructor.
        const int result = avformat_alloc_output_context2(&context, nullptr, "ipod", encodedPath.constData());
        if (result < 0 || !context)
            return failure(FailureKind::setup, QStringLiteral("no M4A muxer"), result);
        // The only stream, index 0; both writers set every packet's stream_index to 0.
        stream = avformat_new_stream(context, nullptr);
        if (!stream)
            return failure(FailureKind::setup, QStringLiteral("no output stream"));
        return std::nullopt;
    }

    // Must follow setting the stream parameters, because the header is written from them.
    std::optional<Failure> start(const QString& path)
    {
        const QByteArray encodedPath = QFile::encodeName(path);
        int result = avio_open(&context->pb, encodedPath.constData(), AVIO_FLAG_WRITE);
        if (result < 0)
            return failure(FailureKind::setup, QStringLiteral("cannot open %1").arg(path), result);
        fileOpen = true;
        result = avformat_write_header(context, nullptr);
        if (result < 0)
            return failure(FailureKind::setup, QStringLiteral("cannot write the M4A header"), result);
        headerWritten = true;
        return std::nullopt;
    }

    // After success only the context remains, and the destructor frees it.
    std::optional<Failure> finish()
    {
        const int result = av_write_trailer(context);
        if (result < 0)
            return failure(FailureKind::writing, QStringLiteral("cannot finish the M4A file"), result);
        avio_closep(&context->pb);
        fileOpen = false;
        return std::nullopt;
    }
};

struct PacketDeleter
{
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameDeleter
{
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using PacketPointer = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePointer = std::unique_ptr<AVFrame, FrameDeleter>;

// Tracks how far the demuxer got, for the progress reports.
struct ProgressTracker
{
    // Held by reference, so the callback must outlive the tracker.
    const AudioExporter::ProgressFunction& function;
    double durationSeconds = 0;
    double startSeconds = 0;
    // Starts below zero, so the first timed packet is always reported; after that a report needs a
    // gain of at least 0.01, e.g. 0.30 then 0.31, with 0.305 skipped.
    double reported = -1;

    void packetRead(const AVPacket* packet, const AVStream* stream)
    {
        // No callback, or an unknown duration, means no reports.
        if (!function || durationSeconds <= 0)
            return;
        const int64_t timestamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (timestamp == AV_NOPTS_VALUE)
            return;
        // Seconds from the media start; e.g. pts 480000 in time base 1/48000 with start 0 gives 10
        // s, which is 0.1 of a 100 s duration.
        const double seconds = timestamp * av_q2d(stream->time_base) - startSeconds;
        const double fraction = std::clamp(seconds / durationSeconds, 0.0, 1.0);
        if (fraction - reported >= 0.01) {
            reported = fraction;
            function(fraction);
        }
    }
};

// Copies the AAC packets as they are, with no decoding, into the new container.
std::optional<Failure> copyAacStream(MediaAsset& asset, int streamIndex, const QString& outputPath, std::stop_token stopToken,
                                     const AudioExporter::ProgressFunction& progress)
{
    AVFormatContext* input = asset.formatContext();
    AVStream* inputStream = input->streams[streamIndex];
    Output output;
    if (auto problem = output.open(outputPath))
        return problem;
    int result = avcodec_parameters_copy(output.stream->codecpar, inputStream->codecpar);
    if (result < 0)
        return failure(FailureKind::setup, QStringLiteral("cannot copy the stream parameters"), result);
    // A zero tag lets the muxer choose the tag that suits its own container instead of keeping the
    // source's.
    output.stream->codecpar->codec_tag = 0;
    // Only a starting value; the header write may change it, which is why packets are rescaled
    // below.
    output.stream->time_base = inputStream->time_base;
    if (auto problem = output.start(outputPath))
        return problem;

    // Other streams are discarded in the shared input context, so the demuxer skips them.
    for (unsigned index = 0; index < input->nb_streams; ++index)
        input->streams[index]->discard = int(index) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    ProgressTracker tracker{progress, asset.durationSeconds(), asset.startSeconds()};
    PacketPointer packet(av_packet_alloc());
    while (true) {
        if (stopToken.stop_requested())
            return failure(FailureKind::stopped, QStringLiteral("stopped"));
        result = av_read_frame(input, packet.get());
        if (result == AVERROR_EOF)
            break;
        if (result < 0)
            return failure(FailureKind::writing, QStringLiteral("cannot read the source"), result);
        // Packets of other streams may still arrive; they are released and skipped.
        if (packet->stream_index != streamIndex) {
            av_packet_unref(packet.get());
            continue;
        }
        tracker.packetRead(packet.get(), inputStream);
        av_packet_rescale_ts(packet.get(), inputStream->time_base, output.stream->time_base);
        packet->stream_index = 0;
        // The source byte position means nothing in the new file.
        packet->pos = -1;
        result = av_interleaved_write_frame(output.context, packet.get());
        av_packet_unref(packet.get());
        if (result < 0)
            return failure(FailureKind::writing, QStringLiteral("cannot write audio"), result);
    }
    // Writes the trailer and closes the file; its result is the export's result.
    return output.finish();
}

// One decoded source stream, converted to the output's rate and channels
// and placed on the media timeline.
struct SourceStream
{
    AVStream* stream = nullptr;
    AVCodecContext* decoder = nullptr;
    SwrContext* resampler = nullptr;
    int outputChannels = 0;
    int outputRate = 0;
    // Media start in AV_TIME_BASE (microsecond) units; it is subtracted so that timeline frame 0
    // is the media start.
    int64_t mediaStartMicroseconds = 0;
    // Interleaved samples waiting to be mixed; the first belongs to the
    // mixer's position.
    std::vector<float> pending;
    // Timeline frame one past the last buffered sample.
    int64_t timelineEnd = 0;
    // Set on the first converted frame, when the leading silence for the stream's start offset is
    // added once.
    bool placed = false;
    // Set after the decoder and resampler are drained; no more samples follow.
    bool finished = false;

    ~SourceStream()
    {
        swr_free(&resampler);
        avcodec_free_context(&decoder);
    }

    // Needs outputChannels to be set, which openSources does before any decoding.
    int64_t bufferedFrames() const { return int64_t(pending.size()) / outputChannels; }

    void appendSilence(int64_t frames)
    {
        if (frames <= 0)
            return;
        pending.insert(pending.end(), size_t(frames * outputChannels), 0.0f);
        timelineEnd += frames;
    }

    // Made lazily from the first frame's real format, rate and layout; later frames go through the
    // same resampler.
    bool configureResampler(const AVFrame* frame)
    {
        if (resampler)
            return true;
        AVChannelLayout outputLayout;
        av_channel_layout_default(&outputLayout, outputChannels);
        AVChannelLayout inputLayout;
        // An unspecified or empty layout is replaced by the default layout for its channel count,
        // at least one channel.
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0)
            av_channel_layout_default(&inputLayout, std::max(1, frame->ch_layout.nb_channels));
        else
            av_channel_layout_copy(&inputLayout, &frame->ch_layout);
        // The output is interleaved float at the shared rate with the default layout for the
        // output channel count.
        const int result = swr_alloc_set_opts2(&resampler, &outputLayout, AV_SAMPLE_FMT_FLT, outputRate, &inputLayout,
                                               AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&inputLayout);
        av_channel_layout_uninit(&outputLayout);
        // On failure the resampler is reset to null, so this frame is dropped and the next frame
        // tries again.
        if (result < 0 || swr_init(resampler) < 0) {
            swr_free(&resampler);
            return false;
        }
        return true;
    }

    void convert(const AVFrame* frame)
    {
        if (!configureResampler(frame))
            return;
        // Leading silence is the first timestamp minus the media start; e.g. a stream starting 0.5
        // s after the media start at 48000 Hz gets 24000 silent frames. A negative offset adds
        // nothing.
        if (!placed) {
            placed = true;
            const int64_t timestamp = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
            if (timestamp != AV_NOPTS_VALUE) {
                const int64_t start = av_rescale_q(mediaStartMicroseconds, AV_TIME_BASE_Q, stream->time_base);
                appendSilence(av_rescale_q(timestamp - start, stream->time_base, AVRational{1, outputRate}));
            }
        }
        // swr_get_out_samples also counts samples delayed inside the resampler, so capacity is an
        // upper bound.
        const int capacity = swr_get_out_samples(resampler, frame->nb_samples);
        if (capacity <= 0)
            return;
        std::vector<float> converted(size_t(capacity) * outputChannels);
        uint8_t* destination = reinterpret_cast<uint8_t*>(converted.data());
        // Only the frames actually produced are appended, which may be fewer than the capacity.
        const int produced = swr_convert(resampler, &destination, capacity, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        if (produced <= 0)
            return;
        pending.insert(pending.end(), converted.begin(), converted.begin() + size_t(produced) * outputChannels);
        timelineEnd += produced;
    }

    // Converting with no input drains the samples the resampler still holds, 4096 frames at a time
    // until none are left.
    void flushResampler()
    {
        if (!resampler)
            return;
        std::vector<float> converted(size_t(4096) * outputChannels);
        while (true) {
            uint8_t* destination = reinterpret_cast<uint8_t*>(converted.data());
            const int produced = swr_convert(resampler, &destination, 4096, nullptr, 0);
            if (produced <= 0)
                break;
            pending.insert(pending.end(), converted.begin(), converted.begin() + size_t(produced) * outputChannels);
            timelineEnd += produced;
        }
    }

    // A null packet drains the decoder and ends the stream.
    void decode(const AVPacket* packet, AVFrame* frame)
    {
        // Only a failing real packet stops here; while draining, a send error still lets the
        // remaining frames be received.
        if (avcodec_send_packet(decoder, packet) < 0 && packet)
            return; // a damaged packet is skipped
        while (avcodec_receive_frame(decoder, frame) >= 0) {
            convert(frame);
            av_frame_unref(frame);
        }
        // After draining, transcode never feeds this stream again.
        if (!packet) {
            flushResampler();
            finished = true;
        }
    }
};

// run() calls openSources, openEncoder and transcode in that order, each depending on what the
// previous one set up.
class Transcoder
{
public:
    Transcoder(MediaAsset& asset, const QString& outputPath, std::stop_token stopToken, const AudioExporter::ProgressFunction& progress)
        : m_asset(asset)
        , m_outputPath(outputPath)
        , m_stopToken(stopToken)
        , m_progress(progress)
    {
    }

    // The sources, output and frame free themselves as members after this body.
    ~Transcoder() { avcodec_free_context(&m_encoder); }

    std::optional<Failure> run()
    {
        if (auto problem = openSources())
            return problem;
        if (auto problem = openEncoder())
            return problem;
        return transcode();
    }

private:
    std::optional<Failure> openSources()
    {
        AVFormatContext* input = m_asset.formatContext();
        // Every stream is placed relative to this start; no start time counts as 0.
        const int64_t mediaStart = input->start_time == AV_NOPTS_VALUE ? 0 : input->start_time;
        int sourceRate = 0;
        int channels = 0;
        // Lookup by demuxer stream index; the entry stays null for each stream that is not
        // decoded.
        m_streamByIndex.assign(input->nb_streams, nullptr);
        for (unsigned index = 0; index < input->nb_streams; ++index) {
            AVStream* stream = input->streams[index];
            // Every stream is discarded first; only audio streams whose decoder opens are enabled
            // again.
            stream->discard = AVDISCARD_ALL;
            if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
                continue;
            const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
            if (!codec)
                continue;
            auto source = std::make_unique<SourceStream>();
            source->stream = stream;
            source->mediaStartMicroseconds = mediaStart;
            source->decoder = avcodec_alloc_context3(codec);
            // On any failure the source is dropped, and its destructor frees the decoder.
            if (!source->decoder || avcodec_parameters_to_context(source->decoder, stream->codecpar) < 0)
                continue;
            source->decoder->pkt_timebase = stream->time_base;
            if (avcodec_open2(source->decoder, codec, nullptr) < 0)
                continue;
            stream->discard = AVDISCARD_DEFAULT;
            // The rate comes from the first opened stream; the channel count is the largest over
            // all of them.
            if (sourceRate == 0)
                sourceRate = source->decoder->sample_rate;
            channels = std::max(channels, source->decoder->ch_layout.nb_channels);
            m_streamByIndex[index] = source.get();
            m_sources.push_back(std::move(source));
        }
        if (m_sources.empty())
            return failure(FailureKind::setup, QStringLiteral("no decodable audio stream in %1").arg(m_asset.filePath()));
        // 44100 stands in when the first stream reports no rate, and the nearest AAC rate is then
        // chosen; e.g. 22050 stays 22050.
        m_rate = AudioExporter::encoderSampleRate(sourceRate > 0 ? sourceRate : 44100);
        // At most stereo, so e.g. 5.1 sources are downmixed by their resamplers to 2 channels.
        m_channels = std::clamp(channels, 1, 2);
        for (auto& source : m_sources) {
            source->outputChannels = m_channels;
            source->outputRate = m_rate;
        }
        return std::nullopt;
    }

    std::optional<Failure> openEncoder()
    {
        const AVCodec* codec = avcodec_find_encoder_by_name("aac");
        if (!codec)
            return failure(FailureKind::setup, QStringLiteral("no AAC encoder"));
        // The output is opened before the encoder so that its format flags are known for the
        // global-header choice below.
        if (auto problem = m_output.open(m_outputPath))
            return problem;
        m_encoder = avcodec_alloc_context3(codec);
        if (!m_encoder)
            return failure(FailureKind::setup, QStringLiteral("no AAC encoder context"));
        m_encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
        m_encoder->sample_rate = m_rate;
        av_channel_layout_default(&m_encoder->ch_layout, m_channels);
        m_encoder->bit_rate = AudioExporter::bitRateForChannels(m_channels);
        m_encoder->profile = FF_PROFILE_AAC_LOW;
        m_encoder->time_base = AVRational{1, m_rate};
        // When the format wants codec headers in the container, the encoder must put them in
        // extradata instead of in each packet.
        if (m_output.context->oformat->flags & AVFMT_GLOBALHEADER)
            m_encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int result = avcodec_open2(m_encoder, codec, nullptr);
        if (result < 0)
            return failure(FailureKind::setup, QStringLiteral("cannot open the AAC encoder"), result);
        result = avcodec_parameters_from_context(m_output.stream->codecpar, m_encoder);
        if (result < 0)
            return failure(FailureKind::setup, QStringLiteral("cannot describe the AAC stream"), result);
        // Samples are the encoder's time unit; the muxer may change the stream's base at start,
        // and receivePackets rescales to it.
        m_output.stream->time_base = m_encoder->time_base;
        if (auto problem = m_output.start(m_outputPath))
            return problem;
        // 1024 stands in if the encoder reports no fixed frame size.
        m_frameSize = m_encoder->frame_size > 0 ? m_encoder->frame_size : 1024;
        m_frame.reset(av_frame_alloc());
        return std::nullopt;
    }

    // Each packet goes to its source's decoder, lagging streams are padded, and whatever every
    // live stream holds is mixed and encoded. After end of file each decoder is drained and
    // everything left is mixed and flushed.
    std::optional<Failure> transcode()
    {
        AVFormatContext* input = m_asset.formatContext();
        ProgressTracker tracker{m_progress, m_asset.durationSeconds(), m_asset.startSeconds()};
        PacketPointer packet(av_packet_alloc());
        FramePointer decoded(av_frame_alloc());
        while (true) {
            if (m_stopToken.stop_requested())
                return failure(FailureKind::stopped, QStringLiteral("stopped"));
            const int result = av_read_frame(input, packet.get());
            if (result == AVERROR_EOF)
                break;
            if (result < 0)
                return failure(FailureKind::writing, QStringLiteral("cannot read the source"), result);
            // An index beyond the table, or a stream that is not decoded, yields null, and the
            // packet is only released.
            SourceStream* source = unsigned(packet->stream_index) < m_streamByIndex.size() ? m_streamByIndex[packet->stream_index] : nullptr;
            if (source && !source->finished) {
                tracker.packetRead(packet.get(), source->stream);
                source->decode(packet.get(), decoded.get());
            }
            av_packet_unref(packet.get());
            // Padding comes before mixing, so one stream that has gone silent cannot hold back the
            // mix indefinitely.
            padLaggingStreams();
            if (auto problem = mix(false))
                return problem;
        }
        for (auto& source : m_sources) {
            if (!source->finished)
                source->decode(nullptr, decoded.get());
        }
        // The last mix takes everything buffered; encodePending(true) then sends the short
        // remainder and flushes the encoder.
        if (auto problem = mix(true))
            return problem;
        if (auto problem = encodePending(true))
            return problem;
        return m_output.finish();
    }

    // A live stream more than 30 s behind the furthest one is filled with silence up to that
    // point. E.g. at 48000 Hz with the longest end at 2,000,000 frames the limit is 560,000, so a
    // stream ending at 400,000 gets 160,000 silent frames.
    void padLaggingStreams()
    {
        int64_t longest = 0;
        for (const auto& source : m_sources)
            longest = std::max(longest, source->timelineEnd);
        const int64_t silentUntil = longest - int64_t(silentStreamLagSeconds * m_rate);
        for (auto& source : m_sources) {
            if (!source->finished && source->placed && source->timelineEnd < silentUntil)
                source->appendSilence(silentUntil - source->timelineEnd);
            else if (!source->finished && !source->placed && silentUntil > 0 && source->timelineEnd < silentUntil)
                source->appendSilence(silentUntil - source->timelineEnd);
        }
    }

    // Adds what every stream has to the encoder's input; at the end, all of it.
    std::optional<Failure> mix(bool atEnd)
    {
        // Only as many frames as every unfinished stream holds are mixed; e.g. A holds 3000 and B
        // 1200 gives 1200. At the end, or once all are finished, the longest buffer is taken.
        int64_t frames = INT64_MAX;
        int64_t longest = 0;
        for (const auto& source : m_sources) {
            longest = std::max(longest, source->bufferedFrames());
            if (!source->finished)
                frames = std::min(frames, source->bufferedFrames());
        }
        if (atEnd || frames == INT64_MAX)
            frames = longest;
        if (frames <= 0)
            return std::nullopt;
        // Appended after any leftover that was too short for a whole encoder frame.
        const size_t offset = m_mixed.size();
        m_mixed.resize(offset + size_t(frames) * m_channels, 0.0f);
        float* destination = m_mixed.data() + offset;
        for (auto& source : m_sources) {
            // A stream with fewer samples leaves the rest of the span at zero.
            const size_t available = std::min(source->pending.size(), size_t(frames) * m_channels);
            for (size_t index = 0; index < available; ++index)
                destination[index] += source->pending[index];
            source->pending.erase(source->pending.begin(), source->pending.begin() + available);
        }
        // Summed streams are clamped to the float full-scale range.
        for (size_t index = 0; index < size_t(frames) * m_channels; ++index)
            destination[index] = std::clamp(destination[index], -1.0f, 1.0f);
        return encodePending(false);
    }

    // Encodes one frame from interleaved samples by splitting them into the planar layout the
    // encoder takes.
    std::optional<Failure> sendFrame(const float* samples, int frames)
    {
        AVFrame* frame = m_frame.get();
        // av_frame_get_buffer needs a frame without buffers, so the previous one's are released
        // first.
        av_frame_unref(frame);
        frame->nb_samples = frames;
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = m_rate;
        av_channel_layout_copy(&frame->ch_layout, &m_encoder->ch_layout);
        int result = av_frame_get_buffer(frame, 0);
        if (result < 0)
            return failure(FailureKind::writing, QStringLiteral("no frame buffer"), result);
        for (int channel = 0; channel < m_channels; ++channel) {
            // One plane per channel; interleaved L0 R0 L1 R1 becomes L0 L1 and R0 R1.
            float* plane = reinterpret_cast<float*>(frame->extended_data[channel]);
            for (int index = 0; index < frames; ++index)
                plane[index] = samples[index * m_channels + channel];
        }
        // Timestamps count samples, matching the encoder's time base of one over the rate.
        frame->pts = m_nextPts;
        m_nextPts += frames;
        result = avcodec_send_frame(m_encoder, frame);
        if (result < 0)
            return failure(FailureKind::writing, QStringLiteral("cannot encode audio"), result);
        return receivePackets();
    }

    // Writes every packet the encoder has ready; EAGAIN means it needs more input and EOF that it
    // is fully flushed.
    std::optional<Failure> receivePackets()
    {
        PacketPointer packet(av_packet_alloc());
        while (true) {
            const int result = avcodec_receive_packet(m_encoder, packet.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return std::nullopt;
            if (result < 0)
                return failure(FailureKind::writing, QStringLiteral("cannot encode audio"), result);
            av_packet_rescale_ts(packet.get(), m_encoder->time_base, m_output.stream->time_base);
            packet->stream_index = 0;
            const int written = av_interleaved_write_frame(m_output.context, packet.get());
            av_packet_unref(packet.get());
            if (written < 0)
                return failure(FailureKind::writing, QStringLiteral("cannot write audio"), written);
        }
    }

    // Sends whole frames of m_frameSize and keeps the remainder; e.g. 1024-frame stereo frames
    // take 2048 floats, so 5000 floats send two frames and keep 904. At the end the short
    // remainder goes too, and the encoder is flushed.
    std::optional<Failure> encodePending(bool atEnd)
    {
        const size_t frameSamples = size_t(m_frameSize) * m_channels;
        size_t consumed = 0;
        while (m_mixed.size() - consumed >= frameSamples) {
            if (auto problem = sendFrame(m_mixed.data() + consumed, m_frameSize))
                return problem;
            consumed += frameSamples;
        }
        if (atEnd && m_mixed.size() > consumed) {
            if (auto problem = sendFrame(m_mixed.data() + consumed, int((m_mixed.size() - consumed) / m_channels)))
                return problem;
            consumed = m_mixed.size();
        }
        // The consumed samples are removed from the front in one step.
        m_mixed.erase(m_mixed.begin(), m_mixed.begin() + consumed);
        if (atEnd) {
            // A null frame starts the flush; EOF means it was already flushing.
            const int result = avcodec_send_frame(m_encoder, nullptr);
            if (result < 0 && result != AVERROR_EOF)
                return failure(FailureKind::writing, QStringLiteral("cannot finish encoding"), result);
            return receivePackets();
        }
        return std::nullopt;
    }

    MediaAsset& m_asset;
    QString m_outputPath;
    std::stop_token m_stopToken;
    // Held by reference, so the callback must outlive the transcoder.
    const AudioExporter::ProgressFunction& m_progress;
    std::vector<std::unique_ptr<SourceStream>> m_sources;
    std::vector<SourceStream*> m_streamByIndex;
    Output m_output;
    AVCodecContext* m_encoder = nullptr;
    FramePointer m_frame;
    int m_rate = 44100;
    int m_channels = 2;
    int m_frameSize = 1024;
    int64_t m_nextPts = 0;
    std::vector<float> m_mixed;
};

} // namespace

// 64 kb/s per channel, with the count clamped to 1–2: mono 64000, stereo or more 128000.
int AudioExporter::bitRateForChannels(int channelCount)
{
    return 64000 * std::clamp(channelCount, 1, 2);
}

// Picks the nearest listed rate; e.g. 46050 is 1950 from both 48000 and 44100, and 48000 is kept
// because it comes first.
int AudioExporter::encoderSampleRate(int sourceRateHertz)
{
    int best = aacSampleRates.front();
    for (const int rate : aacSampleRates) {
        if (std::abs(rate - sourceRateHertz) < std::abs(best - sourceRateHertz))
            best = rate;
    }
    return best;
}

std::optional<AudioExporter::Failure> AudioExporter::exportM4A(const QString& sourcePath, const QString& destinationPath,
                                                               const QString& temporaryTemplate, std::stop_token stopToken,
                                                               const ProgressFunction& progress)
{
    MediaResult<MediaAsset> opened = MediaAsset::open(sourcePath);
    if (!opened)
        return Failure{FailureKind::setup, opened.error().descriptionKey() + QStringLiteral(" ") + opened.error().detail()};
    MediaAsset asset = std::move(opened.value());
    const QList<MediaStreamInfo> audioStreams = asset.audioStreams();
    if (audioStreams.isEmpty())
        return Failure{FailureKind::setup, QStringLiteral("no audio stream in %1").arg(sourcePath)};

    const QFileInfo destination(destinationPath);
    // Placed in the destination's folder so that the final rename stays on one file system.
    QTemporaryFile temporary(QDir(destination.absolutePath()).filePath(temporaryTemplate));
    if (!temporary.open())
        return Failure{FailureKind::setup, QStringLiteral("cannot create a file in %1: %2").arg(destination.absolutePath(), temporary.errorString())};
    // Closed so that libav opens the path itself; the object keeps the name and still removes the
    // file when destroyed.
    temporary.close();
    const QString temporaryPath = temporary.fileName();

    std::optional<Failure> problem;
    // Only a sole AAC audio stream is copied; any other stream count or codec is transcoded.
    if (audioStreams.size() == 1 && audioStreams.first().codecName == QLatin1String("aac"))
        problem = copyAacStream(asset, audioStreams.first().index, temporaryPath, stopToken, progress);
    else
        problem = Transcoder(asset, temporaryPath, stopToken, progress).run();
    if (problem)
        return problem; // the temporary file removes itself

    // A temporary file is created readable by its owner only; here it becomes readable by group
    // and others too.
    QFile::setPermissions(temporaryPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    std::error_code error;
    // Replaces any existing file at the destination.
    std::filesystem::rename(QFile::encodeName(temporaryPath).toStdString(), QFile::encodeName(destination.absoluteFilePath()).toStdString(), error);
    if (error)
        return Failure{FailureKind::writing, QStringLiteral("cannot move the audio into place: %1").arg(QString::fromStdString(error.message()))};
    // The file now lives at the destination, so the temporary object must not remove it.
    temporary.setAutoRemove(false);
    // A final report of 1.0, since the tracker may stop short of it.
    if (progress)
        progress(1.0);
    return std::nullopt;
}

} // namespace vellumark
