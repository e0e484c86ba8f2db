#include "consolidation/GraphemeCounter.h"

#include <QTextBoundaryFinder>

namespace vellumark {

qsizetype GraphemeCounter::count(const QString& text)
{
    GraphemeCounter counter;
    return counter.append(text);
}

qsizetype GraphemeCounter::append(const QString& piece)
{
    if (piece.isEmpty())
        return total();
    m_tail.append(piece);
    // A high surrogate waiting for its partner is not looked at yet.
    const qsizetype analysed = m_tail.back().isHighSurrogate() ? m_tail.size() - 1 : m_tail.size();
    if (analysed == 0)
        return total();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, m_tail.constData(), analysed);
    qsizetype lastStart = 0;
    qsizetype clusters = 0;
    for (qsizetype boundary = finder.toNextBoundary(); boundary > 0; boundary = finder.toNextBoundary()) {
        if (boundary < analysed) {
            ++clusters;
            lastStart = boundary;
        }
    }
    // Every cluster but the last is final; the last may still grow.
    m_settled += clusters;
    m_tail.remove(0, lastStart);
    return total();
}

} // namespace vellumark
