#pragma once

#include <QByteArray>
#include <QStringList>

namespace vellumark {

// Splits a response body into text lines as it arrives. Lines end at line
// feeds; a trailing carriage return is dropped; a line is decoded as UTF-8
// only when it is whole, so a character split across two pieces survives.
// Each byte is looked at once, however the body is cut into pieces, and a
// line longer than the limit ends the reading instead of growing without end.
class StreamLineReader
{
public:
    static constexpr qsizetype maximumLineBytes = 16 * 1024 * 1024;

    // The lines completed by the piece, without their line breaks. Nothing
    // once a line has gone over the limit.
    QStringList append(const QByteArray& piece);
    // The unterminated last line at the end of the body, if any.
    QStringList finish();
    // A line (its carriage return included) went over maximumLineBytes.
    bool overflowed() const { return m_overflowed; }

private:
    static QString decodedLine(QByteArray line);

    QByteArray m_pending;
    bool m_overflowed = false;
};

} // namespace vellumark
