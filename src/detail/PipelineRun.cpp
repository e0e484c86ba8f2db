#include "detail/PipelineRun.h"

namespace vellumark {

PipelineRun::PipelineRun(const QUuid& lectureID, QObject* parent)
    : QObject(parent)
    , m_lectureID(lectureID)
{
}

void PipelineRun::setPipelineError(const std::optional<QString>& value)
{
    if (m_pipelineError == value)
        return;
    m_pipelineError = value;
    Q_EMIT changed();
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
    if (m_markdownExportError == value)
        return;
    m_markdownExportError = value;
    Q_EMIT changed();
}

void PipelineRun::setFrameCaptureError(const std::optional<QString>& value)
{
    if (m_frameCaptureError == value)
        return;
    m_frameCaptureError = value;
    Q_EMIT changed();
}

} // namespace vellumark
