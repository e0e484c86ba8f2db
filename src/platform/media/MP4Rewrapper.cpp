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

// One stream copied: where its packets go and how their times move.
struct CopiedStream
{
    AVStream* input = nullptr;
    AVStream* output = nullptr;
    // Taken from the input's times, in the input stream's time base.
    int64_t shift = 0;
    // The last decoding time written, in the output stream's time base.
    int64_t lastDts = AV_NOPTS_VALUE;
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
