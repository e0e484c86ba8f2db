#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace vellumark {

// Reads what the external tools print for their version and for the
// uploader query.
class ToolOutputText
{
public:
    // "yt-dlp --version": the whole output, trimmed ("" for bytes that are
    // not UTF-8).
    static QString ytDlpVersion(const QByteArray& output);
    // "ffmpeg -version": the word after the first "version ", "" when there is none.
    static QString ffmpegVersion(const QByteArray& output);
    // The uploader query's output: trimmed; empty or "NA" is no name.
    static std::optional<QString> uploaderName(const QByteArray& output);
};

} // namespace vellumark
