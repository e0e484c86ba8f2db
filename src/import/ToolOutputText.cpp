/*
 * Turns the output bytes of yt-dlp and ffmpeg into text, reading any output that is not valid
 * UTF-8 as a whole as empty; each reader then trims it or picks its part.
 */
#include "import/ToolOutputText.h"

#include <QStringDecoder>

namespace vellumark {

namespace {

// Bytes that are not valid UTF-8 as a whole read as empty text.
QString strictUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return QString();
    return text;
}

} // namespace

QString ToolOutputText::ytDlpVersion(const QByteArray& output)
{
    return strictUtf8(output).trimmed();
}

QString ToolOutputText::ffmpegVersion(const QByteArray& output)
{
    const QString text = strictUtf8(output);
    const QLatin1String marker("version ");
    const qsizetype start = text.indexOf(marker);
    if (start < 0)
        return QString();
    qsizetype end = start + marker.size();
    while (end < text.size() && !text.at(end).isSpace())
        ++end;
    return text.mid(start + marker.size(), end - start - marker.size());
}

std::optional<QString> ToolOutputText::uploaderName(const QByteArray& output)
{
    const QString name = strictUtf8(output).trimmed();
    if (name.isEmpty() || name == QLatin1String("NA"))
        return std::nullopt;
    return name;
}

} // namespace vellumark
