#pragma once

#include <QString>

namespace vellumark::VisibleText {

// Walks a text one Unicode scalar at a time (a lone surrogate reads as itself).
class ScalarIterator
{
public:
    explicit ScalarIterator(const QString& text)
        : m_text(text)
    {
    }
    bool hasNext() const { return m_position < m_text.size(); }
    qsizetype index() const { return m_position; }
    char32_t next()
    {
        const QChar first = m_text.at(m_position++);
        if (first.isHighSurrogate() && m_position < m_text.size() && m_text.at(m_position).isLowSurrogate())
            return QChar::surrogateToUcs4(first, m_text.at(m_position++));
        return first.unicode();
    }

private:
    const QString& m_text;
    qsizetype m_position = 0;
};

// The text lowered one code point at a time (simple case mapping), so every
// position of the result is the same position in the text as written.
QString lowered(const QString& text);

// Wraps the first occurrence of the needle in the visible text of an HTML
// fragment: text inside tags is never matched, and a character reference
// ("&amp;") is one visible character, the one it stands for, so a tag is
// never put inside a tag or inside a reference. The comparison ignores
// letter case. An empty needle or one not found leaves the fragment as it is.
QString wrapFirstOccurrence(const QString& html, const QString& needle, const QString& openTag, const QString& closeTag);

// Whether the text holds an explicit direction mark: an embedding, override
// or isolate (U+202A to U+202E, U+2066 to U+2069).
bool hasDirectionMarks(const QString& text);

// The text with its direction marks kept to itself, so that it can stand
// beside other text in one line: every embedding, override or isolate it
// opens is closed at its end, a closing mark that closes nothing the text
// opened (it would close one opened around the text) is left out, and the
// whole is a first-strong isolate (U+2068 ... U+2069), so that around it the
// text counts as one neutral character. Inside the text the marks act as
// written. Text without marks is returned as it is.
QString directionMarksIsolated(const QString& text);

} // namespace vellumark::VisibleText
