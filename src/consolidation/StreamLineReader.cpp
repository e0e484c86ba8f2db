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
    m_pending.append(piece);
    qsizetype start = 0;
    for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n', start)) {
        lines.append(decodedLine(m_pending.mid(start, end - start)));
        start = end + 1;
    }
    m_pending.remove(0, start);
    return lines;
}

QStringList StreamLineReader::finish()
{
    if (m_pending.isEmpty())
        return {};
    QStringList lines{decodedLine(m_pending)};
    m_pending.clear();
    return lines;
}

} // namespace vellumark
