#pragma once

#include <QString>

namespace vellumark {

// One paragraph of the consolidated notes, known by its position.
struct NotesParagraph
{
    int index = 0;
    QString rawText; // trimmed, never empty

    // "npara-<index>".
    QString id() const;
    bool isHeading() const;
    // The number of leading "#", at most 3.
    int headingLevel() const;
    // A heading without its "#" marks and the spaces after them; otherwise
    // the lines with "- " or "* " at their start shown as "• ".
    QString displayText() const;
};

} // namespace vellumark
