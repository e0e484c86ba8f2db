/*
 * Collects bytes in m_pending and, on each append, cuts complete lines off its front. What follows
 * the last line feed waits for the next piece or for finish.
 */
#include "consolidation/StreamLineReader.h"

namespace vellumark {

QString StreamLineReader::decodedLine(QByteArray line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

QStringList StreamLineReader::append(const QByteArray& piece)
{
    QStringList lines;
    if (m_overflowed)
        return lines;
    // The bytes held from earlier pieces hold no line feed: only the new
    // piece is searched.
    qsizetype searchFrom = m_pending.size();
    m_pending.append(piece);
    qsizetype start = 0;
    for (qsizetype end = m_pending.indexOf('\n', searchFrom); end >= 0; end = m_pending.indexOf('\n', searchFrom)) {
        // end - start is the line's length without its feed: with start 0 and the feed at 10, the
        // line is 10 bytes. Over the limit, all pending bytes are dropped and the reader stays
        // overflowed.
        if (end - start > maximumLineBytes) {
            m_overflowed = true;
            m_pending.clear();
            return lines;
        }
        lines.append(decodedLine(m_pending.mid(start, end - start)));
        start = end + 1;
        searchFrom = start;
    }
    m_pending.remove(0, start);
    // An unterminated remainder over the limit also overflows, so one endless line cannot grow
    // m_pending without bound.
    if (m_pending.size() > maximumLineBytes) {
        m_overflowed = true;
        m_pending.clear();
    }
    return lines;
}

QStringList StreamLineReader::finish()
{
    if (m_pending.isEmpty() || m_overflowed)
        return {};
    QStringList lines{decodedLine(m_pending)};
    m_pending.clear();
    return lines;
}

} // namespace vellumark
