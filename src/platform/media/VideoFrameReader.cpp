#include "VideoFrameReader.h"

#include "platform/threads/ComputeThreadBudget.h"

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace vellumark {

namespace {

// Timestamps closer than this are the same time.
constexpr double sameTimeSeconds = 1e-6;

// A frame that no other frame refers to is not decoded when it is shown this
// long before the earliest time a scan still has to answer (less its
// tolerance): it cannot answer that time, and the ones after it decode the
// same without it. Most of the way from a keyframe to a far time is skipped
// at a fraction of the cost this way.
constexpr double skippableLeadSeconds = 1.0;

uint32_t subtypeOf(char first, char second, char third, char fourth)
{
    return (uint32_t(uint8_t(first)) << 24) | (uint32_t(uint8_t(second)) << 16) | (uint32_t(uint8_t(third)) << 8)
        | uint32_t(uint8_t(fourth));
}

// FFmpeg keeps a tag's first character in the lowest byte.
uint32_t subtypeOfTag(unsigned tag)
{
    return subtypeOf(char(tag & 0xFF), char((tag >> 8) & 0xFF), char((tag >> 16) & 0xFF), char((tag >> 24) & 0xFF));
}

// The usual tag of a codec in files whose container carries none.
std::optional<uint32_t> usualSubtype(AVCodecID codec)
{
    switch (codec) {
    case AV_CODEC_ID_H264: return subtypeOf('a', 'v', 'c', '1');
    case AV_CODEC_ID_HEVC: return subtypeOf('h', 'v', 'c', '1');
    case AV_CODEC_ID_VP9: return subtypeOf('v', 'p', '0', '9');
    case AV_CODEC_ID_VP8: return subtypeOf('v', 'p', '0', '8');
    case AV_CODEC_ID_AV1: return subtypeOf('a', 'v', '0', '1');
    case AV_CODEC_ID_MPEG4: return subtypeOf('m', 'p', '4', 'v');
    case AV_CODEC_ID_MPEG2VIDEO: return subtypeOf('m', 'p', '2', 'v');
    case AV_CODEC_ID_MJPEG: return subtypeOf('j', 'p', 'e', 'g');
    case AV_CODEC_ID_PRORES: return subtypeOf('a', 'p', 'c', 'n');
    default: break;
    }
    const AVCodecTag* const tables[] = {avformat_get_mov_video_tags(), nullptr};
    const unsigned tag = av_codec_get_tag(tables, codec);
    if (tag == 0)
        return std::nullopt;
    return subtypeOfTag(tag);
}

const AVStream* firstVideoStream(const AVFormatContext* context)
{
    for (unsigned index = 0; index < context->nb_streams; ++index) {
        const AVStream* stream = context->streams[index];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0)
            return stream;
    }
    return nullptr;
}

int rotationOf(const AVStream* stream)
{
#if LIBAVFORMAT_VERSION_MAJOR < 61
    const auto* matrix = reinterpret_cast<const int32_t*>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
#else
    const AVPacketSideData* data = av_packet_side_data_get(stream->codecpar->coded_side_data, stream->codecpar->nb_coded_side_data,
                                                           AV_PKT_DATA_DISPLAYMATRIX);
    const auto* matrix = data ? reinterpret_cast<const int32_t*>(data->data) : nullptr;
#endif
    if (!matrix)
        return 0;
    // The matrix gives the counter-clockwise angle; the picture is turned
    // the other way round to stand upright.
    const double counterClockwise = av_display_rotation_get(matrix);
    if (std::isnan(counterClockwise))
        return 0;
    int clockwise = int(std::lround(-counterClockwise / 90.0)) * 90;
    clockwise %= 360;
    if (clockwise < 0)
        clockwise += 360;
    return clockwise;
}

} // namespace

struct VideoFrameReader::State
{
    explicit State(MediaAsset openedAsset)
        : asset(std::move(openedAsset))
    {
    }
    ~State()
    {
        sws_freeContext(scaler);
        av_frame_free(&current);
        av_frame_free(&previous);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
    }

    MediaAsset asset;
    AVStream* stream = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* current = nullptr;
    AVFrame* previous = nullptr;
    SwsContext* scaler = nullptr;
    double startSeconds = 0;
    double nominalFrameSeconds = 1.0 / 30.0;
    int rotationDegrees = 0;
    QSize displaySize;
    bool endOfInput = false;
    // Whether the stream's packets give their frames' presentation times
    // only through the order they are decoded in (below).
    bool timedByDecodingOrder = false;
    // The decoding times of the packets sent since the last seek whose
    // frames have not come out yet, rising.
    std::deque<int64_t> pendingDecodingTimes;
    // Frames shown before this time that no other frame refers to are not
    // decoded.
    double skipUnreferencedBeforeSeconds = -std::numeric_limits<double>::infinity();

    double frameTime(const AVFrame* frame, double fallback) const
    {
        const int64_t timestamp = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
        if (timestamp == AV_NOPTS_VALUE)
            return fallback;
        return timestamp * av_q2d(stream->time_base) - startSeconds;
    }

    // Positions the demuxer at the keyframe at or before the time.
    void seek(double seconds)
    {
        const double target = std::max(0.0, seconds) + startSeconds;
        const int64_t timestamp = int64_t(std::floor(target / av_q2d(stream->time_base)));
        if (av_seek_frame(asset.formatContext(), stream->index, timestamp, AVSEEK_FLAG_BACKWARD) < 0)
            av_seek_frame(asset.formatContext(), -1, asset.formatContext()->start_time == AV_NOPTS_VALUE ? 0 : asset.formatContext()->start_time,
                          AVSEEK_FLAG_BACKWARD);
        flush();
    }

    // The decoder starts over at the demuxer's new position.
    void flush()
    {
        avcodec_flush_buffers(codec);
        pendingDecodingTimes.clear();
        endOfInput = false;
    }

    // Positions the demuxer at the first packet of the file. A container
    // read without an index (MPEG-TS, MPEG-PS) finds a time by searching
    // decoding times, which for the first keyframe lie before the file's
    // start: it goes back to the first byte instead.
    void seekToBeginning()
    {
        AVFormatContext* context = asset.formatContext();
        const bool searchedByTime = (context->iformat->flags & AVFMT_TS_DISCONT) != 0;
        if (!searchedByTime || av_seek_frame(context, -1, 0, AVSEEK_FLAG_BYTE) < 0)
            av_seek_frame(context, -1, context->start_time == AV_NOPTS_VALUE ? 0 : context->start_time, AVSEEK_FLAG_BACKWARD);
        flush();
    }

    // The next decoded frame of the stream into `current`: 0, AVERROR_EOF at
    // the end, another error when the file cannot be read.
    int receive()
    {
        while (true) {
            int result = avcodec_receive_frame(codec, current);
            if (result >= 0) {
                timeByDecodingOrder(current);
                return 0;
            }
            if (result == AVERROR_EOF)
                return AVERROR_EOF;
            if (result != AVERROR(EAGAIN)) {
                // A damaged frame costs itself only.
                continue;
            }
            if (endOfInput)
                return AVERROR_EOF;
            result = av_read_frame(asset.formatContext(), packet);
            if (result < 0) {
                // The end of the file, or a read error: what the decoder
                // still holds comes out, then the stream ends.
                endOfInput = true;
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            if (packet->stream_index == stream->index) {
                const bool early = packet->pts != AV_NOPTS_VALUE
                    && packet->pts * av_q2d(stream->time_base) - startSeconds < skipUnreferencedBeforeSeconds;
                // Read by the decoder when the packet is sent, also with frame threads.
                codec->skip_frame = early ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
                if (avcodec_send_packet(codec, packet) >= 0 && timedByDecodingOrder && packet->pts == AV_NOPTS_VALUE
                    && packet->dts != AV_NOPTS_VALUE)
                    pendingDecodingTimes.push_back(packet->dts);
            }
            av_packet_unref(packet);
        }
    }

    // A container that stores one frame a tick in decoding order and no
    // presentation times (AVI) leaves the decoder to guess a reordered
    // frame's time from the packet it came out with, which is later than
    // the frame by the codec's reordering delay (two frames of x264's
    // default B-frames). The frames' presentation times are the same ticks
    // in the order the frames come out: each frame takes the earliest
    // decoding time still waiting.
    void timeByDecodingOrder(AVFrame* frame)
    {
        if (frame->pts != AV_NOPTS_VALUE || pendingDecodingTimes.empty())
            return;
        frame->pts = pendingDecodingTimes.front();
        frame->best_effort_timestamp = frame->pts;
        pendingDecodingTimes.pop_front();
    }

    std::optional<QImage> convert(const AVFrame* frame, QSize maximumSize)
    {
        if (frame->width <= 0 || frame->height <= 0)
            return std::nullopt;
        const QSize fitted = VideoFrameReader::fittedSize(displaySize, maximumSize);
        // Scale first, in the coded orientation, then turn.
        const bool sideways = rotationDegrees == 90 || rotationDegrees == 270;
        const QSize scaled = sideways ? fitted.transposed() : fitted;
        scaler = sws_getCachedContext(scaler, frame->width, frame->height, AVPixelFormat(frame->format), scaled.width(), scaled.height(),
                                      AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler)
            return std::nullopt;
        const int colourSpace = frame->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
        const int* coefficients = sws_getCoefficients(colourSpace);
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
        const bool isYuv = descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_RGB) == 0;
        if (isYuv)
            sws_setColorspaceDetails(scaler, coefficients, frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                     0, 1 << 16, 1 << 16);
        // The converter's fast path for a frame kept at its size writes rows
        // in steps of eight pixels and, where a row's bytes end before the
        // last full step, leaves the pixels past the last whole step out (6
        // of 854, 6 of 1366): it gets rows wide enough for the whole step,
        // and the picture is cut to its width after.
        const int rowPixels = (scaled.width() + 15) / 16 * 16;
        QImage image(QSize(rowPixels, scaled.height()), QImage::Format_RGB32);
        if (image.isNull())
            return std::nullopt;
        uint8_t* destination[4] = {image.bits(), nullptr, nullptr, nullptr};
        const int destinationStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
        if (sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, destination, destinationStride) <= 0)
            return std::nullopt;
        if (rowPixels != scaled.width())
            image = image.copy(QRect(QPoint(0, 0), scaled));
        if (rotationDegrees != 0)
            image = image.transformed(QTransform().rotate(rotationDegrees));
        return image;
    }
};

VideoFrameReader::VideoFrameReader(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

VideoFrameReader::VideoFrameReader(VideoFrameReader&&) noexcept = default;
VideoFrameReader& VideoFrameReader::operator=(VideoFrameReader&&) noexcept = default;
VideoFrameReader::~VideoFrameReader() = default;

MediaResult<VideoFrameReader> VideoFrameReader::open(const QString& filePath)
{
    MediaResult<MediaAsset> asset = MediaAsset::open(filePath);
    if (!asset)
        return asset.error();
    return open(std::move(asset).value());
}

MediaResult<VideoFrameReader> VideoFrameReader::open(MediaAsset asset)
{
    auto state = std::make_unique<State>(std::move(asset));
    AVFormatContext* context = state->asset.formatContext();
    const AVStream* video = firstVideoStream(context);
    if (!video)
        return MediaError(MediaErrorKind::notMedia, QStringLiteral("no video stream: ") + state->asset.filePath());
    state->stream = context->streams[video->index];
    // Only the picture is read.
    for (unsigned index = 0; index < context->nb_streams; ++index)
        context->streams[index]->discard = int(index) == video->index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

    const AVCodec* decoder = avcodec_find_decoder(video->codecpar->codec_id);
    if (!decoder)
        return MediaError(MediaErrorKind::decodingFailed,
                          QStringLiteral("no decoder for ") + QString::fromLatin1(avcodec_get_name(video->codecpar->codec_id)));
    state->codec = avcodec_alloc_context3(decoder);
    state->packet = av_packet_alloc();
    state->current = av_frame_alloc();
    state->previous = av_frame_alloc();
    if (!state->codec || !state->packet || !state->current || !state->previous)
        return MediaError(MediaErrorKind::decodingFailed, MediaError::describeFFmpegError(AVERROR(ENOMEM)));
    int result = avcodec_parameters_to_context(state->codec, video->codecpar);
    if (result >= 0) {
        state->codec->pkt_timebase = video->time_base;
        // 0: as many as the machine has.
        state->codec->thread_count = ComputeThreadBudget::currentClaimThreadCount();
        state->codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        result = avcodec_open2(state->codec, decoder, nullptr);
    }
    if (result < 0)
        return MediaError(MediaErrorKind::decodingFailed, QString::fromLatin1(decoder->name) + QStringLiteral(": ") + MediaError::describeFFmpegError(result));

    state->startSeconds = state->asset.startSeconds();
    // AVI, with codecs that reorder frames and decode one frame from each packet.
    const AVCodecID codecID = video->codecpar->codec_id;
    state->timedByDecodingOrder = (codecID == AV_CODEC_ID_H264 || codecID == AV_CODEC_ID_HEVC)
        && qstrcmp(context->iformat->name, "avi") == 0;
    const AVRational rate = video->avg_frame_rate.num > 0 && video->avg_frame_rate.den > 0 ? video->avg_frame_rate : video->r_frame_rate;
    if (rate.num > 0 && rate.den > 0)
        state->nominalFrameSeconds = av_q2d(av_inv_q(rate));
    state->rotationDegrees = rotationOf(video);
    int width = video->codecpar->width;
    const int height = video->codecpar->height;
    const AVRational pixelAspect = av_guess_sample_aspect_ratio(context, state->stream, nullptr);
    if (pixelAspect.num > 0 && pixelAspect.den > 0 && pixelAspect.num != pixelAspect.den)
        width = std::max(1, int(std::lround(width * av_q2d(pixelAspect))));
    state->displaySize = QSize(width, height);
    if (state->rotationDegrees == 90 || state->rotationDegrees == 270)
        state->displaySize.transpose();
    return VideoFrameReader(std::move(state));
}

std::optional<uint32_t> VideoFrameReader::codecSubtype(const MediaAsset& asset)
{
    const AVStream* video = firstVideoStream(asset.formatContext());
    if (!video)
        return std::nullopt;
    const AVCodecID codec = video->codecpar->codec_id;
    const uint32_t tag = video->codecpar->codec_tag;
    // A tag of the MP4 family names the codec's own variant ("avc3", "hev1");
    // other containers tag a stream in their own terms (MPEG-TS by the
    // number of its stream type, or "HEVC"), which say nothing more than the
    // codec does.
    const AVCodecTag* const tables[] = {avformat_get_mov_video_tags(), nullptr};
    if (tag != 0 && av_codec_get_id(tables, tag) == codec)
        return subtypeOfTag(tag);
    return usualSubtype(codec);
}

const MediaAsset& VideoFrameReader::asset() const
{
    return m_state->asset;
}

QSize VideoFrameReader::displaySize() const
{
    return m_state->displaySize;
}

int VideoFrameReader::rotationDegrees() const
{
    return m_state->rotationDegrees;
}

QSize VideoFrameReader::fittedSize(QSize displaySize, QSize maximumSize)
{
    if (displaySize.isEmpty())
        return QSize(1, 1);
    if (maximumSize.isEmpty() || (displaySize.width() <= maximumSize.width() && displaySize.height() <= maximumSize.height()))
        return displaySize;
    const double scale = std::min(double(maximumSize.width()) / displaySize.width(), double(maximumSize.height()) / displaySize.height());
    const int width = std::clamp(int(std::lround(displaySize.width() * scale)), 1, maximumSize.width());
    const int height = std::clamp(int(std::lround(displaySize.height() * scale)), 1, maximumSize.height());
    return QSize(width, height);
}

std::optional<double> VideoFrameReader::lastFrameSeconds()
{
    State& state = *m_state;
    AVFormatContext* context = state.asset.formatContext();
    AVStream* stream = state.stream;
    // Where the picture ends, as far as the file tells: the video stream's
    // own length, else the container's (which may be the sound's, longer
    // or shorter). Only where reading starts depends on it.
    std::optional<int64_t> end;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        end = (stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time) + stream->duration;
    else if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
        end = av_rescale_q((context->start_time == AV_NOPTS_VALUE ? 0 : context->start_time) + context->duration, AV_TIME_BASE_Q,
                           stream->time_base);
    // The packets from a keyframe some seconds before that end on, to the
    // end of the file (nothing is decoded). No frame decoded after a
    // keyframe is shown before it, and none decoded before it after it:
    // the latest time among them is the last frame's, whatever the codec
    // reorders and however long the sound runs on. Where the stretch holds
    // no frame of the stream (the end lay past the picture, a container
    // that seeks past it), reading starts further back, at last at the
    // beginning.
    const int64_t backOffs[] = {10, 60, 600};
    std::optional<int64_t> latest;
    for (int attempt = 0; attempt <= int(std::size(backOffs)) && !latest; ++attempt) {
        const bool fromTheStart = !end || attempt == int(std::size(backOffs));
        bool positioned = false;
        if (!fromTheStart) {
            const int64_t target = *end - av_rescale_q(backOffs[attempt] * AV_TIME_BASE, AV_TIME_BASE_Q, stream->time_base);
            const int64_t first = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
            if (target <= first)
                attempt = int(std::size(backOffs)) - 1; // the next round reads it all
            else
                positioned = av_seek_frame(context, stream->index, target, AVSEEK_FLAG_BACKWARD) >= 0;
            if (!positioned)
                continue;
        } else {
            state.seekToBeginning();
        }
        while (av_read_frame(context, state.packet) >= 0) {
            // A packet without a presentation time (AVI) has its frame's
            // tick as its decoding time: the latest of those is the last
            // frame's time.
            const int64_t time = state.packet->pts != AV_NOPTS_VALUE ? state.packet->pts : state.packet->dts;
            if (state.packet->stream_index == stream->index && time != AV_NOPTS_VALUE
                && (state.packet->flags & AV_PKT_FLAG_DISCARD) == 0)
                latest = std::max(latest.value_or(time), time);
            av_packet_unref(state.packet);
        }
        if (fromTheStart)
            break;
    }
    state.flush();
    if (!latest)
        return std::nullopt;
    return std::max(0.0, *latest * av_q2d(stream->time_base) - state.startSeconds);
}

MediaResult<DecodedVideoFrame> VideoFrameReader::frameNear(double seconds, FrameTolerance tolerance, QSize maximumSize)
{
    std::optional<DecodedVideoFrame> found;
    const MediaResult<ScanEnd> scanned = scan({seconds}, tolerance, maximumSize, [&](int, double, std::optional<DecodedVideoFrame> frame) {
        found = std::move(frame);
        return true;
    });
    if (!scanned)
        return scanned.error();
    if (!found)
        return MediaError(MediaErrorKind::decodingFailed,
                          QStringLiteral("no frame near %1 s: ").arg(seconds, 0, 'f', 3) + m_state->asset.filePath());
    return std::move(*found);
}

MediaResult<VideoFrameReader::ScanEnd> VideoFrameReader::scan(const QList<double>& times, FrameTolerance tolerance, QSize maximumSize,
                                                              const FrameHandler& handler, std::stop_token stopToken)
{
    State& state = *m_state;
    if (times.isEmpty())
        return ScanEnd::completed;
    // A container without an index of keyframes (MPEG-TS) lands where the
    // time is rather than on the keyframe before it, and nothing decodes
    // from there up to the next keyframe: reading starts further back until
    // the first frame decoded comes no later than the first time needs.
    const double firstNeededSeconds = times.front() - tolerance.beforeSeconds;
    constexpr double backOffSeconds[] = {2, 10, 60, 600};
    size_t backOffs = 0;
    bool fromTheBeginning = false;
    state.seek(firstNeededSeconds);
    av_frame_unref(state.previous);
    bool havePrevious = false;
    double previousTime = 0;
    double previousDuration = state.nominalFrameSeconds;
    qsizetype next = 0;
    bool decodedAny = false;

    auto answer = [&](const AVFrame* frame, double frameTime) {
        std::optional<DecodedVideoFrame> decoded;
        if (frame) {
            if (std::optional<QImage> image = state.convert(frame, maximumSize))
                decoded = DecodedVideoFrame{std::move(*image), frameTime};
        }
        const double requested = times[next];
        const int index = int(next);
        ++next;
        return handler(index, requested, std::move(decoded));
    };

    struct SkipReset
    {
        State& state;
        ~SkipReset() { state.skipUnreferencedBeforeSeconds = -std::numeric_limits<double>::infinity(); }
    } skipReset{state};
    while (next < times.size()) {
        if (stopToken.stop_requested())
            return ScanEnd::stopped;
        state.skipUnreferencedBeforeSeconds = times[next] - tolerance.beforeSeconds - skippableLeadSeconds;
        const int result = state.receive();
        if (!decodedAny && !fromTheBeginning
            && (result == AVERROR_EOF || (result >= 0 && state.frameTime(state.current, 0) > firstNeededSeconds + sameTimeSeconds))) {
            if (backOffs < std::size(backOffSeconds) && firstNeededSeconds - backOffSeconds[backOffs] > 0) {
                state.seek(firstNeededSeconds - backOffSeconds[backOffs++]);
            } else {
                fromTheBeginning = true;
                state.seekToBeginning();
            }
            continue;
        }
        if (result == AVERROR_EOF)
            break;
        if (result < 0) {
            if (!decodedAny)
                return MediaError(MediaErrorKind::decodingFailed, MediaError::describeFFmpegError(result));
            break;
        }
        decodedAny = true;
        const double currentTime = state.frameTime(state.current, havePrevious ? previousTime + previousDuration : 0);
        // Every time before this frame is shown by the previous frame (or by
        // none, before the first one): answer it now.
        while (next < times.size() && times[next] < currentTime - sameTimeSeconds) {
            const double requested = times[next];
            const AVFrame* chosen = nullptr;
            double chosenTime = 0;
            if (havePrevious && (tolerance.choice == FrameTolerance::Choice::lastShown || previousTime >= requested - tolerance.beforeSeconds - sameTimeSeconds)) {
                chosen = state.previous;
                chosenTime = previousTime;
            } else if (tolerance.choice == FrameTolerance::Choice::firstFromTheTime
                       || currentTime <= requested + tolerance.afterSeconds + sameTimeSeconds || !havePrevious
                       || currentTime - requested < requested - previousTime) {
                chosen = state.current;
                chosenTime = currentTime;
            } else {
                chosen = state.previous;
                chosenTime = previousTime;
            }
            if (!answer(chosen, chosenTime))
                return ScanEnd::stopped;
        }
        if (havePrevious && currentTime > previousTime)
            previousDuration = currentTime - previousTime;
        av_frame_unref(state.previous);
        av_frame_move_ref(state.previous, state.current);
        previousTime = currentTime;
        havePrevious = true;
    }
    if (next < times.size() && stopToken.stop_requested())
        return ScanEnd::stopped;
    // The end of the stream: the last frame stays on screen for its own
    // duration and answers the times it covers; later times get no frame.
    while (next < times.size()) {
        const double requested = times[next];
        const bool covered = havePrevious && requested - previousTime <= std::max(previousDuration, state.nominalFrameSeconds) + tolerance.afterSeconds;
        if (!answer(covered ? state.previous : nullptr, previousTime))
            return ScanEnd::stopped;
    }
    return ScanEnd::completed;
}

} // namespace vellumark
