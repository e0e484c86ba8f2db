/*
 * Holds one lecture's run status and emits changed whenever a setter alters it. The three failure
 * setters share setFailure, which stamps each new value with a rising count so latestError can
 * pick the most recent standing failure.
 */
#include "detail/PipelineRun.h"

#include <utility>

namespace vellumark {

PipelineRun::PipelineRun(const QUuid& lectureID, QObject* parent)
    : QObject(parent)
    , m_lectureID(lectureID)
{
}

void PipelineRun::setPipelineError(const std::optional<QString>& value)
{
    setFailure(m_pipelineError, m_pipelineErrorOrder, value);
}

void PipelineRun::setFailure(std::optional<QString>& field, quint64& order, const std::optional<QString>& value)
{
    // A failure that comes again is the latest again, with the same text.
    if (field == value && !value)
        return;
    field = value;
    order = ++m_failureCount;
    Q_EMIT changed();
}

std::optional<QString> PipelineRun::latestError() const
{
    std::optional<QString> latest;
    quint64 latestOrder = 0;
    for (const auto& [error, order] : {std::pair{m_pipelineError, m_pipelineErrorOrder},
                                       std::pair{m_markdownExportError, m_markdownExportErrorOrder},
                                       std::pair{m_frameCaptureError, m_frameCaptureErrorOrder}}) {
        // A set failure always has an order of at least 1, so any standing failure beats the
        // initial 0; for example, a pipeline order of 2 and a frame capture order of 5 give the
        // frame capture's text.
        if (error && order >= latestOrder) {
            latest = error;
            latestOrder = order;
        }
    }
    return latest;
}

void PipelineRun::setConsolidationWarning(const std::optional<QString>& value)
{
    if (m_consolidationWarning == value)
        return;
    m_consolidationWarning = value;
    Q_EMIT changed();
}

void PipelineRun::setActive(bool value)
{
    if (m_isActive == value)
        return;
    m_isActive = value;
    Q_EMIT changed();
}

void PipelineRun::setAborting(bool value)
{
    if (m_isAborting == value)
        return;
    m_isAborting = value;
    Q_EMIT changed();
}

void PipelineRun::setExportingMarkdown(bool value)
{
    if (m_isExportingMarkdown == value)
        return;
    m_isExportingMarkdown = value;
    Q_EMIT changed();
}

void PipelineRun::setMarkdownExportError(const std::optional<QString>& value)
{
    setFailure(m_markdownExportError, m_markdownExportErrorOrder, value);
}

void PipelineRun::setFrameCaptureError(const std::optional<QString>& value)
{
    setFailure(m_frameCaptureError, m_frameCaptureErrorOrder, value);
}

} // namespace vellumark
