// The notes view of the page: the consolidated notes converted from their
// Markdown, with the user's annotations placed on their paragraphs.

#include "export/ExportManager.h"

#include "consolidation/ModelTagDisplayName.h"
#include "export/VisibleText.h"
#include "library/Lecture.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace vellumark {

namespace {

// Pairs a compiled pattern with its substitution text, where \1 refers to the pattern's first
// capture group.
struct Replacement
{
    QRegularExpression pattern;
    QString replacement;
};

// The order matters: triple asterisks run before double and double before single. If the
// single-asterisk rule ran first on "**a**", it would match "*" then "*a*" and produce
// "<em>*a</em>*". The list is built once and shared by inlineMarkdownHTML and stripMarkdown.
const QList<Replacement>& emphasisReplacements()
{
    static const QList<Replacement> replacements{
        {QRegularExpression(QStringLiteral("\\*\\*\\*(.+?)\\*\\*\\*")), QStringLiteral("<strong><em>\\1</em></strong>")},
        {QRegularExpression(QStringLiteral("\\*\\*(.+?)\\*\\*")), QStringLiteral("<strong>\\1</strong>")},
        {QRegularExpression(QStringLiteral("__(.+?)__")), QStringLiteral("<strong>\\1</strong>")},
        {QRegularExpression(QStringLiteral("\\*(.+?)\\*")), QStringLiteral("<em>\\1</em>")},
        {QRegularExpression(QStringLiteral("(?<![_\\w])_([^_]+)_(?![_\\w])"), QRegularExpression::UseUnicodePropertiesOption),
         QStringLiteral("<em>\\1</em>")},
        {QRegularExpression(QStringLiteral("`([^`]+)`")), QStringLiteral("<code>\\1</code>")},
    };
    return replacements;
}

// Strips only tabs and space-separator characters from both ends. Unlike QString::trimmed, it
// leaves line breaks and other whitespace in place.
QString trimmedHorizontal(const QString& text)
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

// A stable sort, so notes with equal createdAt keep the order they had in the input.
QList<UserNote> sortedByCreation(QList<UserNote> notes)
{
    std::stable_sort(notes.begin(), notes.end(), [](const UserNote& a, const UserNote& b) { return a.createdAt < b.createdAt; });
    return notes;
}

// The note id is written without braces and in upper case, forming the data-note attribute of the
// span that marks a margin note's anchor.
QString marginAnchorOpenTag(const QUuid& id)
{
    return QStringLiteral("<span class=\"margin-anchor\" data-note=\"%1\">").arg(id.toString(QUuid::WithoutBraces).toUpper());
}

} // namespace

// Blocks are separated by a blank line. Pieces that are empty after trimming are dropped, so a
// block's index counts only non-empty blocks; notesBodyHTML matches highlights and notes against
// that index.
QStringList ExportManager::notesParagraphs(const QString& notes)
{
    QStringList paragraphs;
    for (const QString& piece : notes.split(QStringLiteral("\n\n"))) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            paragraphs.append(trimmed);
    }
    return paragraphs;
}

// Escaping comes before the replacements, so angle brackets in the user's text stay literal and
// only the emphasis and code rules add tags.
QString ExportManager::inlineMarkdownHTML(const QString& text)
{
    // Each line and each table cell is a block of its own: its direction
    // marks end with it.
    QString html = escapeHTML(VisibleText::directionMarksIsolated(text));
    for (const Replacement& replacement : emphasisReplacements())
        html.replace(replacement.pattern, replacement.replacement);
    return html;
}

// Gives the plain text of a passage: it removes list and heading markers at line starts and
// replaces each emphasis with its inner text, e.g. "- **Key** idea" becomes "Key idea". The bullet
// rule also accepts "•".
QString ExportManager::stripMarkdown(const QString& text)
{
    static const QRegularExpression numbered(QStringLiteral("^\\d+\\.\\s+"), QRegularExpression::MultilineOption);
    static const QRegularExpression bullet(QStringLiteral("^[•\\-\\*]\\s+"), QRegularExpression::MultilineOption);
    static const QRegularExpression heading(QStringLiteral("^#{1,6}\\s+"), QRegularExpression::MultilineOption);
    QString result = text;
    result.remove(numbered);
    result.remove(bullet);
    result.remove(heading);
    for (const Replacement& replacement : emphasisReplacements())
        result.replace(replacement.pattern, QStringLiteral("\\1"));
    return result;
}

// Removes one leading and one trailing pipe, then splits and trims each cell. For example, "| a |
// b |" gives ["a", "b"] and "a||b" gives ["a", "", "b"].
QStringList ExportManager::tableCells(const QString& row)
{
    QString text = trimmedHorizontal(row);
    if (text.startsWith(u'|'))
        text.remove(0, 1);
    if (text.endsWith(u'|'))
        text.chop(1);
    QStringList cells;
    for (const QString& cell : text.split(u'|'))
        cells.append(cell.trimmed());
    return cells;
}

// Turns the collected rows into one table and clears them. It does nothing when no rows are
// waiting, so callers can run it before any non-table line.
void ExportManager::flushTable(QStringList& rows, QString& output)
{
    if (rows.isEmpty())
        return;
    QList<QStringList> cells;
    for (const QString& row : rows)
        cells.append(tableCells(row));
    // A row is a separator when every cell holds only '-', ':' and spaces. A row whose cells are
    // all blank also passes; a row with no cells does not.
    auto isSeparator = [](const QStringList& rowCells) {
        if (rowCells.isEmpty())
            return false;
        for (QString cell : rowCells) {
            while (!cell.isEmpty() && (cell.front() == u'-' || cell.front() == u':' || cell.front() == u' '))
                cell.remove(0, 1);
            while (!cell.isEmpty() && (cell.back() == u'-' || cell.back() == u':' || cell.back() == u' '))
                cell.chop(1);
            if (!cell.isEmpty())
                return false;
        }
        return true;
    };
    auto rowHTML = [](const QStringList& rowCells, const QString& tag) {
        QString html = QStringLiteral("<tr>");
        for (const QString& cell : rowCells)
            html += QStringLiteral("<%1>").arg(tag) + inlineMarkdownHTML(cell) + QStringLiteral("</%1>").arg(tag);
        return html + QStringLiteral("</tr>\n");
    };
    // Only the first separator row counts. Rows above it become the header and rows below it the
    // body, so "|A|B|", "|---|:-:|", "|1|2|" gives a header A, B and a body 1, 2.
    qsizetype separator = -1;
    for (qsizetype index = 0; index < cells.size(); ++index) {
        if (isSeparator(cells.at(index))) {
            separator = index;
            break;
        }
    }
    output += QStringLiteral("<table dir=\"auto\">\n");
    if (separator >= 0) {
        // A separator in the first row produces no thead.
        if (separator > 0) {
            output += QStringLiteral("<thead>\n");
            for (qsizetype index = 0; index < separator; ++index)
                output += rowHTML(cells.at(index), QStringLiteral("th"));
            output += QStringLiteral("</thead>\n");
        }
        // A separator in the last row produces no tbody.
        if (separator + 1 < cells.size()) {
            output += QStringLiteral("<tbody>\n");
            for (qsizetype index = separator + 1; index < cells.size(); ++index)
                output += rowHTML(cells.at(index), QStringLiteral("td"));
            output += QStringLiteral("</tbody>\n");
        }
    } else {
        output += QStringLiteral("<tbody>\n");
        for (const QStringList& rowCells : cells)
            output += rowHTML(rowCells, QStringLiteral("td"));
        output += QStringLiteral("</tbody>\n");
    }
    output += QStringLiteral("</table>\n");
    rows.clear();
}

QString ExportManager::markdownBlockHTML(const QString& paragraph)
{
    // A digit run and a period must be followed by whitespace, so "1.5 hours" is not taken as a
    // list item.
    static const QRegularExpression numberedItem(QStringLiteral("^\\d+\\.\\s"));
    QString output;
    QStringList tableRows;
    bool inBulletList = false;
    bool inNumberedList = false;
    // Works line by line. Table rows wait in tableRows until a non-table line flushes them, and at
    // most one list kind is open at a time.
    auto closeLists = [&] {
        if (inBulletList)
            output += QStringLiteral("</ul>\n");
        if (inNumberedList)
            output += QStringLiteral("</ol>\n");
        inBulletList = false;
        inNumberedList = false;
    };
    auto heading = [&](int level, const QString& rest) {
        flushTable(tableRows, output);
        closeLists();
        output += QStringLiteral("<h%1 dir=\"auto\">").arg(level) + inlineMarkdownHTML(rest) + QStringLiteral("</h%1>\n").arg(level);
    };

    for (const QString& rawLine : paragraph.split(u'\n')) {
        const QString line = trimmedHorizontal(rawLine);
        // A table line closes any open list but does not flush, so consecutive pipe lines join one
        // table.
        if (line.startsWith(u'|')) {
            closeLists();
            tableRows.append(line);
        } else if (line.startsWith(QLatin1String("### "))) {
            heading(3, line.mid(4));
        } else if (line.startsWith(QLatin1String("## "))) {
            heading(2, line.mid(3));
        } else if (line.startsWith(QLatin1String("# "))) {
            heading(1, line.mid(2));
        } else if (line == QLatin1String("---") || line == QLatin1String("***") || line == QLatin1String("___")) {
            flushTable(tableRows, output);
            closeLists();
            output += QStringLiteral("<hr>\n");
        } else if (line.startsWith(QLatin1String("- ")) || line.startsWith(QLatin1String("* "))) {
            flushTable(tableRows, output);
            // Switching from a numbered to a bullet item closes the ordered list first. The
            // numbered branch below does the reverse.
            if (inNumberedList) {
                output += QStringLiteral("</ol>\n");
                inNumberedList = false;
            }
            if (!inBulletList)
                output += QStringLiteral("<ul dir=\"auto\">\n");
            output += QStringLiteral("<li>") + inlineMarkdownHTML(line.mid(2)) + QStringLiteral("</li>\n");
            inBulletList = true;
        } else if (const QRegularExpressionMatch match = numberedItem.match(line); match.hasMatch()) {
            flushTable(tableRows, output);
            if (inBulletList) {
                output += QStringLiteral("</ul>\n");
                inBulletList = false;
            }
            if (!inNumberedList)
                output += QStringLiteral("<ol dir=\"auto\">\n");
            output += QStringLiteral("<li>") + inlineMarkdownHTML(line.mid(match.capturedLength())) + QStringLiteral("</li>\n");
            inNumberedList = true;
        } else if (line.isEmpty()) {
            flushTable(tableRows, output);
            closeLists();
            output += u'\n';
        } else {
            flushTable(tableRows, output);
            closeLists();
            output += QStringLiteral("<p dir=\"auto\">") + inlineMarkdownHTML(line) + QStringLiteral("</p>\n");
        }
    }
    // A block that ends in a table or list is closed here.
    flushTable(tableRows, output);
    closeLists();
    return output;
}

// The anchor is stripped of Markdown because the HTML already turned its markers into tags. The
// mark tag carries the colour's raw value both in its class, as hl-<value>, and in data-hl.
QString ExportManager::applyHighlight(const QString& html, const QString& anchor, TextHighlight::HighlightColor color)
{
    const QString word = TextHighlight::rawValue(color);
    return VisibleText::wrapFirstOccurrence(html, stripMarkdown(anchor), QStringLiteral("<mark class=\"hl-%1\" data-hl=\"%1\">").arg(word),
                                            QStringLiteral("</mark>"));
}

// Works like applyHighlight, with a margin-anchor span keyed by the note's id in place of a mark.
QString ExportManager::applyMarginAnchor(const QString& html, const QString& anchor, const QUuid& noteID)
{
    return VisibleText::wrapFirstOccurrence(html, stripMarkdown(anchor), marginAnchorOpenTag(noteID), QStringLiteral("</span>"));
}

QString ExportManager::notesBodyHTML(const QString& notes, const QList<UserNote>& inlineNotes, const QList<MarginNote>& marginNotes,
                                     const QList<TextHighlight>& highlights)
{
    const QStringList paragraphs = notesParagraphs(notes);
    QStringList items;
    QList<UserNote> leading;
    for (const UserNote& note : inlineNotes) {
        // Inline notes with a negative afterTimestamp, including negative infinity, go before the
        // first block.
        if (note.afterTimestamp < 0)
            leading.append(note);
    }
    for (const UserNote& note : sortedByCreation(leading))
        items.append(userNoteHTML(note.text));

    for (qsizetype index = 0; index < paragraphs.size(); ++index) {
        // passageTimestamp is compared with the block index exactly, so 2.0 matches block 2 and
        // 2.5 matches none.
        const double position = static_cast<double>(index);
        QString html = markdownBlockHTML(paragraphs.at(index));
        // Highlights are applied before margin anchors, so an anchor span is sought in HTML that
        // may already contain mark tags.
        for (const TextHighlight& highlight : highlights) {
            if (highlight.passageTimestamp == position)
                html = applyHighlight(html, highlight.anchorText, highlight.color);
        }
        QList<MarginNote> paragraphNotes;
        for (const MarginNote& note : marginNotes) {
            if (note.passageTimestamp == position)
                paragraphNotes.append(note);
        }
        if (paragraphNotes.isEmpty()) {
            items.append(html);
        } else {
            for (const MarginNote& note : paragraphNotes)
                html = applyMarginAnchor(html, note.anchorText, note.id);
            items.append(QStringLiteral("<div class=\"passage-wrap\">\n") + html + marginColumnsHTML(paragraphNotes) + QStringLiteral("\n</div>"));
        }
        QList<UserNote> following;
        for (const UserNote& note : inlineNotes) {
            // An inline note follows the block its afterTimestamp truncates to, e.g. 2.7 follows
            // block 2. NaN and positive infinity pass neither this test nor the leading one, so
            // such notes are not shown.
            if (std::isfinite(note.afterTimestamp) && note.afterTimestamp >= 0 && std::trunc(note.afterTimestamp) == position)
                following.append(note);
        }
        for (const UserNote& note : sortedByCreation(following))
            items.append(userNoteHTML(note.text));
    }
    return items.join(u'\n');
}

QString ExportManager::notesViewHTML(const std::optional<QString>& notesHTML, const QList<ExportEntry>& entries, const Lecture& lecture)
{
    // With no notes HTML there is no notes view at all. An empty string still gives the view, with
    // its disclaimer and any screenshots.
    if (!notesHTML)
        return {};
    QStringList figures;
    for (const ExportEntry& entry : entries) {
        // Only screenshot entries become sidebar figures, each passing an empty string as the
        // second argument to screenshotImageHTML.
        if (entry.kind.kind == ExportEntryKind::Kind::screenshot)
            figures.append(QStringLiteral("<figure class=\"notes-shot\" onclick=\"openLightbox(this.querySelector('img'))\">%1</figure>")
                               .arg(screenshotImageHTML(entry.kind, QString())));
    }
    QString provenance;
    // The provenance line appears only when the lecture records a model ID. The model's display
    // name has its direction marks isolated and is escaped before it is inserted.
    if (const std::optional<QString> tag = lecture.consolidatedWithModelID())
        provenance = QStringLiteral("<p class=\"notes-provenance\">Generated with ") + escapeHTML(VisibleText::directionMarksIsolated(modelTagDisplayName(*tag)))
            + QStringLiteral("</p>");

    // The sidebar comes first: the grid places it beside the notes on the
    // screen, and on paper it floats beside them, so that the notes take the
    // page's width once the screenshots end.
    QString view = QStringLiteral("<div class=\"doc-body doc-body--notes\" id=\"view-notes\">\n<div class=\"notes-layout\">\n");
    if (!figures.isEmpty())
        view += QStringLiteral("<aside class=\"notes-sidebar\">\n") + figures.join(u'\n') + QStringLiteral("\n</aside>\n");
    view += QStringLiteral("<div class=\"notes-content\">\n");
    view += QStringLiteral("<div class=\"notes-disclaimer\"><p>AI-generated notes may contain errors or omissions — please verify important "
                           "details against the transcript or source video and other outside sources.</p>")
        + provenance + QStringLiteral("</div>\n");
    // An empty notesHTML adds nothing, so no stray newline is inserted.
    if (!notesHTML->isEmpty())
        view += *notesHTML + u'\n';
    view += QStringLiteral("</div>\n</div>\n</div>");
    return view;
}

} // namespace vellumark
