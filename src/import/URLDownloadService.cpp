#include "import/URLDownloadService.h"

#include "import/DownloadOutputParser.h"
#include "import/DownloadStreamReader.h"
#include "import/ToolFileDownload.h"
#include "import/ToolLocator.h"
#include "import/ToolOutputText.h"
#include "import/ToolProcess.h"
#include "platform/lifetime/SharedInstances.h"
#include "platform/settings/UserDefaults.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorosignal.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include <signal.h>
#include <stdio.h>

namespace vellumark {

namespace {

const QString ellipsis = QString::fromUtf8("\u2026");
// Sent with the information requests, the checksum list and the ffmpeg archive; the yt-dlp binary
// request in performYtDlpUpdate goes without extra headers.
QList<std::pair<QByteArray, QByteArray>> userAgentHeaders()
{
    return {{QByteArray("User-Agent"), QByteArray("Vellumark/1.0")}};
}
// One fifteenth of a second, about 67 ms; handed to selectLinesToApply for standard output only,
// while standard error lines are all applied.
constexpr std::chrono::duration<double> outputThrottleInterval{1.0 / 15.0};

// Used only when ffmpeg is found. In yt-dlp's selector "/" separates choices tried from left to
// right and "+" merges a video and an audio stream: H.264 video of at most 1080 lines with m4a
// audio first, then with any audio, then any codec at that height, then any height, and last a
// single ready-made file.
const QString mergeFormatSelector = QString::fromUtf8(
    "bestvideo[height<=1080][vcodec^=avc]+bestaudio[ext=m4a]/bestvideo[height<=1080][vcodec^=avc]+bestaudio/"
    "bestvideo[height<=1080]+bestaudio[ext=m4a]/bestvideo[height<=1080]+bestaudio/bestvideo+bestaudio/best");
// A download is named "<title> [<key>].<ext>". The key tells videos apart:
// the video's id, so that one video gets the same file from any address
// and two videos of one title get two files. Where yt-dlp makes the id from
// the address's own last part (a plain file, or the videos of a page whose
// site it does not know, "<name>-<n>"), the id tells nothing apart: two
// hosts' "Talk.mp4" would share one name. There the key is a short hash of
// the address instead, followed by the video's number on the page.
//
// yt-dlp follows a redirect and takes the id from the address it lands on,
// which it reports as the video's address beside the one it was given: two
// hosts' links that land on ".../Talk.mp4" both give "Talk". Where it landed
// elsewhere, such an id tells nothing apart either, and the key is the given
// address's hash as well.
//
// Both parts are taken after yt-dlp has made them fit a file name, which
// turns each of " * : < > ? | / and the backslash into a 3-byte look-alike,
// and then cut in bytes, so that the longest name yt-dlp writes on the way
// fits the limit: the name with ".f<format>.<ext>.part-Frag<n>" (or ".ytdl") added.
constexpr int fileNameLimitBytes = 255;
constexpr int addedEndingBytes = 56;
constexpr int keyBytes = 52;
constexpr int entryBytes = 12;
// 255 − 56 − 52 − 12 − 3 leaves 132 bytes for the title; the assertion keeps at least 100 whatever
// the other parts are set to.
constexpr int titleBytes = fileNameLimitBytes - addedEndingBytes - keyBytes - entryBytes - 3; // " [" and "]"
static_assert(titleBytes >= 100);
const QString outputNameTemplate = QStringLiteral("/%(vellumark_title).%1B [%(vellumark_key).%2B%(vellumark_entry|).%3B].%(ext)s")
                                       .arg(titleBytes)
                                       .arg(keyBytes)
                                       .arg(entryBytes);
// Twelve hex digits of the address's SHA-256, 48 bits, make the address key.
constexpr int addressKeyLength = 12;

// The characters that Python's regular expressions read as more than
// themselves, and "%", which yt-dlp's field parsing reads in a pattern.
QString escapedForPattern(const QString& text)
{
    // The result goes into a --parse-metadata regular expression, where an id such as "a.b%c" must
    // match literally and so becomes "a\.b\%c".
    static const QString special = QStringLiteral("\\.^$*+?{}[]|()%");
    QString escaped;
    for (const QChar character : text) {
        if (special.contains(character))
            escaped.append(QLatin1Char('\\'));
        escaped.append(character);
    }
    return escaped;
}

// Used when no ffmpeg is found: single files that need no merge, MP4 first, then WebM, then
// whatever is best.
const QString premergedFormatSelector = QString::fromUtf8("best[ext=mp4]/best[ext=webm]/best");
const QString watchdogMessage = QString::fromUtf8(
    "No response after 90 seconds. If you just downloaded this video, wait a minute and try again \u2014 platforms "
    "briefly throttle rapid re-downloads. Otherwise, the video may require sign-in, or try updating yt-dlp in "
    "Settings.");

// "safari" stays accepted for choices stored before it was dropped from the offers.
const QStringList signInBrowsers{QString::fromUtf8("safari"), QString::fromUtf8("chromium"), QString::fromUtf8("chrome"),
                                 QString::fromUtf8("firefox"),  QString::fromUtf8("brave"),    QString::fromUtf8("edge")};

// yt-dlp reads "%" in output templates as the start of a field.
QString escapedForTemplate(QString path)
{
    // Applied to every path placed in a template, the output folder and both report paths:
    // "/tmp/a%b" becomes "/tmp/a%%b".
    return path.replace(QLatin1Char('%'), QString::fromUtf8("%%"));
}

// Splits at "\n", drops one trailing "\r" so that CRLF text reads the same, and drops empty lines:
// "a\r\n\r\nb" gives ["a", "b"].
QStringList nonEmptyLines(const QString& text)
{
    QStringList lines;
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

// A missing key or a value of any other type gives an invalid QDateTime.
QDateTime storedDate(const char* key)
{
    const QVariant value = UserDefaults::standard()->value(QLatin1String(key));
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime();
    return QDateTime();
}

// A missing key or a value that is not a string gives no value.
std::optional<QString> storedString(const char* key)
{
    const QVariant value = UserDefaults::standard()->value(QLatin1String(key));
    if (!value.isValid() || value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// An invalid date removes the key instead of storing it; sync writes the change out at once.
void storeDate(const char* key, const QDateTime& value)
{
    auto settings = UserDefaults::standard();
    if (value.isValid())
        settings->setValue(QLatin1String(key), value);
    else
        settings->remove(QLatin1String(key));
    settings->sync();
}

void storeString(const char* key, const std::optional<QString>& value)
{
    auto settings = UserDefaults::standard();
    if (value)
        settings->setValue(QLatin1String(key), *value);
    else
        settings->remove(QLatin1String(key));
    settings->sync();
}

// The last line yt-dlp printed into a report file, or nothing.
QString lastReportedLine(const QString& path)
{
    // Empty when the report was never written, as when yt-dlp stops before its after_move step, or
    // when it holds no non-empty line.
    QFile report(path);
    if (!report.open(QIODevice::ReadOnly))
        return QString();
    const QStringList lines = nonEmptyLines(QString::fromUtf8(report.readAll()));
    return lines.isEmpty() ? QString() : lines.last();
}

// Both paths go through canonicalFilePath, which resolves links and "..", and is empty for a path
// that does not exist, so a missing file is never inside. The added "/" keeps "/dl2/x" from
// counting as inside "/dl", and the folder is not inside itself.
bool isInsideFolder(const QString& filePath, const QString& folder)
{
    const QString canonicalFile = QFileInfo(filePath).canonicalFilePath();
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    if (canonicalFile.isEmpty() || canonicalFolder.isEmpty())
        return false;
    return canonicalFile.startsWith(canonicalFolder + QLatin1Char('/'));
}

// Replaces target by source in one step, so that the old file stays whole
// until the new one is complete.
std::optional<ToolError> replaceFile(const QString& source, const QString& target)
{
    // rename replaces an existing target in one step only within one file system, which is why the
    // staging, download and extract paths all lie in their target's folder; across file systems it
    // fails and errno tells why.
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0)
        return ToolError::fileSystem(QString::fromUtf8("Could not move %1 to %2: %3")
                                         .arg(source, target, QString::fromLocal8Bit(std::strerror(errno))));
    return std::nullopt;
}

// Trailing slashes of the base are dropped before the path, which begins with "/", is added, so a
// base ending in "//" still gives a single slash.
QUrl serviceAddress(const QString& base, const QString& path)
{
    QString joined = base;
    while (joined.endsWith(QLatin1Char('/')))
        joined.chop(1);
    return QUrl(joined + path);
}

} // namespace

// Everything that belongs to one download run.
struct URLDownloadService::DownloadRun
{
    // Owned by the service as its Qt parent and deleted later when download returns.
    QProcess* process = nullptr;
    DownloadStreamReader outputReader;
    DownloadStreamReader errorReader;
    QTemporaryDir reportFolder; // where yt-dlp writes the final file path and the video's title
    QString reportPath;
    QString titleReportPath;
    // A forced refresh writes here first, so that the earlier download stays
    // whole until the new file is complete.
    std::optional<QTemporaryDir> stagingFolder;
    // Set by the watchdog and by a cancel during the run; finishDownload uses them to choose the
    // message when the parser found none.
    bool watchdogFired = false;
    bool cancelled = false;
};

URLDownloadService& URLDownloadService::shared()
{
    return SharedInstances::get<URLDownloadService>(
        [] { return new URLDownloadService(DownloadServiceConfiguration::standard()); });
}

// The stored values go straight into the members without signals, so the first setter call
// compares against what was stored.
URLDownloadService::URLDownloadService(const DownloadServiceConfiguration& configuration, QObject* parent)
    : QObject(parent)
    , m_configuration(configuration)
{
    m_lastUpdateCheck = storedDate("ytDlpLastUpdateCheck");
    m_lastKnownVersion = storedString("ytDlpLastKnownVersion");
    m_ffmpegLastUpdateCheck = storedDate("ffmpegLastUpdateCheck");
    m_ffmpegLastKnownVersion = storedString("ffmpegLastKnownVersion");
    m_ffmpegInstalledVersion = storedString("ffmpegInstalledVersion");
}

// A download still running gets SIGTERM on its whole process group.
URLDownloadService::~URLDownloadService()
{
    if (m_runningProcess)
        terminateProcessGroup(m_runningProcess);
}

// Each line goes to standard output, flushed at once so it is not held in a buffer when output is
// piped, and to diagnosticLine listeners.
void URLDownloadService::log(const QString& line)
{
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    Q_EMIT diagnosticLine(line);
}

// --- tool location ---------------------------------------------------------

std::optional<QString> URLDownloadService::ytDlpPath()
{
    // The static form goes through the shared instance so that its lookup is logged like any
    // other.
    return shared().locateYtDlp();
}

std::optional<QString> URLDownloadService::ffmpegPath()
{
    return shared().locateFFmpeg();
}

std::optional<QString> URLDownloadService::locateYtDlp()
{
    // A fresh ToolLocator per call, so nothing is cached; the lookup may copy the shipped yt-dlp
    // into the tool folder.
    return ToolLocator(m_configuration).ytDlpPath([this](const QString& line) { log(line); });
}

std::optional<QString> URLDownloadService::locateFFmpeg() const
{
    return ToolLocator(m_configuration).ffmpegPath();
}

// --- observable setters ----------------------------------------------------

#define VELLUMARK_ASSIGN(member, value, signal) \
    do {                                        \
        if (member == value)                    \
            return;                             \
        member = value;                         \
        Q_EMIT signal();                        \
    } while (false)

// Each setter returns without a signal when the value is unchanged, so a listener hears only real
// changes.
void URLDownloadService::setPhase(Phase value) { VELLUMARK_ASSIGN(m_phase, value, phaseChanged); }
void URLDownloadService::setProgress(double value) { VELLUMARK_ASSIGN(m_progress, value, progressChanged); }
void URLDownloadService::setStatusText(const QString& value) { VELLUMARK_ASSIGN(m_statusText, value, statusTextChanged); }
void URLDownloadService::setErrorMessage(const QString& value) { VELLUMARK_ASSIGN(m_errorMessage, value, errorMessageChanged); }
void URLDownloadService::setDownloadSpeed(const QString& value) { VELLUMARK_ASSIGN(m_downloadSpeed, value, downloadSpeedChanged); }
void URLDownloadService::setDownloadETA(const QString& value) { VELLUMARK_ASSIGN(m_downloadETA, value, downloadETAChanged); }
void URLDownloadService::setCurrentDownloadPath(const QString& value) { VELLUMARK_ASSIGN(m_currentDownloadPath, value, currentDownloadPathChanged); }
void URLDownloadService::setStderrAccum(const QStringList& value) { VELLUMARK_ASSIGN(m_stderrAccum, value, stderrAccumChanged); }
void URLDownloadService::setDownloadStreamIndex(int value) { VELLUMARK_ASSIGN(m_downloadStreamIndex, value, downloadStreamIndexChanged); }
void URLDownloadService::setUpdateStatus(const UpdateStatus& value) { VELLUMARK_ASSIGN(m_updateStatus, value, updateStatusChanged); }
void URLDownloadService::setIsCheckingForUpdates(bool value) { VELLUMARK_ASSIGN(m_isCheckingForUpdates, value, isCheckingForUpdatesChanged); }
void URLDownloadService::setBinaryUpdateProgress(double value) { VELLUMARK_ASSIGN(m_binaryUpdateProgress, value, binaryUpdateProgressChanged); }
void URLDownloadService::setFFmpegUpdateStatus(const UpdateStatus& value) { VELLUMARK_ASSIGN(m_ffmpegUpdateStatus, value, ffmpegUpdateStatusChanged); }
void URLDownloadService::setIsCheckingFFmpegUpdates(bool value) { VELLUMARK_ASSIGN(m_isCheckingFFmpegUpdates, value, isCheckingFFmpegUpdatesChanged); }
void URLDownloadService::setFFmpegBinaryUpdateProgress(double value) { VELLUMARK_ASSIGN(m_ffmpegBinaryUpdateProgress, value, ffmpegBinaryUpdateProgressChanged); }
void URLDownloadService::setIsInstallingFFmpeg(bool value) { VELLUMARK_ASSIGN(m_isInstallingFFmpeg, value, isInstallingFFmpegChanged); }

void URLDownloadService::setRunningProcess(QProcess* value)
{
    if (m_runningProcess.data() == value)
        return;
    m_runningProcess = value;
    Q_EMIT runningProcessChanged();
}

void URLDownloadService::setLastUpdateCheck(const QDateTime& value)
{
    // The member and its signal change only on a different value, but the value is stored on every
    // call, so the settings follow each set.
    if (m_lastUpdateCheck != value || m_lastUpdateCheck.isValid() != value.isValid()) {
        m_lastUpdateCheck = value;
        Q_EMIT lastUpdateCheckChanged();
    }
    storeDate("ytDlpLastUpdateCheck", value);
}

void URLDownloadService::setLastKnownVersion(const std::optional<QString>& value)
{
    // std::nullopt removes the stored key, as an invalid date does in the date setters.
    if (m_lastKnownVersion != value) {
        m_lastKnownVersion = value;
        Q_EMIT lastKnownVersionChanged();
    }
    storeString("ytDlpLastKnownVersion", value);
}

void URLDownloadService::setFFmpegLastUpdateCheck(const QDateTime& value)
{
    if (m_ffmpegLastUpdateCheck != value || m_ffmpegLastUpdateCheck.isValid() != value.isValid()) {
        m_ffmpegLastUpdateCheck = value;
        Q_EMIT ffmpegLastUpdateCheckChanged();
    }
    storeDate("ffmpegLastUpdateCheck", value);
}

void URLDownloadService::setFFmpegLastKnownVersion(const std::optional<QString>& value)
{
    if (m_ffmpegLastKnownVersion != value) {
        m_ffmpegLastKnownVersion = value;
        Q_EMIT ffmpegLastKnownVersionChanged();
    }
    storeString("ffmpegLastKnownVersion", value);
}

void URLDownloadService::setFFmpegInstalledVersion(const std::optional<QString>& value)
{
    if (m_ffmpegInstalledVersion != value) {
        m_ffmpegInstalledVersion = value;
        Q_EMIT ffmpegInstalledVersionChanged();
    }
    storeString("ffmpegInstalledVersion", value);
}

// --- download run ----------------------------------------------------------

std::optional<QString> URLDownloadService::runningDownloadStem() const
{
    // Three answers: no value when no run is active, an empty string while yt-dlp has named no
    // file yet, else the stem of that file.
    if (!m_runActive)
        return std::nullopt;
    if (m_currentDownloadPath.isEmpty())
        return QString();
    // The downloader may name its output relative to the downloads folder.
    return outputStem(QDir(m_configuration.downloadsFolder).absoluteFilePath(m_currentDownloadPath));
}

// Suffixes are removed one at a time from the end until none is left: "/d/Talk
// [k].f137.mp4.part-Frag3" loses ".part-Frag3", then ".mp4", then ".f137", giving "/d/Talk [k]". A
// suffix that starts the file name itself is kept, so ".mp4" alone stays whole; with no "/" at
// all, slash + 1 is 0.
QString URLDownloadService::outputStem(const QString& path)
{
    // Strips the trailing ".part", ".ytdl", ".temp", ".part-Frag<n>", stream
    // format (".f137") and media extensions the downloader puts after the title.
    static const QRegularExpression addedSuffix(QStringLiteral(
        "\\.(part(-Frag\\d+)?|ytdl|temp|f\\d+|mp4|webm|mkv|mov|m4v|m4a|avi|mp3|opus|ogg|flv|3gp|aac|wav)$"),
        QRegularExpression::CaseInsensitiveOption);
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    QString stem = path;
    while (true) {
        const QRegularExpressionMatch match = addedSuffix.match(stem);
        if (!match.hasMatch() || match.capturedStart() <= slash + 1)
            break;
        stem.truncate(match.capturedStart());
    }
    return stem;
}

QString URLDownloadService::addressKey(const QString& urlString)
{
    // The address is hashed exactly as given, so equal strings give equal keys, while a change of
    // case or a trailing slash gives another key.
    return QString::fromLatin1(
        QCryptographicHash::hash(urlString.toUtf8(), QCryptographicHash::Sha256).toHex().left(addressKeyLength));
}

// Example: " …/clips/Talk%20One.mp4?x=1 " is trimmed, its last part "Talk%20One.mp4?x=1" loses
// ".mp4?x=1" after the last dot, and it decodes to "Talk One".
QString URLDownloadService::addressVideoID(const QString& urlString)
{
    // yt-dlp's own rule, on the whole address as it is handed over (without
    // the white space around it): its last "/" part, query and fragment
    // included, without the extension that a last "." gives it, decoded.
    QString name = urlString;
    // Python's str.strip also removes U+001C to U+001F, which QChar::isSpace does not count.
    const auto isPythonSpace = [](QChar character) {
        return character.isSpace() || (character.unicode() >= 0x1c && character.unicode() <= 0x1f);
    };
    while (!name.isEmpty() && isPythonSpace(name.front()))
        name.remove(0, 1);
    while (!name.isEmpty() && isPythonSpace(name.back()))
        name.chop(1);
    // Trailing slashes go first, so "a/b/" gives "b" rather than an empty name.
    while (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    qsizetype leadingDots = 0;
    while (leadingDots < name.size() && name.at(leadingDots) == QLatin1Char('.'))
        ++leadingDots;
    // Leading dots start no extension: ".hidden" stays whole, while "..a.b" becomes "..a".
    if (dot >= leadingDots)
        name.truncate(dot);
    // Each "%" with two hexadecimal digits is a byte, any other "%" itself;
    // the bytes are read as UTF-8, a byte that is none as U+FFFD.
    const QByteArray encoded = name.toUtf8();
    const auto isHex = [&encoded](qsizetype index) {
        return index < encoded.size() && std::isxdigit(static_cast<unsigned char>(encoded.at(index)));
    };
    QByteArray decoded;
    for (qsizetype index = 0; index < encoded.size(); ++index) {
        // A "%" followed by fewer than two hex digits, such as "%2" at the end or "%zz", is kept
        // as it is.
        if (encoded.at(index) == '%' && isHex(index + 1) && isHex(index + 2)) {
            decoded.append(char(encoded.mid(index + 1, 2).toInt(nullptr, 16)));
            index += 2;
        } else {
            decoded.append(encoded.at(index));
        }
    }
    return QString::fromUtf8(decoded);
}

QStringList URLDownloadService::nameArguments(const QString& urlString)
{
    // The id yt-dlp made from this address, escaped, must make up the whole rest after the
    // extractor name, with an optional "-<n>" for an entry of the page: "3fa9c2e01b7d Generic
    // Talk-2" gives the key "3fa9c2e01b7d" and the entry "-2".
    const QString madeFromAddress = QStringLiteral("^(?P<vellumark_key>[0-9a-f]+) (?:Generic|HTML5MediaEmbed) ")
        + escapedForPattern(addressVideoID(urlString)) + QStringLiteral("(?P<vellumark_entry>-[0-9]+)?\\Z");
    // The address given has no blanks (a valid address): the first blank
    // after it ends it, and the address yt-dlp landed on follows.
    const QString madeFromAnotherAddress = QStringLiteral(
        "(?s)^(?P<vellumark_key>[0-9a-f]+) (?:Generic|HTML5MediaEmbed) (\\S+) (?!\\2 ).*?(?P<vellumark_entry>-[0-9]+)?\\Z");
    // The rules run in order and a later match overwrites the key: first the title and the id,
    // then the address key when the id came from this address, then when yt-dlp landed on another
    // address. %(…)S is yt-dlp's file-name-fitting conversion and "(?s)" lets titles with line
    // breaks match; in the last rule group 2 is the given address, and "(?!\2 )" requires the
    // landed address to differ from it.
    return {QStringLiteral("--parse-metadata"), QStringLiteral("%(title)S:(?s)(?P<vellumark_title>.+)"),
            QStringLiteral("--parse-metadata"), QStringLiteral("%(id)S:(?s)(?P<vellumark_key>.+)"),
            QStringLiteral("--parse-metadata"), addressKey(urlString) + QStringLiteral(" %(extractor_key)s %(id)s:") + madeFromAddress,
            QStringLiteral("--parse-metadata"),
            addressKey(urlString) + QStringLiteral(" %(extractor_key)s %(original_url)s %(webpage_url)s %(id)s:")
                + madeFromAnotherAddress};
}

std::optional<QString> URLDownloadService::reportedTitle(const QString& reportLine)
{
    // yt-dlp writes the title as a JSON string, so that no line break of it
    // splits the report.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + reportLine.toUtf8() + QByteArray("]"));
    if (!document.isArray() || document.array().size() != 1 || !document.array().first().isString())
        return std::nullopt;
    QString title;
    // Line breaks and tabs become spaces and other control characters are dropped: "A\nB" reads "A
    // B".
    for (const QChar character : document.array().first().toString()) {
        if (character == QLatin1Char('\n') || character == QLatin1Char('\t'))
            title.append(QLatin1Char(' '));
        else if (character.category() != QChar::Other_Control)
            title.append(character);
    }
    title = title.trimmed();
    if (title.isEmpty())
        return std::nullopt;
    return title;
}

QString URLDownloadService::titleOfDownload(const QString& fileName, const std::optional<QString>& reportedTitle)
{
    if (reportedTitle)
        return *reportedTitle;
    // The fallback strips the last extension and then a trailing " [key]": "Talk
    // [3fa9c2e01b7d].mp4" gives "Talk". A name that starts with " [" keeps its bracket.
    QString stem = QFileInfo(fileName).completeBaseName();
    const qsizetype open = stem.lastIndexOf(QString::fromUtf8(" ["));
    if (open > 0 && stem.endsWith(QLatin1Char(']')))
        stem.truncate(open);
    return stem;
}

bool URLDownloadService::removeReplacedDownload(const QString& replacedPath, const QString& newPath) const
{
    // Only a file of the downloads folder is ever removed, never the user's
    // own file that a lecture may point at, and never the new file.
    const QString replaced = QFileInfo(replacedPath).canonicalFilePath();
    // A path that no longer exists resolves to empty and is not removed.
    if (replaced.isEmpty() || !isInsideFolder(replaced, m_configuration.downloadsFolder))
        return false;
    if (replaced == QFileInfo(newPath).canonicalFilePath())
        return false;
    return QFile::remove(replaced);
}

bool URLDownloadService::isAcceptableVideoAddress(const QString& urlString)
{
    const QUrl address(urlString, QUrl::StrictMode);
    if (!address.isValid() || address.isRelative() || address.host().isEmpty())
        return false;
    return address.scheme() == QLatin1String("http") || address.scheme() == QLatin1String("https");
}

DownloadProgressState URLDownloadService::progressState() const
{
    return DownloadProgressState{m_progress, m_statusText, m_downloadSpeed, m_downloadETA,
                                 m_currentDownloadPath, m_downloadStreamIndex, m_stderrAccum};
}

void URLDownloadService::applyProgressState(const DownloadProgressState& state)
{
    // The setters emit only for fields that changed, so a parser pass that changes only the speed
    // signals once.
    setProgress(state.progress);
    setStatusText(state.statusText);
    setDownloadSpeed(state.downloadSpeed);
    setDownloadETA(state.downloadETA);
    setCurrentDownloadPath(state.currentDownloadPath);
    setDownloadStreamIndex(state.downloadStreamIndex);
    setStderrAccum(state.stderrAccum);
}

void URLDownloadService::handleStandardOutput(DownloadRun& run)
{
    // Every line is logged, but only the lines that selectLinesToApply picks are parsed into the
    // state.
    const QStringList lines = run.outputReader.append(run.process->readAllStandardOutput());
    if (lines.isEmpty())
        return;
    for (const QString& line : lines)
        log(QString::fromUtf8("[yt-dlp stdout] ") + line);
    const QStringList selected = run.outputReader.selectLinesToApply(lines, outputThrottleInterval);
    DownloadProgressState state = progressState();
    QStringList diagnostics;
    for (const QString& line : selected)
        diagnostics.append(DownloadOutputParser::applyLine(line, state));
    // The state is applied once for all selected lines, and the parser's diagnostics are logged
    // after it.
    applyProgressState(state);
    for (const QString& line : diagnostics)
        log(line);
}

void URLDownloadService::handleStandardError(DownloadRun& run)
{
    const QStringList lines = run.errorReader.append(run.process->readAllStandardError());
    if (lines.isEmpty())
        return;
    for (const QString& line : lines)
        log(QString::fromUtf8("[yt-dlp stderr] ") + line);
    DownloadProgressState state = progressState();
    // Standard error is parsed as one text of all new lines, without throttling.
    const QStringList diagnostics = DownloadOutputParser::applyErrorText(lines.join(QLatin1Char('\n')), state);
    applyProgressState(state);
    for (const QString& line : diagnostics)
        log(line);
}

void URLDownloadService::terminateProcessGroup(QProcess* process)
{
    const qint64 processIdentifier = process->processId();
    // A process that is not running has no id, so nothing is signalled.
    if (processIdentifier <= 0)
        return;
    ToolProcess::signalGroup(processIdentifier, SIGTERM);
    // A downloader that ignores the request is stopped for good after a grace period.
    QTimer::singleShot(m_configuration.terminateGracePeriod, process, [process, processIdentifier] {
        if (process->state() != QProcess::NotRunning)
            ToolProcess::signalGroup(processIdentifier, SIGKILL);
    });
}

void URLDownloadService::cancel()
{
    if (m_runningProcess)
        terminateProcessGroup(m_runningProcess);
    // The running process is cleared at once, before the program has ended, so finishDownload
    // later finds it no longer current; the switch to idle is what the run's phaseChanged watch
    // reads as a cancel.
    setRunningProcess(nullptr);
    setPhase(Phase::idle);
    setProgress(0);
    setStatusText(QString());
}

QCoro::Task<URLDownloadService::DownloadOutcome> URLDownloadService::download(QString urlString,
                                                                            RefreshMode refreshMode,
                                                                            std::optional<QString> cookiesBrowser,
                                                                            std::stop_token stopToken)
{
    // Checks run in this order before any property is set: tool, address, browser name, a run
    // already active, then the downloads folder; an early return leaves every property as it was.
    const std::optional<QString> ytDlp = locateYtDlp();
    if (!ytDlp)
        co_return DownloadError(DownloadError::Kind::notInstalled);
    if (!isAcceptableVideoAddress(urlString))
        co_return DownloadError(DownloadError::Kind::invalidURL);
    // The browser name reaches --cookies-from-browser only when it is on the signInBrowsers list.
    if (cookiesBrowser && !signInBrowsers.contains(*cookiesBrowser))
        co_return DownloadError::processFailed(QString::fromUtf8("Unknown browser for sign-in: ") + *cookiesBrowser);
    if (m_runActive)
        co_return DownloadError(DownloadError::Kind::alreadyRunning);
    const QString folder = m_configuration.downloadsFolder;
    if (!QDir().mkpath(folder))
        co_return DownloadError::systemError(QString::fromUtf8("Could not create the downloads folder ") + folder);

    // The run lives in this coroutine's frame until it returns; the handlers below hold only its
    // raw pointer, so they are released before the frame ends.
    auto run = std::make_unique<DownloadRun>();
    if (!run->reportFolder.isValid())
        co_return DownloadError::systemError(QString::fromUtf8("Could not create a temporary folder: ")
                                             + run->reportFolder.errorString());
    run->reportPath = run->reportFolder.filePath(QString::fromUtf8("downloaded-file.txt"));
    run->titleReportPath = run->reportFolder.filePath(QString::fromUtf8("video-title.txt"));
    QString outputFolder = folder;
    if (refreshMode == RefreshMode::forceRefresh) {
        // The staging folder lies inside the downloads folder so that replaceFile's rename stays
        // on one file system; QTemporaryDir removes it, with whatever is left in it, when the run
        // ends.
        run->stagingFolder.emplace(QDir(folder).filePath(QString::fromUtf8(".refresh-XXXXXX")));
        if (!run->stagingFolder->isValid())
            co_return DownloadError::systemError(QString::fromUtf8("Could not create a staging folder in ") + folder
                                                 + QString::fromUtf8(": ") + run->stagingFolder->errorString());
        outputFolder = run->stagingFolder->path();
    }

    // From here on each return clears m_runActive again.
    m_runActive = true;
    setPhase(Phase::downloading);
    setProgress(0);
    setStatusText(QString::fromUtf8("Starting download") + ellipsis);
    setDownloadSpeed(QString());
    setDownloadETA(QString());
    setCurrentDownloadPath(QString());
    setStderrAccum({});
    setDownloadStreamIndex(0);

    log(QString::fromUtf8("[yt-dlp] binary: ") + *ytDlp);
    log(QString::fromUtf8("[yt-dlp] url:    ") + urlString);
    log(QString::fromUtf8("[yt-dlp] dest:   ") + folder);

    // --newline prints each progress update on its own line for the line readers; --no-playlist
    // fetches one video even from an address that also names a playlist.
    QStringList arguments{QString::fromUtf8("--output"),
                          escapedForTemplate(outputFolder) + outputNameTemplate,
                          QString::fromUtf8("--newline"),
                          QString::fromUtf8("--no-warnings"),
                          QString::fromUtf8("--socket-timeout"),
                          QString::fromUtf8("30"),
                          QString::fromUtf8("--retries"),
                          QString::fromUtf8("3"),
                          QString::fromUtf8("--no-playlist")};
    arguments << nameArguments(urlString);
    if (refreshMode == RefreshMode::forceRefresh)
        arguments << QString::fromUtf8("--force-overwrites");
    if (cookiesBrowser) {
        arguments << QString::fromUtf8("--cookies-from-browser") << *cookiesBrowser;
        log(QString::fromUtf8("[yt-dlp] using cookies from browser: ") + *cookiesBrowser);
    }
    if (const std::optional<QString> ffmpeg = locateFFmpeg()) {
        log(QString::fromUtf8("[yt-dlp] ffmpeg found at ") + *ffmpeg + QString::fromUtf8(" \u2014 using merge format"));
        arguments << QString::fromUtf8("--ffmpeg-location") << *ffmpeg << QString::fromUtf8("--format") << mergeFormatSelector
                  << QString::fromUtf8("--merge-output-format") << QString::fromUtf8("mp4");
    } else {
        log(QString::fromUtf8("[yt-dlp] ffmpeg not found \u2014 falling back to pre-merged format (max ~720p)"));
        arguments << QString::fromUtf8("--format") << premergedFormatSelector;
    }
    // The file path is printed after_move, once post-processing has given the file its final name,
    // so the report names the finished file; the title is printed with the j conversion, as JSON.
    arguments << QString::fromUtf8("--print-to-file") << QString::fromUtf8("after_move:filepath")
              << escapedForTemplate(run->reportPath);
    arguments << QString::fromUtf8("--print-to-file") << QString::fromUtf8("after_move:%(title)j")
              << escapedForTemplate(run->titleReportPath);
    // "--" ends the options, so the address is read as the address whatever it begins with.
    arguments << QString::fromUtf8("--") << urlString;
    log(QString::fromUtf8("[yt-dlp] launching: ") + *ytDlp + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')));

    QProcess* process = new QProcess(this);
    run->process = process;
    ToolProcess::prepare(*process);
    DownloadRun* const current = run.get();
    connect(process, &QProcess::readyReadStandardOutput, this, [this, current] { handleStandardOutput(*current); });
    connect(process, &QProcess::readyReadStandardError, this, [this, current] { handleStandardError(*current); });

    process->start(*ytDlp, arguments, QIODevice::ReadOnly);
    // waitForStarted blocks this thread until the program has started or failed to.
    if (!process->waitForStarted()) {
        const QString reason = process->errorString();
        log(QString::fromUtf8("[yt-dlp] failed to launch: ") + reason);
        setPhase(Phase::failed);
        setErrorMessage(reason);
        process->deleteLater();
        m_runActive = false;
        co_return DownloadError::systemError(reason);
    }
    log(QString::fromUtf8("[yt-dlp] process started \u2014 PID ") + QString::number(process->processId()));
    setRunningProcess(process);

    // The watchdog belongs to this run: it dies with the run's process.
    QTimer::singleShot(m_configuration.watchdogDelay, process, [this, current] {
        if (m_runningProcess != current->process || m_phase != Phase::downloading || m_progress != 0)
            return;
        log(QString::fromUtf8("[yt-dlp] watchdog fired \u2014 no progress after 90 s, terminating"));
        current->watchdogFired = true;
        setErrorMessage(watchdogMessage);
        terminateProcessGroup(current->process);
        // Clearing the running process makes finishDownload and the stop callback treat the run as
        // no longer current.
        setRunningProcess(nullptr);
    });

    std::optional<std::stop_callback<std::function<void()>>> stopCallback;
    if (stopToken.stop_possible()) {
        QPointer<URLDownloadService> self(this);
        // request_stop may call this on any thread, so it only queues the cancel onto the
        // service's thread; the QPointer drops the call once the service is gone, and the check
        // skips it once another run has taken over.
        stopCallback.emplace(stopToken, std::function<void()>([self, current] {
                                 QMetaObject::invokeMethod(
                                     self.data(),
                                     [self, current] {
                                         if (self && self->m_runningProcess == current->process) {
                                             current->cancelled = true;
                                             self->cancel();
                                         }
                                     },
                                     Qt::QueuedConnection);
                             }));
    }
    // cancel() called directly (by the import sheet) also counts as a cancel of this run.
    auto cancelWatch = connect(this, &URLDownloadService::phaseChanged, this, [this, current] {
        if (m_phase == Phase::idle)
            current->cancelled = true;
    });

    // A program that ended during the blocking start emits no further finished signal, so the wait
    // happens only while it runs.
    if (process->state() != QProcess::NotRunning)
        co_await qCoro(process, &QProcess::finished);
    stopCallback.reset();
    disconnect(cancelWatch);
    // All of the process's connections to this service go, so no late output handler runs on a run
    // about to be destroyed.
    disconnect(process, nullptr, this, nullptr);

    // Both outputs are read to their end before the run is judged.
    QStringList outputLines = run->outputReader.append(process->readAllStandardOutput());
    if (const QString rest = run->outputReader.takeRemainder(); !rest.isEmpty())
        outputLines.append(rest);
    if (!outputLines.isEmpty()) {
        DownloadProgressState state = progressState();
        QStringList diagnostics;
        for (const QString& line : outputLines) {
            log(QString::fromUtf8("[yt-dlp stdout] ") + line);
            diagnostics.append(DownloadOutputParser::applyLine(line, state));
        }
        applyProgressState(state);
        for (const QString& line : diagnostics)
            log(line);
    }
    QStringList tailLines = run->errorReader.append(process->readAllStandardError());
    if (const QString rest = run->errorReader.takeRemainder(); !rest.isEmpty())
        tailLines.append(rest);
    for (const QString& line : tailLines)
        log(QString::fromUtf8("[yt-dlp stderr/tail] ") + line);
    // The reason is logged as 1 for a normal exit and 2 for a crash.
    log(QString::fromUtf8("[yt-dlp] exited \u2014 status ") + QString::number(process->exitCode())
        + QString::fromUtf8(", reason ") + QString::number(process->exitStatus() == QProcess::NormalExit ? 1 : 2));

    DownloadOutcome outcome = finishDownload(*run, tailLines);
    process->deleteLater();
    m_runActive = false;
    co_return outcome;
}

URLDownloadService::DownloadOutcome URLDownloadService::finishDownload(DownloadRun& run, const QStringList& tailLines)
{
    if (m_runningProcess == run.process)
        setRunningProcess(nullptr);
    // The parser reads all standard error of the run: what was accumulated plus the tail.
    QString message = DownloadOutputParser::failureMessage(m_stderrAccum + tailLines);

    // The file's path comes from yt-dlp's own report, not from its progress text.
    QString reportedPath = lastReportedLine(run.reportPath);
    // Success needs a normal exit with code 0 and a reported path that is a regular file inside
    // the downloads folder; a staged file counts, since the staging folder lies inside it.
    const bool exitedCleanly = run.process->exitStatus() == QProcess::NormalExit && run.process->exitCode() == 0;
    const bool fileInPlace = !reportedPath.isEmpty() && QFileInfo(reportedPath).isFile()
        && isInsideFolder(reportedPath, m_configuration.downloadsFolder);

    if (exitedCleanly && fileInPlace && run.stagingFolder) {
        // The new file takes the place of the earlier one in a single step.
        const QString finalPath = QDir(m_configuration.downloadsFolder).filePath(QFileInfo(reportedPath).fileName());
        if (const auto failure = replaceFile(reportedPath, finalPath)) {
            log(QString::fromUtf8("[yt-dlp] ") + failure->description);
            setPhase(Phase::failed);
            setErrorMessage(failure->description);
            return DownloadError::systemError(failure->description);
        }
        reportedPath = finalPath;
    }
    if (exitedCleanly && fileInPlace) {
        setCurrentDownloadPath(reportedPath);
        log(QString::fromUtf8("[yt-dlp] success \u2014 final path: ") + reportedPath + QString::fromUtf8(" (exists: true)"));
        setPhase(Phase::complete);
        setProgress(1);
        setStatusText(QString::fromUtf8("Download complete."));
        // The title comes from the title report when it holds one, else from the file name.
        return DownloadedMedia{reportedPath, titleOfDownload(QFileInfo(reportedPath).fileName(),
                                                             reportedTitle(lastReportedLine(run.titleReportPath)))};
    }

    // Without a message from the parser the run's own facts decide, in this order: watchdog,
    // cancel, a reported file that failed the check, no reported file; otherwise the generic
    // failure text is shown.
    if (message.isEmpty()) {
        if (run.watchdogFired)
            message = watchdogMessage;
        else if (run.cancelled)
            message = QString::fromUtf8("The download was cancelled.");
        else if (exitedCleanly && !reportedPath.isEmpty())
            message = QString::fromUtf8("yt-dlp reported a file outside the downloads folder or one that does not exist: ")
                + reportedPath;
        else if (exitedCleanly)
            message = QString::fromUtf8("yt-dlp finished without reporting a downloaded file.");
    }
    setPhase(Phase::failed);
    setErrorMessage(message.isEmpty() ? DownloadError::processFailed(QString()).errorDescription() : message);
    // A message the parser counts as a login error returns loginRequired instead of processFailed.
    if (DownloadOutputParser::isLoginError(message)) {
        log(QString::fromUtf8("[yt-dlp] login error detected \u2014 throwing .loginRequired"));
        return DownloadError(DownloadError::Kind::loginRequired);
    }
    return DownloadError::processFailed(message);
}

// --- uploader query --------------------------------------------------------

QCoro::Task<std::optional<QString>> URLDownloadService::fetchUploaderName(QString urlString, std::stop_token stopToken)
{
    const std::optional<QString> ytDlp = locateYtDlp();
    // No tool or an unacceptable address gives no name without starting anything.
    if (!ytDlp || !isAcceptableVideoAddress(urlString))
        co_return std::nullopt;
    // "channel,uploader" asks for the channel, else the uploader; "NA" when neither is known.
    const QStringList arguments{QString::fromUtf8("--skip-download"), QString::fromUtf8("--print"),
                                QString::fromUtf8("%(channel,uploader)s"), QString::fromUtf8("--no-playlist"),
                                QString::fromUtf8("--"), urlString};
    const ToolProcessOutcome outcome =
        co_await ToolProcess::run(*ytDlp, arguments, m_configuration.uploaderQueryTimeLimit, stopToken);
    // Only a failed start is treated apart: after a timeout or a crash, whatever the program
    // printed is still read as the name.
    if (outcome.ending == ToolProcessOutcome::Ending::failedToStart) {
        log(QString::fromUtf8("[yt-dlp metadata] launch failed: ") + outcome.errorText);
        co_return std::nullopt;
    }
    const std::optional<QString> name = ToolOutputText::uploaderName(outcome.standardOutput);
    log(QString::fromUtf8("[yt-dlp metadata] channel/uploader: ") + name.value_or(QString::fromUtf8("nil")));
    co_return name;
}

// --- versions and update checks --------------------------------------------

QCoro::Task<Result<QString, DownloadError>> URLDownloadService::runningVersion()
{
    const std::optional<QString> ytDlp = locateYtDlp();
    if (!ytDlp) {
        log(QString::fromUtf8("[yt-dlp] runningVersion: binary not found"));
        co_return DownloadError(DownloadError::Kind::notInstalled);
    }
    log(QString::fromUtf8("[yt-dlp] runningVersion: ") + *ytDlp);
    const QStringList arguments{QString::fromUtf8("--version")};
    const ToolProcessOutcome outcome =
        co_await ToolProcess::run(*ytDlp, arguments, m_configuration.versionQueryTimeLimit);
    if (outcome.ending == ToolProcessOutcome::Ending::failedToStart) {
        log(QString::fromUtf8("[yt-dlp] runningVersion launch failed: ") + outcome.errorText);
        co_return DownloadError::systemError(outcome.errorText);
    }
    if (outcome.ending == ToolProcessOutcome::Ending::timedOut) {
        // The limit is shown in whole seconds, rounded down: 15,000 ms reads "15 seconds".
        const QString message = QString::fromUtf8("yt-dlp did not report its version within %1 seconds and was stopped.")
                                    .arg(m_configuration.versionQueryTimeLimit.count() / 1000);
        log(QString::fromUtf8("[yt-dlp] runningVersion: ") + message);
        co_return DownloadError(DownloadError::Kind::timedOut, message);
    }
    // A crash or a non-zero exit is no error here; the version is whatever was printed, possibly
    // empty.
    const QString version = ToolOutputText::ytDlpVersion(outcome.standardOutput);
    log(QString::fromUtf8("[yt-dlp] runningVersion result: '") + version + QLatin1Char('\''));
    co_return version;
}

QCoro::Task<Result<QString, DownloadError>> URLDownloadService::ffmpegRunningVersion()
{
    const std::optional<QString> ffmpeg = locateFFmpeg();
    if (!ffmpeg)
        co_return DownloadError(DownloadError::Kind::notInstalled);
    const QStringList arguments{QString::fromUtf8("-version")};
    const ToolProcessOutcome outcome =
        co_await ToolProcess::run(*ffmpeg, arguments, m_configuration.versionQueryTimeLimit);
    if (outcome.ending == ToolProcessOutcome::Ending::failedToStart)
        co_return DownloadError::systemError(outcome.errorText);
    if (outcome.ending == ToolProcessOutcome::Ending::timedOut) {
        const QString message = QString::fromUtf8("ffmpeg did not report its version within %1 seconds and was stopped.")
                                    .arg(m_configuration.versionQueryTimeLimit.count() / 1000);
        log(QString::fromUtf8("[ffmpeg] ") + message);
        co_return DownloadError(DownloadError::Kind::timedOut, message);
    }
    co_return ToolOutputText::ffmpegVersion(outcome.standardOutput);
}

QCoro::Task<Result<QString, ToolError>> URLDownloadService::fetchLatestReleaseTag()
{
    const QUrl address =
        serviceAddress(m_configuration.releasesServiceAddress, QString::fromUtf8("/repos/yt-dlp/yt-dlp/releases/latest"));
    const QNetworkRequest request =
        ToolFileDownload::request(address, m_configuration.informationRequestTimeLimit, userAgentHeaders());
    const auto answer = co_await ToolFileDownload::fetch(m_network, request);
    if (!answer.succeeded())
        co_return answer.error();
    // A transport failure and any status other than 200 are both errors; only a 200 body reaches
    // latestReleaseTag.
    if (answer.value().status != 200)
        co_return ToolError::network(
            QString::fromUtf8("The server answered with HTTP status %1.").arg(answer.value().status));
    co_return ReleaseInformation::latestReleaseTag(answer.value().body);
}

QCoro::Task<Result<FFmpegBuildInfo, ToolError>> URLDownloadService::fetchFFmpegBuildInfo()
{
    // An empty build-info address in the configuration ends the lookup with installer code 3
    // before any request.
    if (m_configuration.ffmpegBuildInfoAddress.isEmpty())
        co_return ToolError::ffmpegInstaller(
            3, QString::fromUtf8("No ready-made ffmpeg build is offered for this system. Install ffmpeg with your "
                              "system's package manager (for example: sudo apt install ffmpeg)."));
    const QUrl address =
        serviceAddress(m_configuration.ffmpegBuildInfoAddress, QString::fromUtf8("/ffmpeg/info/ffmpeg/release"));
    auto headers = userAgentHeaders();
    headers.append({QByteArray("Accept"), QByteArray("application/json")});
    const QNetworkRequest request =
        ToolFileDownload::request(address, m_configuration.informationRequestTimeLimit, headers);
    const auto answer = co_await ToolFileDownload::fetch(m_network, request);
    if (!answer.succeeded())
        co_return answer.error();
    const int status = answer.value().status;
    log(QString::fromUtf8("[ffmpeg] ") + address.host() + QString::fromUtf8(" info \u2192 HTTP ") + QString::number(status));
    if (status != 200) {
        const QByteArray& body = answer.value().body;
        // The body of a refused answer is logged, cut to 400 characters, only when it decodes as
        // UTF-8.
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(body);
        if (!decoder.hasError())
            log(QString::fromUtf8("[ffmpeg] unexpected response: ") + text.left(400));
        co_return ToolError::network(QString::fromUtf8("The server answered with HTTP status %1.").arg(status));
    }
    const auto info = ReleaseInformation::ffmpegBuildInfo(answer.value().body, address.host());
    if (info.succeeded())
        log(QString::fromUtf8("[ffmpeg] latest version: ") + info.value().version + QString::fromUtf8(", url: ")
            + info.value().zipURL.toString());
    co_return info;
}

QCoro::Task<> URLDownloadService::checkForUpdates()
{
    // A second call while a check runs returns at once.
    if (m_isCheckingForUpdates)
        co_return;
    setIsCheckingForUpdates(true);
    setUpdateStatus(UpdateStatus::checking());
    const auto running = co_await runningVersion();
    if (!running.succeeded()) {
        setUpdateStatus(UpdateStatus::checkFailed());
        setIsCheckingForUpdates(false);
        co_return;
    }
    const QString version = running.value();
    // An empty version is not stored but is still compared with the tag below, where it reads as
    // an update available.
    if (!version.isEmpty())
        setLastKnownVersion(version);
    const auto tag = co_await fetchLatestReleaseTag();
    if (!tag.succeeded()) {
        log(QString::fromUtf8("[yt-dlp] update check failed: ") + tag.error().description);
        setUpdateStatus(UpdateStatus::checkFailed());
        setIsCheckingForUpdates(false);
        co_return;
    }
    // The check date is stored only once the latest tag is known.
    setLastUpdateCheck(QDateTime::currentDateTimeUtc());
    // Versions are compared as exact strings.
    setUpdateStatus(version == tag.value() ? UpdateStatus::upToDate(version)
                                           : UpdateStatus::available(version, tag.value()));
    setIsCheckingForUpdates(false);
}

QCoro::Task<> URLDownloadService::checkFFmpegUpdates()
{
    if (m_isCheckingFFmpegUpdates)
        co_return;
    // Without any ffmpeg the status is unknown and no check runs.
    if (!locateFFmpeg()) {
        setFFmpegUpdateStatus(UpdateStatus::unknown());
        co_return;
    }
    setIsCheckingFFmpegUpdates(true);
    setFFmpegUpdateStatus(UpdateStatus::checking());
    const auto running = co_await ffmpegRunningVersion();
    if (!running.succeeded()) {
        setFFmpegUpdateStatus(UpdateStatus::checkFailed());
        setIsCheckingFFmpegUpdates(false);
        co_return;
    }
    const QString version = running.value();
    if (!version.isEmpty())
        setFFmpegLastKnownVersion(version);
    // The comparison below uses the version this application installed, not the running ffmpeg's
    // text.
    const QString installed = m_ffmpegInstalledVersion.value_or(QString());
    if (installed.isEmpty()) {
        // An ffmpeg the application did not install is kept current by whoever installed it.
        setFFmpegUpdateStatus(UpdateStatus::upToDate(version));
        setFFmpegLastUpdateCheck(QDateTime::currentDateTimeUtc());
        setIsCheckingFFmpegUpdates(false);
        co_return;
    }
    const auto info = co_await fetchFFmpegBuildInfo();
    if (!info.succeeded()) {
        setFFmpegUpdateStatus(UpdateStatus::checkFailed());
        setIsCheckingFFmpegUpdates(false);
        co_return;
    }
    setFFmpegLastUpdateCheck(QDateTime::currentDateTimeUtc());
    // An available update is reported from the installed version to the build's version.
    setFFmpegUpdateStatus(installed == info.value().version ? UpdateStatus::upToDate(version)
                                                            : UpdateStatus::available(installed, info.value().version));
    setIsCheckingFFmpegUpdates(false);
}

// --- ffmpeg installation ---------------------------------------------------

QCoro::Task<> URLDownloadService::ensureFFmpeg()
{
    if (locateFFmpeg())
        co_return;
    co_await installFFmpeg();
}

QCoro::Task<> URLDownloadService::installFFmpeg()
{
    // A second caller waits for the running installation instead of starting another; it learns
    // the outcome only through the properties and m_ffmpegInstallationFailure.
    if (m_isInstallingFFmpeg) {
        co_await qCoro(this, &URLDownloadService::ffmpegInstallationFinished);
        co_return;
    }
    setIsInstallingFFmpeg(true);
    m_ffmpegInstallationFailure.reset();
    setFFmpegUpdateStatus(UpdateStatus::updating());
    setFFmpegBinaryUpdateProgress(0);
    const auto installed = co_await performFFmpegInstallation();
    if (!installed.succeeded()) {
        log(QString::fromUtf8("[ffmpeg] install failed: ") + installed.error().description);
        m_ffmpegInstallationFailure = installed.error().description;
        setFFmpegUpdateStatus(UpdateStatus::checkFailed());
        setFFmpegBinaryUpdateProgress(0);
    }
    setIsInstallingFFmpeg(false);
    // The signal follows the state change, so waiters resume with isInstallingFFmpeg already
    // false.
    Q_EMIT ffmpegInstallationFinished();
    if (installed.succeeded())
        co_await checkFFmpegUpdates();
}

QCoro::Task<Result<bool, ToolError>> URLDownloadService::performFFmpegInstallation()
{
    const QDir toolFolder(m_configuration.toolFolder);
    const QString destination = toolFolder.filePath(QString::fromUtf8("ffmpeg"));
    if (!QDir().mkpath(toolFolder.path()))
        co_return ToolError::fileSystem(QString::fromUtf8("Could not create the folder ") + toolFolder.path());

    const auto info = co_await fetchFFmpegBuildInfo();
    if (!info.succeeded())
        co_return info.error();
    const QUrl archiveAddress = info.value().zipURL;
    // The archive address comes from the build info and must pass isSafeDownloadAddress before any
    // request is sent.
    if (!ReleaseInformation::isSafeDownloadAddress(archiveAddress))
        co_return ToolError::ffmpegInstaller(
            4, QString::fromUtf8("Refusing to download ffmpeg over an insecure connection: ") + archiveAddress.toString());
    log(QString::fromUtf8("[ffmpeg] downloading from ") + archiveAddress.toString());

    const QString archivePath = toolFolder.filePath(QString::fromUtf8("ffmpeg.zip.download"));
    // Named, not a temporary of the co_await expression: g++ 12 destroys such temporaries twice.
    const QPointer<URLDownloadService> self(this);
    // The archive fills 0 to 0.85 of the progress: 45,000,000 of the 90,000,000 fallback bytes
    // give 0.425, and the value never exceeds 0.85; the QPointer drops updates once the service is
    // gone.
    const ToolFileDownload::ChunkProgress archiveProgress = [self](qint64 fullChunkBytes, qint64 expectedSize) {
        if (self)
            self->setFFmpegBinaryUpdateProgress(std::min(0.85, double(fullChunkBytes) / double(expectedSize) * 0.85));
    };
    const QNetworkRequest archiveRequest =
        ToolFileDownload::request(archiveAddress, m_configuration.binaryDownloadTimeLimit, userAgentHeaders());
    const auto archive =
        co_await ToolFileDownload::download(m_network, archiveRequest, archivePath, 90'000'000, archiveProgress);
    if (!archive.succeeded())
        co_return archive.error();
    log(QString::fromUtf8("[ffmpeg] ZIP downloaded \u2014 ") + QString::number(archive.value().bytesWritten / 1'048'576)
        + QString::fromUtf8(" MB"));
    setFFmpegBinaryUpdateProgress(0.87);

    const QString extractFolder = toolFolder.filePath(QString::fromUtf8("ffmpeg_extract"));
    // Wiping the extract folder first keeps files of an earlier attempt from being found.
    QDir(extractFolder).removeRecursively();
    if (!QDir().mkpath(extractFolder))
        co_return ToolError::fileSystem(QString::fromUtf8("Could not create the folder ") + extractFolder);
    const auto unzipped = co_await unzipItem(archivePath, extractFolder);
    if (!unzipped.succeeded())
        co_return unzipped.error();
    setFFmpegBinaryUpdateProgress(0.93);

    // The first regular file named ffmpeg anywhere in the archive is taken.
    const std::optional<QString> found = findFile(QString::fromUtf8("ffmpeg"), extractFolder);
    if (!found)
        co_return ToolError::ffmpegInstaller(1, QString::fromUtf8("ffmpeg binary not found inside the downloaded archive."));
    log(QString::fromUtf8("[ffmpeg] extracted binary at ") + *found);
    ToolLocator::ensureExecutable(*found);
    // The binary moves into the tool folder with one rename, so the old ffmpeg stays whole until
    // the new one is in place.
    if (const auto failure = replaceFile(*found, destination))
        co_return *failure;
    ToolLocator::ensureExecutable(destination);
    // An early return above leaves the archive and the extract folder; the next attempt truncates
    // the archive and wipes the folder.
    QFile::remove(archivePath);
    QDir(extractFolder).removeRecursively();
    setFFmpegInstalledVersion(info.value().version);
    setFFmpegBinaryUpdateProgress(1.0);
    log(QString::fromUtf8("[ffmpeg] installed at ") + destination);
    co_return true;
}

QCoro::Task<Result<bool, ToolError>> URLDownloadService::unzipItem(QString archivePath, QString destinationFolder)
{
    // -q keeps unzip quiet and -d names the folder to extract into.
    const QStringList arguments{QString::fromUtf8("-q"), archivePath, QString::fromUtf8("-d"), destinationFolder};
    const ToolProcessOutcome outcome =
        co_await ToolProcess::run(m_configuration.unzipPath, arguments, m_configuration.unzipTimeLimit);
    switch (outcome.ending) {
    case ToolProcessOutcome::Ending::failedToStart:
        co_return ToolError{QString::fromUtf8("Process"), 0, outcome.errorText};
    case ToolProcessOutcome::Ending::timedOut:
        co_return ToolError{QString::fromUtf8("Process"), 0, QString::fromUtf8("unzip did not finish in time and was stopped.")};
    case ToolProcessOutcome::Ending::crashed:
        co_return ToolError{QString::fromUtf8("Process"), 0, QString::fromUtf8("unzip crashed.")};
    case ToolProcessOutcome::Ending::exited:
        break;
    }
    // A non-zero exit becomes an installer error whose code is unzip's exit status.
    if (outcome.exitCode != 0)
        co_return ToolError::ffmpegInstaller(outcome.exitCode,
                                             QString::fromUtf8("unzip exited with status ") + QString::number(outcome.exitCode));
    co_return true;
}

std::optional<QString> URLDownloadService::findFile(const QString& name, const QString& folder)
{
    // Directories are listed only to be descended into, and links are skipped, so a link named
    // ffmpeg is not taken; the first match in the iterator's order wins.
    QDirIterator iterator(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (iterator.hasNext()) {
        const QString path = iterator.next();
        const QFileInfo info = iterator.fileInfo();
        if (info.isDir() || info.isSymLink())
            continue;
        if (info.fileName() == name)
            return path;
    }
    return std::nullopt;
}

// --- yt-dlp update ---------------------------------------------------------

QCoro::Task<> URLDownloadService::updateYtDlp()
{
    // An update starts only from the available state, that is after a check has found a release
    // other than the running one.
    if (m_updateStatus.kind() != UpdateStatus::Kind::available)
        co_return;
    setUpdateStatus(UpdateStatus::updating());
    setBinaryUpdateProgress(0);
    const auto updated = co_await performYtDlpUpdate();
    if (!updated.succeeded()) {
        // The update reports only through its state; the tools pane shows it.
        setUpdateStatus(UpdateStatus::checkFailed());
        setBinaryUpdateProgress(0);
        co_return;
    }
    setBinaryUpdateProgress(1.0);
    // A fresh check reads the new version and sets the status again.
    co_await checkForUpdates();
}

QCoro::Task<Result<bool, ToolError>> URLDownloadService::performYtDlpUpdate()
{
    // Without a build name for the configured architecture the update ends before any request.
    const std::optional<QString> buildName = ReleaseInformation::ytDlpBuildName(m_configuration.cpuArchitecture);
    if (!buildName)
        co_return ToolError::network(QString::fromUtf8("No yt-dlp build is published for this machine (")
                                     + m_configuration.cpuArchitecture + QLatin1Char(')'));
    const QDir toolFolder(m_configuration.toolFolder);
    if (!QDir().mkpath(toolFolder.path()))
        co_return ToolError::fileSystem(QString::fromUtf8("Could not create the folder ") + toolFolder.path());
    const QString releaseFolder = QString::fromUtf8("/yt-dlp/yt-dlp/releases/latest/download/");
    const QString fileName = *buildName;
    const QUrl binaryAddress = serviceAddress(m_configuration.releaseDownloadAddress, releaseFolder + fileName);
    const QUrl sumsAddress =
        serviceAddress(m_configuration.releaseDownloadAddress, releaseFolder + QString::fromUtf8("SHA2-256SUMS"));
    if (!ReleaseInformation::isSafeDownloadAddress(binaryAddress))
        co_return ToolError::network(QString::fromUtf8("Refusing to download yt-dlp over an insecure connection: ")
                                     + binaryAddress.toString());

    // The publisher's checksum list comes first: no download is trusted without it.
    const QNetworkRequest sumsRequest =
        ToolFileDownload::request(sumsAddress, m_configuration.binaryDownloadTimeLimit, userAgentHeaders());
    const auto sums = co_await ToolFileDownload::fetch(m_network, sumsRequest);
    if (!sums.succeeded())
        co_return sums.error();
    if (sums.value().status != 200)
        co_return ToolError::network(
            QString::fromUtf8("The checksum list answered with HTTP status %1.").arg(sums.value().status));
    // The digest listed for this build's file name is what the downloaded file must match.
    const std::optional<QByteArray> expectedDigest = ReleaseInformation::sha256For(sums.value().body, fileName);
    if (!expectedDigest)
        co_return ToolError::network(QString::fromUtf8("The checksum list names no ") + fileName + QLatin1Char('.'));

    const QString temporaryPath = toolFolder.filePath(QString::fromUtf8("yt-dlp.download"));
    const QPointer<URLDownloadService> self(this);
    // Progress is the share of the announced or the 36,000,000 fallback bytes, held below 1:
    // 18,000,000 of 36,000,000 give 0.5, and 1.0 is set only by updateYtDlp after success.
    const ToolFileDownload::ChunkProgress binaryProgress = [self](qint64 fullChunkBytes, qint64 expectedSize) {
        if (self)
            self->setBinaryUpdateProgress(std::min(0.99, double(fullChunkBytes) / double(expectedSize)));
    };
    const QNetworkRequest binaryRequest =
        ToolFileDownload::request(binaryAddress, m_configuration.binaryDownloadTimeLimit);
    const auto downloaded =
        co_await ToolFileDownload::download(m_network, binaryRequest, temporaryPath, 36'000'000, binaryProgress);
    if (!downloaded.succeeded())
        co_return downloaded.error();
    // A file that does not match is removed, so it never takes the place of the tool folder's
    // yt-dlp.
    if (downloaded.value().sha256Hex != *expectedDigest) {
        QFile::remove(temporaryPath);
        co_return ToolError::network(QString::fromUtf8("The downloaded yt-dlp does not match its published checksum."));
    }
    ToolLocator::ensureExecutable(temporaryPath);
    // The checked file replaces the tool folder's yt-dlp, the copy ToolLocator tries first, in one
    // rename.
    if (const auto failure = replaceFile(temporaryPath, toolFolder.filePath(QString::fromUtf8("yt-dlp"))))
        co_return *failure;
    co_return true;
}

} // namespace vellumark
