#pragma once

#include <QByteArray>
#include <QStringList>

namespace vellumark {

// Splits a response body into text lines as it arrives. Lines end at line
// feeds; a trailing carriage return is dropped; a line is decoded as UTF-8
// only when it is whole, so a character split across two pieces survives.
class StreamLineReader
{
public:
    // The lines completed by the piece, without their line breaks.
    QStringList append(const QByteArray& piece);
    // The unterminated last line at the end of the body, if any.
    QStringList finish();

private:
    static QString decodedLine(QByteArray line);

    QByteArray m_pending;
};

} // namespace vellumark
