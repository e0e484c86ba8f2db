#include "platform/media/MP4Rewrapper.h"

#include "platform/media/AudioExporter.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/MediaError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace vellumark {

namespace {

using Failure = MP4Rewrapper::Failure;
using FailureKind = MP4Rewrapper::FailureKind;

Failure failure(FailureKind kind, const QString& detail, int errorNumber = 0)
{
    if (errorNumber == 0)
        return {kind, detail};
    return {kind, detail + QStringLiteral(": ") + MediaError::describeFFmpegError(errorNumber)};
}

// Sound an MP4 holds as it is and the players read there.
bool copiedAsItIs(AVCodecID codec)
{
    switch (codec) {
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_AC3:
    case AV_CODEC_ID_EAC3:
        return true;
    default:
        return false;
    }
}

QList<int> audioStreamIndexes(const AVFormatContext* context)
{
    QList<int> indexes;
    for (unsigned index = 0; index < context->nb_streams; ++index) {
        const AVCodecParameters* parameters = context->streams[index]->codecpar;
        if (parameters->codec_type == AVMEDIA_TYPE_AUDIO && parameters->codec_id != AV_CODEC_ID_NONE)
            indexes.append(int(index));
    }
    return indexes;
}

struct PacketDeleter
{
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPointer = std::unique_ptr<AVPacket, PacketDeleter>;

// The presentation times of a picture whose packets carry none, in the
// order its packets are read, and how far its decoding times go back so
// that no picture is shown before it is decoded.
struct PresentationTimes
{
    std::vector<int64_t> times;
    int64_t decodingShift = 0;
};

// The first video stream of AVI: its packets carry only decoding times.
bool timedByDecodingOnly(const AVFormatContext* context, const AVStream* video)
{
    return qstrcmp(context->iformat->name, "avi") == 0 && video->codecpar->codec_id == AV_CODEC_ID_H264;
}

struct ParserDeleter
{
    void operator()(AVCodecParserContext* parser) const { av_parser_close(parser); }
};
struct CodecDeleter
{
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};

// AVI stores an H.264 picture one frame a tick in decoding order. The
// frames are shown at the same ticks in the order of their picture order
// counts (which start over at each IDR keyframe): the frame shown k-th
// takes the k-th tick. Read from a demuxer of its own, packets only.
std::optional<Failure> readPresentationTimes(const QString& sourcePath, int videoIndex, PresentationTimes& result)
{
    MediaResult<MediaAsset> opened = MediaAsset::open(sourcePath);
    if (!opened)
        return Failure{FailureKind::setup, opened.error().descriptionKey() + QStringLiteral(" ") + opened.error().detail()};
    AVFormatContext* context = opened.value().formatContext();
    if (videoIndex < 0 || unsigned(videoIndex) >= context->nb_streams)
        return Failure{FailureKind::setup, QStringLiteral("the picture's stream is gone: ") + sourcePath};
    for (unsigned index = 0; index < context->nb_streams; ++index)
        context->streams[index]->discard = int(index) == videoIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    const std::unique_ptr<AVCodecParserContext, ParserDeleter> parser(av_parser_init(AV_CODEC_ID_H264));
    const std::unique_ptr<AVCodecContext, CodecDeleter> codec(avcodec_alloc_context3(nullptr));
    if (!parser || !codec || avcodec_parameters_to_context(codec.get(), context->streams[videoIndex]->codecpar) < 0)
        return Failure{FailureKind::setup, QStringLiteral("no H.264 parser")};
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    struct Shown
    {
        int64_t period;
        int pictureOrder;
        size_t packet;
    };
    std::vector<Shown> order;
    std::vector<int64_t> decodingTimes;
    int64_t period = 0;
    std::optional<int> highestOrder;
    PacketPointer packet{av_packet_alloc()};
    while (true) {
        const int read = av_read_frame(context, packet.get());
        if (read == AVERROR_EOF)
            break;
        if (read < 0)
            return failure(FailureKind::writing, QStringLiteral("cannot read the source"), read);
        // The packets the copy takes of the stream, in the same order.
        if (packet->stream_index != videoIndex || (packet->pts == AV_NOPTS_VALUE && packet->dts == AV_NOPTS_VALUE)) {
            av_packet_unref(packet.get());
            continue;
        }
        uint8_t* frame = nullptr;
        int frameSize = 0;
        av_parser_parse2(parser.get(), codec.get(), &frame, &frameSize, packet->data, packet->size, AV_NOPTS_VALUE, AV_NOPTS_VALUE, -1);
        const int pictureOrder = parser->output_picture_number;
        // A keyframe whose count goes back begins the counts anew.
        if ((packet->flags & AV_PKT_FLAG_KEY) && highestOrder && pictureOrder <= *highestOrder) {
            ++period;
            highestOrder.reset();
        }
        highestOrder = std::max(highestOrder.value_or(pictureOrder), pictureOrder);
        order.push_back({period, pictureOrder, order.size()});
        decodingTimes.push_back(packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts);
        av_packet_unref(packet.get());
    }
    std::stable_sort(order.begin(), order.end(), [](const Shown& a, const Shown& b) {
        return a.period != b.period ? a.period < b.period : a.pictureOrder < b.pictureOrder;
    });
    std::vector<int64_t> ticks = decodingTimes;
    std::sort(ticks.begin(), ticks.end());
    result.times.assign(order.size(), 0);
    for (size_t rank = 0; rank < order.size(); ++rank)
        result.times[order[rank].packet] = ticks[rank];
    result.decodingShift = 0;
    for (size_t index = 0; index < decodingTimes.size(); ++index)
        result.decodingShift = std::max(result.decodingShift, decodingTimes[index] - result.times[index]);
    return std::nullopt;
}

// One stream copied: where its packets go and how their times move.
struct CopiedStream
{
    AVStream* input = nullptr;
    AVStream* output = nullptr;
    // Taken from the input's times, in the input stream's time base.
    int64_t shift = 0;
    // The last decoding time written, in the output stream's time base.
    int64_t lastDts = AV_NOPTS_VALUE;
    // The presentation times of packets that carry none, and the next
    // packet's place among them.
    const PresentationTimes* presentationTimes = nullptr;
    size_t nextPacket = 0;
};

// A file read for the copy, with the packet it gives next.
struct Reader
{
    AVFormatContext* context = nullptr;
    // The copied stream of each of the file's streams, or none.
    std::vector<CopiedStream*> copied;
    PacketPointer packet{av_packet_alloc()};
    bool holdsPacket = false;
    bool ended = false;

    CopiedStream* streamOf(const AVPacket* read) const
    {
        return read->stream_index >= 0 && size_t(read->stream_index) < copied.size() ? copied[size_t(read->stream_index)] : nullptr;
    }

    // The next packet of a copied stream that carries a time.
    std::optional<Failure> fill()
    {
        while (!holdsPacket && !ended) {
            const int result = av_read_frame(context, packet.get());
            if (result == AVERROR_EOF) {
                ended = true;
                break;
            }
            if (result < 0)
                return failure(FailureKind::writing, QStringLiteral("cannot read the source"), result);
            if (!streamOf(packet.get()) || (packet->pts == AV_NOPTS_VALUE && packet->dts == AV_NOPTS_VALUE)) {
                av_packet_unref(packet.get());
                continue;
            }
            holdsPacket = true;
        }
        return std::nullopt;
    }

    // The time at which the held packet is decoded, on the copy's timeline.
    double heldSeconds() const
    {
        const CopiedStream* stream = streamOf(packet.get());
        const int64_t time = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        return (time - stream->shift) * av_q2d(stream->input->time_base);
    }
};

// The MP4 file under construction.
struct Output
{
    AVFormatContext* context = nullptr;
    bool fileOpen = false;

    ~Output()
    {
        if (context) {
            if (fileOpen)
                avio_closep(&context->pb);
            avformat_free_context(context);
        }
    }
};

// A new empty file from the template in the folder, removed again with the object.
std::optional<Failure> createTemporary(QTemporaryFile& file)
{
    if (!file.open())
        return failure(FailureKind::setup, QStringLiteral("cannot create %1: %2").arg(file.fileTemplate(), file.errorString()));
    file.close();
    return std::nullopt;
}

} // namespace

bool MP4Rewrapper::playsOnlyRewrapped(const MediaAsset& asset)
{
    const QList<MediaStreamInfo> pictures = asset.videoStreams();
    if (pictures.isEmpty())
        return false;
    const AVFormatContext* context = asset.formatContext();
    const AVStream* video = context->streams[pictures.first().index];
    if (qstrcmp(context->iformat->name, "mpegts") == 0)
        return true;
    return timedByDecodingOnly(context, video) && video->codecpar->video_delay > 0;
}

std::optional<MP4Rewrapper::Failure> MP4Rewrapper::rewrap(const QString& sourcePath, const QString& destinationPath,
                                                          const QString& temporaryTemplate, std::stop_token stopToken)
{
    MediaResult<MediaAsset> opened = MediaAsset::open(sourcePath);
    if (!opened)
        return Failure{FailureKind::setup, opened.error().descriptionKey() + QStringLiteral(" ") + opened.error().detail()};
    MediaAsset source = std::move(opened.value());
    AVFormatContext* input = source.formatContext();
    const QList<MediaStreamInfo> pictures = source.videoStreams();
    if (pictures.isEmpty())
        return Failure{FailureKind::setup, QStringLiteral("no video stream in %1").arg(sourcePath)};
    const AVStream* video = input->streams[pictures.first().index];
    const QList<int> audio = audioStreamIndexes(input);
    PresentationTimes presentationTimes;
    const bool timesFromPictureOrder = timedByDecodingOnly(input, video);
    if (timesFromPictureOrder) {
        if (auto problem = readPresentationTimes(sourcePath, video->index, presentationTimes))
            return problem;
    }
    const bool soundCopied = std::all_of(audio.cbegin(), audio.cend(), [input](int index) {
        return copiedAsItIs(input->streams[index]->codecpar->codec_id);
    });

    const QDir folder = QFileInfo(destinationPath).absoluteDir();
    QTemporaryFile temporary(folder.filePath(temporaryTemplate));
    if (auto problem = createTemporary(temporary))
        return problem;

    // Sound the MP4 does not take as it is goes in as the application's
    // own AAC sound, which begins where the media begins.
    QTemporaryFile soundFile(folder.filePath(temporaryTemplate));
    std::optional<MediaAsset> sound;
    if (!soundCopied) {
        if (auto problem = createTemporary(soundFile))
            return problem;
        if (auto problem = AudioExporter::exportM4A(sourcePath, soundFile.fileName(), temporaryTemplate, stopToken)) {
            if (problem->kind == AudioExporter::FailureKind::stopped)
                return Failure{FailureKind::stopped, QStringLiteral("stopped")};
            return Failure{FailureKind::setup, QStringLiteral("the sound could not be written: ") + problem->detail};
        }
        MediaResult<MediaAsset> soundAsset = MediaAsset::open(soundFile.fileName());
        if (!soundAsset)
            return Failure{FailureKind::setup, QStringLiteral("the sound written does not open: ") + soundAsset.error().detail()};
        sound = std::move(soundAsset.value());
    }

    Output output;
    int result = avformat_alloc_output_context2(&output.context, nullptr, "mp4", nullptr);
    if (result < 0 || !output.context)
        return failure(FailureKind::setup, QStringLiteral("no MP4 muxer"), result);
    std::vector<std::unique_ptr<CopiedStream>> streams;
    const auto copy = [&](Reader& reader, AVStream* stream, int64_t shift) -> std::optional<Failure> {
        AVStream* copied = avformat_new_stream(output.context, nullptr);
        if (!copied)
            return failure(FailureKind::setup, QStringLiteral("no output stream"));
        const int copiedParameters = avcodec_parameters_copy(copied->codecpar, stream->codecpar);
        if (copiedParameters < 0)
            return failure(FailureKind::setup, QStringLiteral("cannot copy the stream parameters"), copiedParameters);
        // The MP4 names the codec in its own terms.
        copied->codecpar->codec_tag = 0;
        copied->time_base = stream->time_base;
        copied->disposition = stream->disposition;
        av_dict_copy(&copied->metadata, stream->metadata, 0);
        streams.push_back(std::make_unique<CopiedStream>(CopiedStream{stream, copied, shift}));
        reader.copied[size_t(stream->index)] = streams.back().get();
        return std::nullopt;
    };

    std::vector<std::unique_ptr<Reader>> readers;
    readers.push_back(std::make_unique<Reader>());
    Reader& sourceReader = *readers.back();
    sourceReader.context = input;
    sourceReader.copied.assign(input->nb_streams, nullptr);
    // The source's times move by where its media begins, the times the
    // application reads it by.
    const int64_t mediaStart = input->start_time == AV_NOPTS_VALUE ? 0 : input->start_time;
    const auto shiftOf = [mediaStart](const AVStream* stream) { return av_rescale_q(mediaStart, AV_TIME_BASE_Q, stream->time_base); };
    if (auto problem = copy(sourceReader, input->streams[video->index], shiftOf(video)))
        return problem;
    if (timesFromPictureOrder)
        streams.back()->presentationTimes = &presentationTimes;
    if (soundCopied) {
        for (const int index : audio) {
            if (auto problem = copy(sourceReader, input->streams[index], shiftOf(input->streams[index])))
                return problem;
        }
    } else {
        readers.push_back(std::make_unique<Reader>());
        Reader& soundReader = *readers.back();
        soundReader.context = sound->formatContext();
        soundReader.copied.assign(soundReader.context->nb_streams, nullptr);
        for (const int index : audioStreamIndexes(soundReader.context)) {
            if (auto problem = copy(soundReader, soundReader.context->streams[index], 0))
                return problem;
        }
    }
    for (const auto& reader : readers) {
        for (size_t index = 0; index < reader->copied.size(); ++index)
            reader->context->streams[index]->discard = reader->copied[index] ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }

    // The "file:" prefix keeps a colon in the path from naming a protocol.
    const QByteArray url = QByteArrayLiteral("file:") + QFile::encodeName(temporary.fileName());
    result = avio_open(&output.context->pb, url.constData(), AVIO_FLAG_WRITE);
    if (result < 0)
        return failure(FailureKind::setup, QStringLiteral("cannot open %1").arg(temporary.fileName()), result);
    output.fileOpen = true;
    // The MP4 tells where a stream begins (an edit list) in the movie's own
    // time units, a millisecond unless told: in the picture's, a frame
    // keeps its time to the tick, and a time asked of the copy names the
    // same frame as in the source.
    AVDictionary* options = nullptr;
    if (video->time_base.num == 1 && video->time_base.den > 0 && video->time_base.den <= 1000000)
        av_dict_set_int(&options, "movie_timescale", video->time_base.den, 0);
    result = avformat_write_header(output.context, &options);
    av_dict_free(&options);
    if (result < 0)
        return failure(FailureKind::setup, QStringLiteral("cannot write the MP4 header"), result);

    // The packets of both files in the order of their times.
    while (true) {
        if (stopToken.stop_requested())
            return Failure{FailureKind::stopped, QStringLiteral("stopped")};
        Reader* next = nullptr;
        for (const auto& reader : readers) {
            if (auto problem = reader->fill())
                return problem;
            if (reader->holdsPacket && (!next || reader->heldSeconds() < next->heldSeconds()))
                next = reader.get();
        }
        if (!next)
            break;
        AVPacket* packet = next->packet.get();
        CopiedStream& stream = *next->streamOf(packet);
        next->holdsPacket = false;
        if (stream.presentationTimes) {
            if (packet->pts == AV_NOPTS_VALUE && stream.nextPacket < stream.presentationTimes->times.size())
                packet->pts = stream.presentationTimes->times[stream.nextPacket];
            ++stream.nextPacket;
            if (packet->dts != AV_NOPTS_VALUE)
                packet->dts -= stream.presentationTimes->decodingShift;
        }
        if (packet->dts == AV_NOPTS_VALUE)
            packet->dts = packet->pts;
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts -= stream.shift;
        packet->dts -= stream.shift;
        av_packet_rescale_ts(packet, stream.input->time_base, stream.output->time_base);
        // Decoding times only rise in an MP4: a source that repeats one (a
        // time rounded into the MP4's time base, a damaged stream) moves it
        // on by a tick.
        if (stream.lastDts != AV_NOPTS_VALUE && packet->dts <= stream.lastDts) {
            packet->dts = stream.lastDts + 1;
            if (packet->pts != AV_NOPTS_VALUE && packet->pts < packet->dts)
                packet->pts = packet->dts;
        }
        stream.lastDts = packet->dts;
        packet->stream_index = stream.output->index;
        packet->pos = -1;
        result = av_interleaved_write_frame(output.context, packet);
        av_packet_unref(packet);
        if (result < 0)
            return failure(FailureKind::writing, QStringLiteral("cannot write the MP4"), result);
    }
    result = av_write_trailer(output.context);
    if (result < 0)
        return failure(FailureKind::writing, QStringLiteral("cannot finish the MP4"), result);
    result = avio_closep(&output.context->pb);
    output.fileOpen = false;
    if (result < 0)
        return failure(FailureKind::writing, QStringLiteral("cannot finish the MP4"), result);

    QFile::setPermissions(temporary.fileName(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    // On the disk before it takes the name: a power cut never leaves a
    // file under the name that holds less than the whole.
    if (!temporary.open() || ::fsync(temporary.handle()) != 0)
        return Failure{FailureKind::writing, QStringLiteral("cannot flush the MP4 to the disk: %1").arg(temporary.errorString())};
    temporary.close();
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(temporary.fileName()).toStdString(),
                            QFile::encodeName(QFileInfo(destinationPath).absoluteFilePath()).toStdString(), error);
    if (error)
        return Failure{FailureKind::writing, QStringLiteral("cannot move the MP4 into place: %1").arg(QString::fromStdString(error.message()))};
    temporary.setAutoRemove(false);
    return std::nullopt;
}

} // namespace vellumark
