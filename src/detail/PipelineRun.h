#pragma once

#include "library/ProcessingState.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>
#include <stop_token>

namespace vellumark {

// The slot of one lecture in the pipeline controller: the live state its
// runs write (log, segments, screenshots, progress, flags, texts) and the
// stop source of the run in the slot. It outlives its runs, so a lecture that
// is selected again shows what its last run left.
class PipelineRun : public QObject
{
    Q_OBJECT

public:
    explicit PipelineRun(const QUuid& lectureID, QObject* parent = nullptr);

    QUuid lectureID() const { return m_lectureID; }
    ProcessingState& state() { return m_state; }
    const ProcessingState& state() const { return m_state; }

    std::optional<QString> pipelineError() const { return m_pipelineError; }
    std::optional<QString> consolidationWarning() const { return m_consolidationWarning; }
    // A run or a re-run holds the slot.
    bool isActive() const { return m_isActive; }
    bool isAborting() const { return m_isAborting; }

    void setPipelineError(const std::optional<QString>& value);
    void setConsolidationWarning(const std::optional<QString>& value);

Q_SIGNALS:
    void changed();

private:
    friend class PipelineController;

    void setActive(bool value);
    void setAborting(bool value);

    QUuid m_lectureID;
    ProcessingState m_state;
    std::optional<QString> m_pipelineError;
    std::optional<QString> m_consolidationWarning;
    bool m_isActive = false;
    bool m_isAborting = false;
    // Counts the runs started in the slot; a run writes only while it is the latest.
    quint64 m_generation = 0;
    std::stop_source m_stop;
    double m_lastScrubTime = -999.0;
    bool m_isPlaying = false;
};

} // namespace vellumark
