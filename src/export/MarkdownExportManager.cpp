/*
 * Turns a lecture into one Markdown file and writes it to disk. writeMarkdown picks the target
 * folder from the chosen Markdown folder setting, removes temporaries left by killed writes,
 * copies the images when the target is not the export folder, and hands the text from
 * buildMarkdown to an atomic write. exportMarkdown runs that on the background pool and rethrows
 * an ExportError on the awaiting side. buildMarkdown writes YAML front matter, a title heading,
 * optional notes, then transcript blocks and screenshot links merged in time order. The escaping
 * helpers keep user text from reading as markup or breaking the front matter.
 */
#include "export/MarkdownExportManager.h"

#include "consolidation/ModelTagDisplayName.h"
#include "export/ExportManager.h"
#include "export/ExportPageTexts.h"
#include "library/AbandonedTemporaries.h"
#include "library/AtomicFileWriter.h"
#include "library/Lecture.h"
#include "library/LibraryStore.h"
#include "library/SettingsAccessors.h"
#include "platform/settings/UserDefaults.h"
#include "platform/threads/BackgroundWorkPool.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace vellumark {

namespace {

QString trimmedWhitespace(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar character) { return character == u'\t' || character.category() == QChar::Separator_Space; };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QString dateText(const QDateTime& date)
{
    // Converted to local time first, so the day shown is the user's local calendar day and not the
    // UTC one.
    return date.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
}

// Minutes are not padded below an hour: 59.9 gives "0:59", 3725.9 truncates to 3725 and gives
// "1:02:05".
QString headingTime(double seconds)
{
    const long long total = static_cast<long long>(std::trunc(seconds));
    if (total < 3600)
        return QString::asprintf("%lld:%02lld", total / 60, total % 60);
    return QString::asprintf("%lld:%02lld:%02lld", total / 3600, (total % 3600) / 60, total % 60);
}

bool isControl(QChar character)
{
    // Cc category only: C0 controls, DEL and the C1 range; format characters such as a zero-width
    // joiner are not counted.
    return character.category() == QChar::Other_Control;
}

// The text without control characters, apart from those that are kept.
QString withoutControls(const QString& text, QStringView kept)
{
    QString result;
    result.reserve(text.size());
    for (const QChar character : text) {
        // The kept list matters only for control characters; every other character passes. With
        // kept "\t\n", a carriage return is dropped and a tab stays.
        if (!isControl(character) || kept.contains(character))
            result += character;
    }
    return result;
}

// The title as the file shows it: a tab and the line breaks stay, every
// other control character goes.
QString titleText(const QString& title)
{
    // The kept line breaks are dealt with later: yamlQuoted escapes them in the front matter and
    // headingText and escapedText turn them into references in the heading.
    return withoutControls(title, u"\t\n\r\u0085");
}

// A web address in running text: a scheme address or one that starts with
// "www.", up to white space or what a Markdown link cannot hold.
struct Address
{
    // Characters from the start index to the end of the address, after trailing punctuation has
    // been cut off.
    qsizetype length;
    bool hasScheme;
};

// Matches only an address that starts exactly at index, which must lie inside the line. It must
// begin with h or w in either case and must not follow a letter, digit or underscore, so
// "xwww.a.com" yields nothing at the second character.
std::optional<Address> addressAt(const QString& line, qsizetype index)
{
    static const QRegularExpression address(QStringLiteral("(?:(https?://)|www\\.)[^\\s<>\\\\]+"), QRegularExpression::CaseInsensitiveOption);
    const char16_t first = line.at(index).toLower().unicode();
    if ((first != u'h' && first != u'w') || (index > 0 && (line.at(index - 1).isLetterOrNumber() || line.at(index - 1) == u'_')))
        return std::nullopt;
    // AnchorAtOffsetMatchOption makes the match start at index itself rather than anywhere after
    // it.
    const QRegularExpressionMatch match = address.match(line, index, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
    if (!match.hasMatch())
        return std::nullopt;
    // Punctuation that ends the sentence, and a closing bracket or square
    // bracket that closes none of the address, are not part of it.
    QStringView text = QStringView(line).mid(index, match.capturedLength());
    while (!text.isEmpty()) {
        const QChar last = text.back();
        if (QStringView(u".,:;!?'\"*~_").contains(last)) {
            text.chop(1);
        } else if (last == u')' && text.count(u'(') < text.count(u')')) {
            text.chop(1);
        } else if (last == u']' && text.count(u'[') < text.count(u']')) {
            text.chop(1);
        } else {
            break;
        }
    }
    const qsizetype prefix = match.capturedLength(1) > 0 ? match.capturedLength(1) : 4;
    if (text.size() <= prefix || !text.at(prefix).isLetterOrNumber())
        return std::nullopt;
    return Address{text.size(), match.capturedLength(1) > 0};
}

} // namespace

MarkdownExportManager::LectureInfo::LectureInfo(const Lecture& lecture)
    : LectureInfo(lecture.title(), lecture.dateAdded(), lecture.duration(), lecture.sourceURL(), lecture.consolidatedWithModelID())
{
    // Only a name numbered from the lecture's own date-and-title name counts.
    const QString folder = ExportManager::exportDirectoryName(lecture);
    static const QRegularExpression numbered(QStringLiteral(" \\(([0-9]{1,9})\\)$"));
    const QRegularExpressionMatch match = numbered.match(folder);
    // The suffix is kept only when the folder is exactly the numbered form of the lecture's own
    // date-and-title name with that number; any other " (n)" ending leaves folderSuffix empty.
    if (match.hasMatch()
        && folder == ExportManager::numberedDirectoryName(ExportManager::exportDirectoryName(lecture.dateAdded(), lecture.title()),
                                                          match.captured(1).toInt()))
        folderSuffix = match.captured();
}

// Member-wise copy of the given values; folderSuffix stays empty here.
MarkdownExportManager::LectureInfo::LectureInfo(QString title, QDateTime dateAdded, double duration, std::optional<QString> sourceURL,
                                                std::optional<QString> consolidatedWithModelID)
    : title(std::move(title))
    , dateAdded(std::move(dateAdded))
    , duration(duration)
    , sourceURL(std::move(sourceURL))
    , consolidatedWithModelID(std::move(consolidatedWithModelID))
{
}

QString MarkdownExportManager::sanitizedFileName(const QString& name)
{
    // Every control character goes, then each path separator and each character in this list
    // becomes "-", so "A/B: C?" becomes "A-B- C-". The result can be empty.
    QString text = withoutControls(name, {});
    for (const QChar character : {u'/', u'\\', u':', u'*', u'?', u'"', u'<', u'>', u'|'})
        text.replace(character, u'-');
    return trimmedWhitespace(text);
}

QString MarkdownExportManager::markdownFileName(const QString& title)
{
    QString stem = sanitizedFileName(title);
    // all_of holds for an empty stem too, so an empty name and one of dots alone both become
    // "Lecture".
    if (std::all_of(stem.cbegin(), stem.cend(), [](QChar character) { return character == u'.'; }))
        stem = QStringLiteral("Lecture");
    // Three bytes are left for ".md", so the full name stays within maximumNameBytes.
    return ExportManager::truncatedToUtf8Bytes(stem, ExportManager::maximumNameBytes - 3) + QStringLiteral(".md");
}

QString MarkdownExportManager::folderName(const LectureInfo& info)
{
    // The suffix's bytes are reserved before truncating, so a long title is cut and the " (n)"
    // suffix always survives whole.
    const int suffixBytes = int(info.folderSuffix.toUtf8().size());
    return ExportManager::truncatedToUtf8Bytes(dateText(info.dateAdded) + u' ' + sanitizedFileName(info.title),
                                               ExportManager::maximumNameBytes - suffixBytes)
        + info.folderSuffix;
}

QString MarkdownExportManager::formatDuration(double seconds)
{
    // Zero-padded, unlike the heading times: 65 gives "01:05", 3725 gives "01:02:05"; a non-finite
    // or non-positive time gives "00:00".
    const long long total = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(std::trunc(seconds)) : 0;
    if (total < 3600)
        return QString::asprintf("%02lld:%02lld", total / 60, total % 60);
    return QString::asprintf("%02lld:%02lld:%02lld", total / 3600, (total % 3600) / 60, total % 60);
}

QString MarkdownExportManager::escapedText(const QString& text)
{
    static const QString inlineMarkup = QStringLiteral("\\`*_[]<>#|~=$%!");
    // Each line is escaped on its own so the line-start rules apply to every line.
    QStringList lines = text.split(u'\n');
    for (QString& line : lines) {
        QString escaped;
        escaped.reserve(line.size() + line.size() / 8);
        qsizetype start = 0;
        // Leading spaces and tabs are skipped, so an indented "  - item" still has its "-"
        // escaped.
        while (start < line.size() && (line.at(start) == u' ' || line.at(start) == u'\t'))
            ++start;
        // The character after a leading run of digits ends an ordered list marker.
        qsizetype digitsEnd = start;
        // Only ASCII digits count. For "12. Intro", digitsEnd is 2 and the "." there is escaped to
        // give "12\. Intro"; in "12a." nothing is escaped for the list rule.
        while (digitsEnd < line.size() && line.at(digitsEnd).isDigit() && line.at(digitsEnd).unicode() < 128)
            ++digitsEnd;
        for (qsizetype index = 0; index < line.size(); ++index) {
            const QChar character = line.at(index);
            // An address is written as a link whose text a reader takes as
            // it stands: no escape shows in it or breaks it.
            if (const std::optional<Address> address = addressAt(line, index)) {
                const QString written = line.mid(index, address->length);
                if (address->hasScheme) {
                    // The regex stops at "<", ">" and white space, so the autolink cannot be
                    // closed early.
                    escaped += u'<' + written + u'>';
                } else {
                    QString linkText;
                    for (const QChar part : written) {
                        if (part == u'&')
                            linkText += QLatin1String("&amp;");
                        else if (part.unicode() < 128 && (part.isPunct() || part.isSymbol()))
                            linkText += u'\\' + QString(part);
                        else
                            linkText += part;
                    }
                    escaped += u'[' + linkText + QStringLiteral("](<http://")
                        + QString(written).replace(u'&', QLatin1String("&amp;")) + QStringLiteral(">)");
                }
                // One less than the length, since the loop's increment moves past the last
                // character.
                index += address->length - 1;
                continue;
            }
            // A carriage return or next-line character would end the line in
            // some readers; as references they read back as written. Other
            // control characters are not text.
            if (character == u'\r' || character == QChar(0x85)) {
                // Written as decimal references: "&#13;" for a carriage return, "&#133;" for the
                // next-line character.
                escaped += QStringLiteral("&#%1;").arg(character.unicode());
                continue;
            }
            if (isControl(character) && character != u'\t')
                continue;
            // "*", "#" and "=" are already escaped everywhere; "-" and "+" start a list or a rule
            // only at the first non-blank character.
            const bool lineStart = index == start && (character == u'-' || character == u'+');
            // Needs at least one digit before the "." or ")" for an ordered list marker.
            const bool listNumberEnd = digitsEnd > start && index == digitsEnd && (character == u'.' || character == u')');
            if (character == u'&') {
                // Written as an entity without a backslash, so "&copy;" in the text shows as
                // typed.
                escaped += QLatin1String("&amp;");
                continue;
            }
            if (inlineMarkup.contains(character) || lineStart || listNumberEnd)
                escaped += u'\\';
            escaped += character;
        }
        line = escaped;
    }
    return lines.join(u'\n');
}

// Example: " Intro\nPart " becomes "&#32;Intro&#10;Part&#32;": the break joins the escaped lines
// as a reference and the end spaces become references too.
QString MarkdownExportManager::headingText(const QString& title)
{
    // A heading is one line: its line breaks are written as references, and
    // so is white space at either end, which a reader would drop.
    QStringList lines = title.split(u'\n');
    for (QString& line : lines)
        line = escapedText(line);
    QString text = lines.join(QLatin1String("&#10;"));
    auto blank = [](QChar character) { return character == u' ' || character == u'\t'; };
    qsizetype begin = 0;
    while (begin < text.size() && blank(text.at(begin)))
        ++begin;
    qsizetype end = text.size();
    while (end > begin && blank(text.at(end - 1)))
        --end;
    auto references = [](QStringView run) {
        QString written;
        for (const QChar character : run)
            written += QStringLiteral("&#%1;").arg(character.unicode());
        return written;
    };
    return references(QStringView(text).left(begin)) + text.mid(begin, end - begin) + references(QStringView(text).mid(end));
}

// Example: a, a quote, b and a line feed become "a\"b\n" inside the quotes.
QString MarkdownExportManager::yamlQuoted(const QString& text)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar character : text) {
        switch (character.unicode()) {
        case '\\': quoted += QLatin1String("\\\\"); break;
        case '"': quoted += QLatin1String("\\\""); break;
        case '\n': quoted += QLatin1String("\\n"); break;
        case '\r': quoted += QLatin1String("\\r"); break;
        case '\t': quoted += QLatin1String("\\t"); break;
        default: {
            // YAML takes the next-line, line and paragraph separators for
            // line breaks and reads only printable characters.
            const char16_t code = character.unicode();
            // C0 controls, DEL and the C1 range become \x escapes, such as \x85 for the next-line
            // character; tab, line feed and carriage return were handled above.
            if (code < 0x20 || (code >= 0x7F && code <= 0x9F))
                quoted += QString::asprintf("\\x%02X", unsigned(code));
            else if (code == 0x2028 || code == 0x2029 || code == 0xFFFE || code == 0xFFFF)
                quoted += QString::asprintf("\\u%04X", unsigned(code));
            else
                quoted += character;
        }
        }
    }
    return quoted + u'"';
}

// Keeps only the start time and text of ExportManager's blocks.
QList<MarkdownExportManager::Block> MarkdownExportManager::buildBlocks(const QList<TranscriptSegment>& segments, double gapThreshold,
                                                                      double maxBlockDuration)
{
    QList<Block> blocks;
    for (const ExportManager::Block& block : ExportManager::buildBlocks(segments, gapThreshold, maxBlockDuration))
        blocks.append({block.startTime, block.text});
    return blocks;
}

void MarkdownExportManager::copyImages(const QString& source, const QString& destination)
{
    // A missing source folder is no error: nothing is copied and the destination is not created.
    if (!QFileInfo::exists(source))
        return;
    if (!QDir().mkpath(destination))
        throw ExportError::fileSystem(QStringLiteral("The folder \"%1\" could not be created.").arg(destination));
    const QDir sourceDirectory(source);
    // Hidden files count too, in name order; the first failure throws and leaves earlier copies in
    // place.
    for (const QString& name : sourceDirectory.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        // What a killed write of a picture left is no picture.
        if (AbandonedTemporaries::isTemporary(QFile::encodeName(name), &ExportManager::isImageFileName))
            continue;
        // Replaced whole: a copy that fails (a full disk) keeps the earlier
        // one. A link or a device is neither followed nor copied.
        const QString source = sourceDirectory.filePath(name);
        const QFileInfo sourceInfo(source);
        if (sourceInfo.isSymLink() || !sourceInfo.isFile())
            continue;
        // An unreadable file stops the whole copy with an ExportError.
        const std::optional<QByteArray> bytes = LibraryStore::readExternalFile(source);
        if (!bytes)
            throw ExportError::fileSystem(QStringLiteral("\"%1\" could not be read.").arg(source));
        if (const std::optional<QString> reason = AtomicFileWriter::write(QDir(destination).filePath(name), *bytes))
            throw ExportError::fileSystem(QStringLiteral("\"%1\" could not be copied to \"%2\": %3").arg(name, destination, *reason));
    }
}

// Writes front matter, title heading, byline, optional notes, then the transcript; image links
// point to "images/" beside the file.
QString MarkdownExportManager::buildMarkdown(const LectureInfo& info, const QList<TranscriptSegment>& segments,
                                             const QList<CapturedScreenshot>& screenshots, const std::optional<QString>& notes,
                                             const QString& exportDirectory, bool obsidianSyntax, const QDateTime& processedAt)
{
    QString text;
    text += QStringLiteral("---\n");
    // Controls are removed once here, and the same title feeds the front matter and the heading.
    const QString title = titleText(info.title);
    text += QStringLiteral("title: ") + yamlQuoted(title) + u'\n';
    text += QStringLiteral("date: ") + dateText(info.dateAdded) + u'\n';
    // Quoted so the colon-separated time stays a string in YAML.
    text += QStringLiteral("duration: \"") + formatDuration(info.duration) + QStringLiteral("\"\n");
    // A missing or empty source leaves the source line out.
    if (info.sourceURL && !info.sourceURL->isEmpty())
        text += QStringLiteral("source: ") + yamlQuoted(*info.sourceURL) + u'\n';
    // UTC in ISO form, so the value does not depend on the machine's zone.
    text += QStringLiteral("processed: \"") + processedAt.toUTC().toString(Qt::ISODate) + QStringLiteral("\"\n");
    text += QStringLiteral("tags:\n  - vellumark\n---\n\n");
    text += QStringLiteral("# ") + headingText(title) + QStringLiteral("\n\n");
    text += QStringLiteral("*Processed with [Vellumark](") + QLatin1String(ExportPageTexts::makerSite) + QStringLiteral(") · ")
        + ExportManager::longDateText(info.dateAdded) + QStringLiteral("*\n\n");

    if (notes && !notes->isEmpty()) {
        text += QStringLiteral("---\n\n## Notes\n\n");
        if (info.consolidatedWithModelID)
            text += QStringLiteral("*Consolidated notes generated with ") + withoutControls(modelTagDisplayName(*info.consolidatedWithModelID), {})
                + QStringLiteral(".*\n\n");
        // The notes are Markdown already; their line ends become line feeds.
        QString body = notes->trimmed();
        body.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
        text += withoutControls(body, u"\t\n") + QStringLiteral("\n\n");
    }
    text += QStringLiteral("---\n\n## Transcript\n\n");

    QList<Entry> entries;
    for (const Block& block : buildBlocks(segments, ExportManager::passageGapThreshold, ExportManager::passageMaxDuration))
        entries.append({block.startTime, Entry::Kind::text, block.text});

    // Seconds parsed from each image file name, mapped to that name; a later name with the same
    // seconds replaces an earlier one.
    std::map<double, QString> imageFiles;
    const QDir images(QDir(exportDirectory).filePath(QStringLiteral("images")));
    for (const QString& name : images.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        // The last four characters are taken as the extension; the rest must split on "_" into
        // exactly two non-empty pieces. "shot_12.5.jpg" gives 12.5; a name with more underscores
        // is skipped.
        const QString stem = name.size() >= 4 ? name.left(name.size() - 4) : QString();
        const QStringList pieces = stem.split(u'_', Qt::SkipEmptyParts);
        if (pieces.size() != 2)
            continue;
        bool parsed = false;
        const double seconds = pieces.at(1).toDouble(&parsed);
        if (parsed && std::isfinite(seconds))
            imageFiles[seconds] = name;
    }
    for (const CapturedScreenshot& screenshot : screenshots) {
        // Exact match on the double first.
        const auto exact = imageFiles.find(screenshot.timestamp);
        if (exact != imageFiles.end()) {
            entries.append({screenshot.timestamp, Entry::Kind::image, exact->second});
            continue;
        }
        // Otherwise the file nearest in time, strictly under 0.15 s away; on a tie the smaller
        // time, met first in the map, stays. With no file in range the screenshot is left out.
        const QString* nearest = nullptr;
        double nearestDistance = 0.15;
        for (const auto& [seconds, name] : imageFiles) {
            const double distance = std::abs(seconds - screenshot.timestamp);
            if (distance < nearestDistance) {
                nearestDistance = distance;
                nearest = &name;
            }
        }
        if (nearest)
            entries.append({screenshot.timestamp, Entry::Kind::image, *nearest});
    }
    // Stable, and text entries were appended before images, so at an equal time the text comes
    // first.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.timestamp < b.timestamp; });

    // Starting at -1 gives the first text block at 0 s or later a heading; a block less than a
    // second after the last heading goes under it, and images never add one.
    double lastHeading = -1.0;
    for (const Entry& entry : entries) {
        if (entry.kind == Entry::Kind::text) {
            if (entry.timestamp - lastHeading >= 1.0) {
                text += QStringLiteral("\n### ") + headingTime(entry.timestamp) + QStringLiteral("\n\n");
                lastHeading = entry.timestamp;
            }
            text += escapedText(entry.text) + QStringLiteral("\n\n");
        } else if (obsidianSyntax) {
            // Image names go into the link as found in the folder, without escaping.
            text += QStringLiteral("![[images/") + entry.text + QStringLiteral("]]\n\n");
        } else {
            text += QStringLiteral("![](images/") + entry.text + QStringLiteral(")\n\n");
        }
    }
    return text;
}

// Blocks on the calling thread and returns the path of the written file.
QString MarkdownExportManager::writeMarkdown(const LectureInfo& info, const QList<TranscriptSegment>& segments,
                                             const QList<CapturedScreenshot>& screenshots, const std::optional<QString>& notes,
                                             const QString& exportDirectory)
{
    // Absent setting means standard image links.
    const bool obsidianSyntax = UserDefaults::standard()->value(QLatin1String(obsidianSyntaxKey), false).toBool();
    const std::optional<QString> chosen = SettingsAccessors::markdownExportDirectory();
    const QString destination = chosen.value_or(exportDirectory);
    // Compared after cleanPath so a trailing slash or "." still counts as the same folder; then
    // the file goes beside the page and the images are already there.
    const bool besideThePage = QDir::cleanPath(destination) == QDir::cleanPath(exportDirectory);
    const QString target = besideThePage ? destination : QDir(destination).filePath(folderName(info));
    // The per-lecture folder must stay inside the chosen folder.
    if (!besideThePage && !ExportManager::liesInside(target, destination))
        throw ExportError::fileSystem(QStringLiteral("The Markdown folder \"%1\" lies outside \"%2\".").arg(target, destination));
    if (!QDir().mkpath(target))
        throw ExportError::fileSystem(QStringLiteral("The folder \"%1\" could not be created.").arg(target));
    // What a killed write left of the files written here goes first; the
    // folder's other files stay as they are.
    const QString fileName = markdownFileName(info.title);
    // Only temporaries of this file name are removed.
    AbandonedTemporaries::remove(target, {fileName});
    if (!besideThePage) {
        const QString sourceImages = QDir(exportDirectory).filePath(QStringLiteral("images"));
        const QString targetImages = QDir(target).filePath(QStringLiteral("images"));
        // Only temporaries of the names in the source images folder are removed from the copy,
        // before copying again.
        AbandonedTemporaries::remove(targetImages, QDir(sourceImages).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
                                     &ExportManager::isImageFileName);
        copyImages(sourceImages, targetImages);
    }
    // Image names are read from the source export folder; the links point at the copies beside the
    // file.
    const QString text = buildMarkdown(info, segments, screenshots, notes, exportDirectory, obsidianSyntax);
    const QString file = QDir(target).filePath(fileName);
    // Replaced whole in UTF-8, so a failed write keeps the earlier file.
    ExportManager::writeFileAtomically(file, text.toUtf8());
    return file;
}

// Parameters are taken by value so the worker's copies outlive the caller's objects.
QCoro::Task<QString> MarkdownExportManager::exportMarkdown(LectureInfo info, QList<TranscriptSegment> segments,
                                                           QList<CapturedScreenshot> screenshots, std::optional<QString> notes,
                                                           QString exportDirectory) const
{
    // Carries an ExportError across the thread boundary as a value.
    struct Outcome
    {
        QString file;
        std::optional<ExportError> error;
    };
    // Copies every parameter into the lambda; only ExportError is caught and returned.
    QFuture<Outcome> work = QtConcurrent::run(&BackgroundWorkPool::shared(), [=] {
        try {
            return Outcome{writeMarkdown(info, segments, screenshots, notes, exportDirectory), std::nullopt};
        } catch (const ExportError& error) {
            return Outcome{QString(), error};
        }
    });
    // Suspends the coroutine until the worker finishes; the rethrow below happens on the awaiting
    // side.
    const Outcome outcome = co_await work;
    if (outcome.error)
        throw *outcome.error;
    co_return outcome.file;
}

} // namespace vellumark
