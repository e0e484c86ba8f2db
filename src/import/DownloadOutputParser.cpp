/*
 * Reads the downloader's text output one line at a time and folds each line into a
 * DownloadProgressState. Progress lines set the fraction, status, speed and remaining time.
 * Destination, merger and already-downloaded lines set the current file path and the status.
 * applyErrorText() splits a raw chunk into lines, keeps them in stderrAccum and feeds each one
 * through applyLine(); failureMessage() and isLoginError() later read those kept lines to build
 * and classify the run's error. All state lives in the caller's DownloadProgressState, and each
 * function here hands back the console lines it wants written.
 */
#include "import/DownloadOutputParser.h"

#include <QRegularExpression>

#include <array>
#include <cmath>

namespace vellumark {

namespace {

const QString ellipsis = QStringLiteral("\u2026");

// Maps the count of Destination lines seen so far to a status: the first destination is the video
// stream (1) and the second the audio stream (2). Anything else, including 0 before any
// destination or a third file, gives the plain text.
QString streamStatus(int streamIndex)
{
    switch (streamIndex) {
    case 2:
        return QStringLiteral("Downloading audio") + ellipsis;
    case 1:
        return QStringLiteral("Downloading video") + ellipsis;
    default:
        return QStringLiteral("Downloading") + ellipsis;
    }
}

// Example: "[download]  42.7% of 10MiB at 1.2MiB/s ETA 00:05" gives fraction 0.427, status
// "Downloading video… 42%" when one destination was seen, speed "1.2MiB/s" and remaining time
// "00:05".
void applyProgress(const QString& line, DownloadProgressState& state)
{
    static const QRegularExpression percentagePattern(QStringLiteral(R"((\d+\.?\d*)%)"));
    static const QRegularExpression speedPattern(QStringLiteral(R"(at\s+([\d.]+\s*(?:TiB|GiB|MiB|KiB|B)/s))"));
    static const QRegularExpression remainingPattern(QStringLiteral(R"(ETA\s+(\d+:\d+))"));

    const QRegularExpressionMatch percentage = percentagePattern.match(line);
    if (percentage.hasMatch()) {
        // captured(0) includes the percent sign, hence the chop; text that does not parse or is
        // not finite counts as 0 percent.
        QString number = percentage.captured(0);
        number.chop(1);
        bool valid = false;
        double value = number.toDouble(&valid);
        if (!valid || !std::isfinite(value))
            value = 0;
        // The shown percentage is truncated, not rounded: 99.9 shows as 99.
        const QString whole = QString::number(static_cast<long long>(std::trunc(value)));
        const QString suffix = QLatin1Char(' ') + whole + QLatin1Char('%');
        // While the audio stream downloads only the text changes, so the bar keeps the video
        // stream's fraction instead of starting over at 0.
        if (state.downloadStreamIndex == 2) {
            state.statusText = streamStatus(2) + suffix;
        } else {
            state.progress = value / 100.0;
            state.statusText = streamStatus(state.downloadStreamIndex == 1 ? 1 : 0) + suffix;
        }
    }
    const QRegularExpressionMatch speed = speedPattern.match(line);
    if (speed.hasMatch())
        state.downloadSpeed = speed.captured(0).remove(QStringLiteral("at")).trimmed();
    const QRegularExpressionMatch remaining = remainingPattern.match(line);
    if (remaining.hasMatch())
        state.downloadETA = remaining.captured(0).split(QStringLiteral("ETA")).last().trimmed();
}

} // namespace

QStringList DownloadOutputParser::applyLine(const QString& line, DownloadProgressState& state)
{
    // The four checks are independent, so one line may feed more than one of them; each recognised
    // path also yields a diagnostic line for the caller.
    QStringList diagnostics;
    if (line.contains(QLatin1String("[download]")) && line.contains(QLatin1Char('%')))
        applyProgress(line, state);

    if (line.contains(QLatin1String("Destination:"))) {
        // The path is everything after "Destination: "; each destination counts as the next
        // stream, which picks the status that later progress lines show.
        const QStringList pieces = line.split(QStringLiteral("Destination: "));
        if (pieces.size() >= 2) {
            const QString path = pieces.at(1).trimmed();
            state.currentDownloadPath = path;
            state.downloadStreamIndex += 1;
            diagnostics.append(QStringLiteral("[yt-dlp] currentDownloadPath \u2190 Destination: ") + path);
            state.statusText = streamStatus(state.downloadStreamIndex);
        }
    }

    if (line.contains(QLatin1String("Merging formats into"))) {
        // The merged file's path is the text between the first pair of double quotes.
        const QStringList pieces = line.split(QLatin1Char('"'));
        if (pieces.size() >= 2) {
            const QString path = pieces.at(1);
            state.currentDownloadPath = path;
            diagnostics.append(QStringLiteral("[yt-dlp] currentDownloadPath \u2190 Merger: ") + path);
            state.statusText = QStringLiteral("Merging streams") + ellipsis;
        }
    }

    if (line.contains(QLatin1String("[download]")) && line.contains(QLatin1String("has already been downloaded"))) {
        // The path runs from the first slash up to the phrase, so a line with no slash before the
        // phrase changes nothing; a matched file counts as fully downloaded.
        const qsizetype phrase = line.indexOf(QLatin1String(" has already been downloaded"));
        const qsizetype slash = line.indexOf(QLatin1Char('/'));
        if (phrase >= 0 && slash >= 0 && slash < phrase) {
            const QString path = line.mid(slash, phrase - slash).trimmed();
            state.currentDownloadPath = path;
            diagnostics.append(QStringLiteral("[yt-dlp] currentDownloadPath \u2190 already-downloaded: ") + path);
            state.progress = 1;
            state.statusText = QStringLiteral("Already downloaded.");
        }
    }
    return diagnostics;
}

QStringList DownloadOutputParser::applyErrorText(const QString& text, DownloadProgressState& state)
{
    QStringList lines;
    // Carriage returns are dropped and empty lines skipped, so a chunk of only line feeds adds
    // nothing to stderrAccum and leaves the status alone.
    for (const QString& piece : text.split(QLatin1Char('\n'))) {
        QString line = piece;
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!line.isEmpty())
            lines.append(line);
    }
    state.stderrAccum.append(lines);
    QStringList diagnostics;
    if (lines.isEmpty())
        return diagnostics;
    for (const QString& line : lines)
        diagnostics.append(applyLine(line, state));
    // Walks backwards so the newest line not written by the wrapper wins; if every line is a
    // wrapper line, the status stays as applyLine() left it.
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (!line->startsWith(QLatin1String("[PYI-"))) {
            state.statusText = *line;
            break;
        }
    }
    return diagnostics;
}

QString DownloadOutputParser::failureMessage(const QStringList& errorLines)
{
    QStringList kept;
    for (const QString& line : errorLines) {
        if (!line.startsWith(QLatin1String("[PYI-")))
            kept.append(line);
    }
    return kept.join(QLatin1Char('\n')).trimmed();
}

bool DownloadOutputParser::isLoginError(const QString& message)
{
    // Matching ignores case because the message is lowered and each phrase is written in lower
    // case; any one phrase anywhere in the text is enough.
    static const std::array<QLatin1String, 12> phrases{
        QLatin1String("sign in to confirm"),
        QLatin1String("login_required"),
        QLatin1String("login required"),
        QLatin1String("this video is only available to members"),
        QLatin1String("members-only"),
        QLatin1String("membership required"),
        QLatin1String("requires authentication"),
        QLatin1String("http error 401"),
        QLatin1String("http error 403"),
        QLatin1String("private video"),
        QLatin1String("age-restricted"),
        QLatin1String("age restricted"),
    };
    const QString lowered = message.toLower();
    for (const QLatin1String& phrase : phrases) {
        if (lowered.contains(phrase))
            return true;
    }
    // Besides the phrases, a message that carries both the "[vimeo]" tag and "401" anywhere also
    // counts as a login error.
    return lowered.contains(QLatin1String("[vimeo]")) && lowered.contains(QLatin1String("401"));
}

} // namespace vellumark
