#pragma once

#include "export/ExportError.h"
#include "library/TranscriptSegment.h"
#include "screenshots/CapturedScreenshot.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace vellumark {

class Lecture;

// Writes a lecture as one Markdown file for note-taking tools: front matter,
// title, the consolidated notes and the timed transcript with the
// screenshots between its blocks. The file goes beside the page in the
// lecture's export folder, or, when a Markdown folder is chosen, into a
// per-lecture folder there together with a copy of the images. Holds no state.
class MarkdownExportManager
{
public:
    static constexpr const char* obsidianSyntaxKey = "markdownExportObsidianSyntax";

    // What the export reads of a lecture, copied on the GUI thread.
    struct LectureInfo
    {
        explicit LectureInfo(const Lecture& lecture);
        LectureInfo(QString title, QDateTime dateAdded, double duration, std::optional<QString> sourceURL,
                    std::optional<QString> consolidatedWithModelID);

        QString title;
        QDateTime dateAdded;
        double duration = 0;
        std::optional<QString> sourceURL;
        std::optional<QString> consolidatedWithModelID;
        // " (<number>)" when the lecture's export folder is numbered because
        // another lecture has its date and title, so that its folder in a
        // chosen Markdown folder is kept apart the same way; else empty.
        QString folderSuffix;
    };

    struct Block
    {
        double startTime = 0;
        QString text;
    };

    struct Entry
    {
        enum class Kind { text, image };
        double timestamp = 0;
        Kind kind = Kind::text;
        // The block text or the image file name.
        QString text;
    };

    // Writes the file on a worker thread and returns its path; throws
    // ExportError when a folder, an image copy or the file cannot be written.
    QCoro::Task<QString> exportMarkdown(LectureInfo info, QList<TranscriptSegment> segments, QList<CapturedScreenshot> screenshots,
                                        std::optional<QString> notes, QString exportDirectory) const;
    // The same, blocking, on the calling thread.
    static QString writeMarkdown(const LectureInfo& info, const QList<TranscriptSegment>& segments, const QList<CapturedScreenshot>& screenshots,
                                 const std::optional<QString>& notes, const QString& exportDirectory);

    static QString buildMarkdown(const LectureInfo& info, const QList<TranscriptSegment>& segments, const QList<CapturedScreenshot>& screenshots,
                                 const std::optional<QString>& notes, const QString& exportDirectory, bool obsidianSyntax,
                                 const QDateTime& processedAt = QDateTime::currentDateTimeUtc());
    static QList<Block> buildBlocks(const QList<TranscriptSegment>& segments, double gapThreshold, double maxBlockDuration);
    static QString sanitizedFileName(const QString& name);
    // "<title>.md" ("Lecture.md" for a title that sanitises to nothing or to
    // dots alone, which would be a hidden file), within the name limit.
    static QString markdownFileName(const QString& title);
    // "yyyy-MM-dd <title>" and the folder suffix, within the name limit.
    static QString folderName(const LectureInfo& info);
    static void copyImages(const QString& source, const QString& destination);
    static QString formatDuration(double seconds);
    // Text shown as written by a Markdown reader: a backslash before each
    // character that starts inline markup or HTML in common readers and
    // note-taking tools, "&" as "&amp;", and the line starts of lists,
    // rules and setext underlines escaped.
    // Web addresses in it are written as links that read as spoken; control
    // characters other than tab and line feed never reach the file.
    static QString escapedText(const QString& text);
    // The title heading's text: escaped, on one line, read back as written.
    static QString headingText(const QString& title);
    // A YAML double-quoted scalar.
    static QString yamlQuoted(const QString& text);
};

} // namespace vellumark
