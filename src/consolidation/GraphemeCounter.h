#pragma once

#include <QString>

namespace vellumark {

// Counts the characters (extended grapheme clusters) of a text that grows by
// appending, in time linear in the total length: only the text from the
// last cluster boundary on is looked at again.
class GraphemeCounter
{
public:
    static qsizetype count(const QString& text);

    // Appends the piece and returns the character count of everything so far.
    qsizetype append(const QString& piece);
    qsizetype total() const { return m_settled + (m_tail.isEmpty() ? 0 : 1); }

private:
    qsizetype m_settled = 0; // clusters before m_tail
    QString m_tail;          // the last, possibly unfinished cluster
};

} // namespace vellumark
