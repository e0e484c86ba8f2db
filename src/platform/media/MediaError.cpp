/*
 * Gives each media error kind its user-visible text key, and turns FFmpeg's numeric error codes
 * into FFmpeg's own message for the technical detail.
 */
#include "MediaError.h"

extern "C" {
#include <libavutil/error.h>
}

namespace vellumark {

MediaError::MediaError(MediaErrorKind kind, QString detail)
    : m_kind(kind)
    , m_detail(std::move(detail))
{
}

QString MediaError::domain()
{
    return QStringLiteral("Media");
}

QString MediaError::descriptionKey() const
{
    // Some kinds share a text: a missing decoder and an implausible format both read as
    // undecodable sound, and a failed decode and too much sound both read as a decoding failure.
    switch (m_kind) {
    case MediaErrorKind::fileNotFound:
        return QStringLiteral("The media file could not be found.");
    case MediaErrorKind::unreadableFile:
        return QStringLiteral("The media file could not be read.");
    case MediaErrorKind::notMedia:
        return QStringLiteral("The file is not a media file that can be read.");
    case MediaErrorKind::refusedExternalReferences:
        return QStringLiteral("The file refers to other files or network addresses and cannot be opened.");
    case MediaErrorKind::noAudioStream:
        return QStringLiteral("The media file has no sound.");
    case MediaErrorKind::audioDecoderUnavailable:
    case MediaErrorKind::implausibleAudioFormat:
        return QStringLiteral("The sound of the media file is in a format that cannot be decoded.");
    case MediaErrorKind::decodingFailed:
    case MediaErrorKind::soundLongerThanFile:
        return QStringLiteral("The sound of the media file could not be decoded.");
    }
    // Reached only for a value outside the enumerators, such as one cast from an unknown code.
    return QStringLiteral("The file is not a media file that can be read.");
}

QString MediaError::describeFFmpegError(int errorNumber)
{
    // Sized by FFmpeg's maximum error-text length and zeroed before av_strerror fills it.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(errorNumber, text, sizeof text);
    return QString::fromUtf8(text);
}

} // namespace vellumark
