/*
 * Derives a notes paragraph's id, heading level and shown text from its raw text, treating a run
 * of leading "#" as heading marks. isHeading decides between the two display paths.
 */
#include "panel/NotesParagraph.h"

#include <QStringList>

namespace vellumark {

QString NotesParagraph::id() const
{
    return QStringLiteral("npara-") + QString::number(index);
}

bool NotesParagraph::isHeading() const
{
    return rawText.startsWith(QLatin1Char('#'));
}

int NotesParagraph::headingLevel() const
{
    int level = 0;
    while (level < rawText.size() && rawText.at(level) == QLatin1Char('#'))
        ++level;
    // For example "#### Title" counts 4 marks and is shown at level 3.
    return qMin(level, 3);
}

QString NotesParagraph::displayText() const
{
    if (isHeading()) {
        qsizetype start = 0;
        // The marks are skipped first and then the spaces after them, so "##  Plan" shows as
        // "Plan".
        while (start < rawText.size() && rawText.at(start) == QLatin1Char('#'))
            ++start;
        while (start < rawText.size() && rawText.at(start) == QLatin1Char(' '))
            ++start;
        return rawText.mid(start);
    }
    // Bullets apply only to non-heading paragraphs, and each line is checked on its own, so "-
    // a\n* b" becomes two "• " lines.
    QStringList lines = rawText.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (line.startsWith(QLatin1String("- ")) || line.startsWith(QLatin1String("* ")))
            line = QStringLiteral("\u2022 ") + line.mid(2);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace vellumark
