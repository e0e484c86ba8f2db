#include "MediaAsset.h"

#include "platform/media/FFmpegLog.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSet>

#include <algorithm>
#include <filesystem>

#include <sys/stat.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace vellumark {

namespace {

// How far the demuxer looks for a stream's parameters when the usual look
// (5 s, 5 MB) did not find a picture's size: 256 MB, however long the media
// they hold (hours of sound alone).
constexpr int64_t longProbeSeconds = 24 * 3600;
constexpr int64_t longProbeBytes = 256 * 1024 * 1024;

// Demuxers that open further files or addresses named inside the file.
const QSet<QString>& refusedDemuxers()
{
    static const QSet<QString> names{
        QStringLiteral("hls"),
        QStringLiteral("applehttp"),
        QStringLiteral("concat"),
        QStringLiteral("dash"),
        QStringLiteral("imf"),
        QStringLiteral("image2"),
        QStringLiteral("sdp"),
        QStringLiteral("rtsp"),
        QStringLiteral("rtp"),
        QStringLiteral("avisynth"),
        QStringLiteral("vapoursynth"),
    };
    return names;
}

bool isRefusedFormat(const AVInputFormat* format)
{
    const QStringList names = QString::fromLatin1(format->name).split(QLatin1Char(','));
    for (const QString& name : names) {
        if (refusedDemuxers().contains(name.trimmed()))
            return true;
    }
    return false;
}

// Installed as the demuxer's opener of nested resources: nothing but the
// file itself may be read.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

MediaStreamInfo describeStream(const AVStream* stream)
{
    MediaStreamInfo info;
    info.index = stream->index;
    const AVCodecParameters* parameters = stream->codecpar;
    info.codecName = QString::fromLatin1(avcodec_get_name(parameters->codec_id));
    if (parameters->codec_id == AV_CODEC_ID_NONE)
        info.codecName.clear();
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        info.durationSeconds = stream->duration * av_q2d(stream->time_base);
    switch (parameters->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        info.kind = MediaStreamKind::audio;
        info.sampleRateHertz = parameters->sample_rate;
        info.channelCount = parameters->ch_layout.nb_channels;
        break;
    case AVMEDIA_TYPE_VIDEO:
        info.kind = MediaStreamKind::video;
        info.frameSize = QSize(parameters->width, parameters->height);
        if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0)
            info.framesPerSecond = av_q2d(stream->avg_frame_rate);
        else if (stream->r_frame_rate.num > 0 && stream->r_frame_rate.den > 0)
            info.framesPerSecond = av_q2d(stream->r_frame_rate);
        info.isAttachedPicture = (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
        break;
    default:
        info.kind = MediaStreamKind::other;
        break;
    }
    return info;
}

// A file as it is: another size or modification time is another file.
struct FileVersion
{
    qint64 sizeBytes = 0;
    qint64 modifiedNanoseconds = 0;
    friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

std::optional<FileVersion> fileVersion(const QString& absolutePath)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(absolutePath).constData(), &status) != 0)
        return std::nullopt;
    return FileVersion{qint64(status.st_size), qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

} // namespace

// The look each file whose picture the usual look leaves without a size
// takes, learnt at its first opening: the further look when that finds the
// size, else the usual one (the further look reads up to 256 MB of a file
// whose picture never shows a size, for nothing). Kept for the file as it
// is while the program runs.
class MediaAsset::ProbeLengths
{
public:
    static std::optional<ProbeLength> known(const QString& absolutePath, const FileVersion& version)
    {
        const QMutexLocker locker(&mutex());
        const auto found = entries().constFind(absolutePath);
        if (found == entries().cend() || !(found->version == version))
            return std::nullopt;
        return found->probeLength;
    }

    static void learn(const QString& absolutePath, const FileVersion& version, ProbeLength probeLength)
    {
        const QMutexLocker locker(&mutex());
        // A few bytes a file; a program that opens thousands of such files
        // starts over rather than grow.
        constexpr qsizetype filesAtMost = 4096;
        if (entries().size() >= filesAtMost && !entries().contains(absolutePath))
            entries().clear();
        entries().insert(absolutePath, Entry{version, probeLength});
    }

private:
    struct Entry
    {
        FileVersion version;
        ProbeLength probeLength = ProbeLength::usual;
    };
    static QMutex& mutex()
    {
        static QMutex lock;
        return lock;
    }
    static QHash<QString, Entry>& entries()
    {
        static QHash<QString, Entry> known;
        return known;
    }
};

struct MediaAsset::State
{
    QString filePath;
    AVFormatContext* formatContext = nullptr;
    AVIOContext* input = nullptr;

    ~State()
    {
        // The input is ours (custom I/O): the demuxer does not close it.
        avformat_close_input(&formatContext);
        avio_closep(&input);
    }
};

MediaAsset::MediaAsset(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

MediaAsset::MediaAsset(MediaAsset&&) noexcept = default;
MediaAsset& MediaAsset::operator=(MediaAsset&&) noexcept = default;
MediaAsset::~MediaAsset() = default;

MediaResult<MediaAsset> MediaAsset::open(const QString& filePath)
{
    // Taken before the file is read: a change meanwhile makes it another file.
    const QString absolutePath = QFileInfo(filePath).absoluteFilePath();
    const std::optional<FileVersion> version = filePath.isEmpty() ? std::nullopt : fileVersion(absolutePath);
    if (version) {
        if (const std::optional<ProbeLength> known = ProbeLengths::known(absolutePath, *version)) {
            MediaResult<MediaAsset> asset = open(filePath, *known);
            // The further look that found the size once may fail where the
            // file cannot be read whole any more: the usual one is taken then.
            return asset || *known == ProbeLength::usual ? std::move(asset) : open(filePath, ProbeLength::usual);
        }
    }
    MediaResult<MediaAsset> asset = open(filePath, ProbeLength::usual);
    if (!asset)
        return asset;
    // A picture that begins long after the sound (a recording whose camera
    // came in late), or a stream joined between two keyframes far apart,
    // shows nothing in the stretch the demuxer looks at first: its size
    // stays unknown, and no reader or writer can set up the picture. The
    // demuxer looks again, further.
    const auto sizeUnknown = [](const MediaAsset& opened) {
        const QList<MediaStreamInfo> pictures = opened.videoStreams();
        return std::any_of(pictures.cbegin(), pictures.cend(), [](const MediaStreamInfo& picture) { return picture.frameSize.isEmpty(); });
    };
    if (!sizeUnknown(asset.value()))
        return asset;
    MediaResult<MediaAsset> further = open(filePath, ProbeLength::extended);
    const bool furtherFoundTheSize = further && !sizeUnknown(further.value());
    // A further look that could not open the file (a read error) tells
    // nothing of it: the next opening looks again.
    if (version && further)
        ProbeLengths::learn(absolutePath, *version, furtherFoundTheSize ? ProbeLength::extended : ProbeLength::usual);
    return furtherFoundTheSize ? std::move(further) : std::move(asset);
}

MediaResult<MediaAsset> MediaAsset::open(const QString& filePath, ProbeLength probeLength)
{
    FFmpegLog::install();

    const QFileInfo fileInfo(filePath);
    if (filePath.isEmpty() || !fileInfo.exists())
        return MediaError(MediaErrorKind::fileNotFound, filePath);
    std::error_code status;
    if (!std::filesystem::is_regular_file(std::filesystem::path(fileInfo.absoluteFilePath().toStdString()), status))
        return MediaError(MediaErrorKind::notMedia, QStringLiteral("not a regular file: ") + filePath);

    auto state = std::make_unique<State>();
    state->filePath = fileInfo.absoluteFilePath();
    // The "file:" prefix keeps a colon in the path from naming a protocol.
    const QByteArray url = QByteArrayLiteral("file:") + QFile::encodeName(state->filePath);

    AVDictionary* inputOptions = nullptr;
    av_dict_set(&inputOptions, "protocol_whitelist", "file", 0);
    int result = avio_open2(&state->input, url.constData(), AVIO_FLAG_READ, nullptr, &inputOptions);
    av_dict_free(&inputOptions);
    if (result < 0) {
        const MediaErrorKind kind = result == AVERROR(ENOENT) ? MediaErrorKind::fileNotFound : MediaErrorKind::unreadableFile;
        return MediaError(kind, MediaError::describeFFmpegError(result) + QStringLiteral(": ") + state->filePath);
    }

    // Probe first, so that a refused format never gets to read its header
    // (which is where playlists open their entries).
    const AVInputFormat* format = nullptr;
    result = av_probe_input_buffer2(state->input, &format, url.constData(), nullptr, 0, 0);
    if (result < 0 || !format) {
        const MediaErrorKind kind = result == AVERROR(EIO) ? MediaErrorKind::unreadableFile : MediaErrorKind::notMedia;
        return MediaError(kind, MediaError::describeFFmpegError(result) + QStringLiteral(": ") + state->filePath);
    }
    if (isRefusedFormat(format))
        return MediaError(MediaErrorKind::refusedExternalReferences,
                          QString::fromLatin1(format->name) + QStringLiteral(": ") + state->filePath);

    state->formatContext = avformat_alloc_context();
    if (!state->formatContext)
        return MediaError(MediaErrorKind::unreadableFile, MediaError::describeFFmpegError(AVERROR(ENOMEM)));
    state->formatContext->pb = state->input;
    state->formatContext->flags |= AVFMT_FLAG_CUSTOM_IO;
    state->formatContext->io_open = refuseNestedOpen;

    AVDictionary* formatOptions = nullptr;
    av_dict_set(&formatOptions, "protocol_whitelist", "file", 0);
    // QuickTime data references may name other files.
    av_dict_set(&formatOptions, "enable_drefs", "0", 0);
    if (probeLength == ProbeLength::extended) {
        av_dict_set_int(&formatOptions, "analyzeduration", longProbeSeconds * int64_t(AV_TIME_BASE), 0);
        av_dict_set_int(&formatOptions, "probesize", longProbeBytes, 0);
    }
    result = avformat_open_input(&state->formatContext, url.constData(), format, &formatOptions);
    av_dict_free(&formatOptions);
    if (result < 0) {
        // avformat_open_input frees the context on failure.
        state->formatContext = nullptr;
        const MediaErrorKind kind = result == AVERROR(EPERM) ? MediaErrorKind::refusedExternalReferences
            : result == AVERROR(EIO)                        ? MediaErrorKind::unreadableFile
                                                            : MediaErrorKind::notMedia;
        return MediaError(kind, MediaError::describeFFmpegError(result) + QStringLiteral(": ") + state->filePath);
    }
    result = avformat_find_stream_info(state->formatContext, nullptr);
    if (result < 0)
        return MediaError(MediaErrorKind::notMedia, MediaError::describeFFmpegError(result) + QStringLiteral(": ") + state->filePath);

    MediaAsset asset(std::move(state));
    if (asset.audioStreams().isEmpty() && asset.videoStreams().isEmpty())
        return MediaError(MediaErrorKind::notMedia, QStringLiteral("no audio or video: ") + asset.filePath());
    return asset;
}

QString MediaAsset::filePath() const
{
    return m_state->filePath;
}

QString MediaAsset::formatName() const
{
    return QString::fromLatin1(m_state->formatContext->iformat->name);
}

double MediaAsset::durationSeconds() const
{
    const AVFormatContext* context = m_state->formatContext;
    if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
        return context->duration / double(AV_TIME_BASE);
    double longest = 0;
    for (const MediaStreamInfo& stream : streams())
        longest = std::max(longest, stream.durationSeconds);
    return longest;
}

double MediaAsset::startSeconds() const
{
    const AVFormatContext* context = m_state->formatContext;
    if (context->start_time == AV_NOPTS_VALUE)
        return 0;
    return context->start_time / double(AV_TIME_BASE);
}

QList<MediaStreamInfo> MediaAsset::streams() const
{
    QList<MediaStreamInfo> result;
    const AVFormatContext* context = m_state->formatContext;
    for (unsigned index = 0; index < context->nb_streams; ++index)
        result.append(describeStream(context->streams[index]));
    return result;
}

QList<MediaStreamInfo> MediaAsset::audioStreams() const
{
    QList<MediaStreamInfo> result;
    for (const MediaStreamInfo& stream : streams()) {
        if (stream.kind == MediaStreamKind::audio)
            result.append(stream);
    }
    return result;
}

QList<MediaStreamInfo> MediaAsset::videoStreams() const
{
    QList<MediaStreamInfo> result;
    for (const MediaStreamInfo& stream : streams()) {
        if (stream.kind == MediaStreamKind::video && !stream.isAttachedPicture)
            result.append(stream);
    }
    return result;
}

AVFormatContext* MediaAsset::formatContext() const
{
    return m_state->formatContext;
}

} // namespace vellumark
