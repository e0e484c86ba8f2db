#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>
#include <stop_token>

namespace vellumark {

// The slot of one lecture in the pipeline controller: the status of its runs
// (active, aborting, the error and warning texts, a Markdown export under
// way and its failure, the last frame capture's failure) and the stop source
// of the run in the slot. It outlives its runs, so a lecture that is selected
// again shows what its last run left. The live state the runs write (log, transcript, screenshots,
// progress) is not kept here: LectureLiveStates owns it.
class PipelineRun : public QObject
{
    Q_OBJECT

public:
    explicit PipelineRun(const QUuid& lectureID, QObject* parent = nullptr);

    QUuid lectureID() const { return m_lectureID; }

    std::optional<QString> pipelineError() const { return m_pipelineError; }
    std::optional<QString> consolidationWarning() const { return m_consolidationWarning; }
    // A run or a re-run holds the slot.
    bool isActive() const { return m_isActive; }
    bool isAborting() const { return m_isAborting; }
    bool isExportingMarkdown() const { return m_isExportingMarkdown; }
    // The failure of the last Markdown export, until the next one or the
    // next run starts.
    std::optional<QString> markdownExportError() const { return m_markdownExportError; }
    // The failure of the last frame capture, until the next capture or the
    // next run starts.
    std::optional<QString> frameCaptureError() const { return m_frameCaptureError; }
    // Of the pipeline error, the Markdown export's and the frame capture's
    // failures still standing, the one that came last: a failure of one
    // action does not hide behind an older one of another.
    std::optional<QString> latestError() const;

    // What the run in the slot does to its lecture: makes it anew (the whole
    // pipeline, a re-transcription), which the Abort button stops; or keeps
    // what the lecture had and redoes one part of it (a re-export, the
    // removal of the notes, notes made alone), which ends on its own.
    enum class Kind { makesLectureAnew, keepsLecture };

    void setPipelineError(const std::optional<QString>& value);
    void setConsolidationWarning(const std::optional<QString>& value);

Q_SIGNALS:
    void changed();

private:
    friend class PipelineController;

    void setActive(bool value);
    void setAborting(bool value);
    void setExportingMarkdown(bool value);
    void setMarkdownExportError(const std::optional<QString>& value);
    void setFrameCaptureError(const std::optional<QString>& value);
    void setFailure(std::optional<QString>& field, quint64& order, const std::optional<QString>& value);

    QUuid m_lectureID;
    std::optional<QString> m_pipelineError;
    std::optional<QString> m_consolidationWarning;
    std::optional<QString> m_markdownExportError;
    std::optional<QString> m_frameCaptureError;
    bool m_isActive = false;
    bool m_isAborting = false;
    bool m_isExportingMarkdown = false;
    // When each standing failure came, counted in the slot.
    quint64 m_failureCount = 0;
    quint64 m_pipelineErrorOrder = 0;
    quint64 m_markdownExportErrorOrder = 0;
    quint64 m_frameCaptureErrorOrder = 0;
    // Counts the runs started in the slot; a run writes only while it is the latest.
    quint64 m_generation = 0;
    std::stop_source m_stop;
    Kind m_kind = Kind::makesLectureAnew;
    double m_lastScrubTime = -999.0;
    bool m_isPlaying = false;
};

} // namespace vellumark
