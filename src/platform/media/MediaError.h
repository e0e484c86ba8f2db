#pragma once

#include <QString>

namespace vellumark {

// Why the media layer could not do what it was asked. The numeric values are
// the error codes of the domain "Media" and never change.
enum class MediaErrorKind {
    fileNotFound = 1,
    unreadableFile = 2,
    notMedia = 3,
    refusedExternalReferences = 4,
    noAudioStream = 5,
    audioDecoderUnavailable = 6,
    decodingFailed = 7,
    // A rate or channel count no real sound has (see AudioStreamDecoder).
    implausibleAudioFormat = 8,
    // More sound than the file can hold (see AudioReader).
    soundLongerThanFile = 9,
};

// An error value of the media layer: a kind (its code), the localisation key
// of the text shown to the user, and a technical detail for the console log
// (the FFmpeg message, the path involved).
class MediaError
{
public:
    MediaError() = default;
    MediaError(MediaErrorKind kind, QString detail);

    static QString domain();

    MediaErrorKind kind() const { return m_kind; }
    int code() const { return static_cast<int>(m_kind); }
    // Localisation key of the user-visible description; its English text is
    // the key itself.
    QString descriptionKey() const;
    QString detail() const { return m_detail; }

    // FFmpeg's text for one of its error numbers.
    static QString describeFFmpegError(int errorNumber);

private:
    MediaErrorKind m_kind = MediaErrorKind::notMedia;
    QString m_detail;
};

} // namespace vellumark
