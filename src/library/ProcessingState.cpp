/*
 * Implements the live state's setters and three revision counters that let work running elsewhere
 * tell whether the state moved on meanwhile. Every revision comes from one process-wide atomic
 * sequence, so values are distinct across states and fields. Each screenshot list assignment takes
 * a new screenshotsRevision, and setSavedScreenshots accepts a read only while that revision still
 * matches. Emptying or replacing the list from disk also takes a new basis. Marking modified takes
 * a new editRevision, so markExported clears the flag only when no edit followed the export's
 * read.
 */
#include "library/ProcessingState.h"

#include <atomic>

namespace vellumark {

namespace {

// One sequence for the revisions of every state, so that no two lists share one.
quint64 nextRevision()
{
    // Pre-incremented from 0, so the first value is 1 and zero, which storedEditRevision uses to
    // name no edits, is not handed out.
    static std::atomic<quint64> last{0};
    return ++last;
}

// Stores the value and reports whether observers must hear of it.
template<typename Value>
bool assignIfDifferent(Value& field, const Value& value)
{
    // Needs an operator== on the value type; lists compare element by element.
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace

// Each counter starts with its own fresh value, so two new states never share one.
ProcessingState::ProcessingState(QObject* parent)
    : QObject(parent)
    , m_screenshotsRevision(nextRevision())
    , m_screenshotsBasis(nextRevision())
    , m_editRevision(nextRevision())
{
}

void ProcessingState::setMessages(const QList<ProcessingMessage>& value)
{
    m_messages = value;
    Q_EMIT messagesChanged();
}

void ProcessingState::setTranscriptSegments(const QList<TranscriptSegment>& value)
{
    m_transcriptSegments = value;
    Q_EMIT transcriptSegmentsChanged();
}

void ProcessingState::setScreenshots(const QList<CapturedScreenshot>& value)
{
    m_screenshots = value;
    // A new revision even for an equal list, so any read begun earlier fails its check in
    // setSavedScreenshots.
    m_screenshotsRevision = nextRevision();
    Q_EMIT screenshotsChanged();
}

bool ProcessingState::setSavedScreenshots(const QList<CapturedScreenshot>& saved, quint64 revisionAtRead)
{
    // Example: a read starts at revision 7, a screenshot is removed giving 9, the read returns
    // with 7 and is dropped; list and basis stay as they were.
    if (revisionAtRead != m_screenshotsRevision)
        return false;
    // The basis changes before setScreenshots so that observers woken by screenshotsChanged
    // already see the new basis.
    m_screenshotsBasis = nextRevision();
    setScreenshots(saved);
    for (const CapturedScreenshot& screenshot : saved) {
        if (screenshot.unreadableFile) {
            addMessage(QStringLiteral("Screenshot %1 could not be read: %2.")
                           .arg(screenshot.unreadableFile->fileName, screenshot.unreadableFile->reason));
        }
    }
    return true;
}

// Generates a setter that assigns and emits only when the value differs.
#define VELLUMARK_CHANGE_SETTER(Setter, member, Type, signal)                                                          \
    void ProcessingState::Setter(const Type& value)                                                                    \
    {                                                                                                                  \
        if (assignIfDifferent(member, value))                                                                          \
            Q_EMIT signal();                                                                                           \
    }

VELLUMARK_CHANGE_SETTER(setLiveText, m_liveText, QString, liveTextChanged)
VELLUMARK_CHANGE_SETTER(setExportStatus, m_exportStatus, QString, exportStatusChanged)
VELLUMARK_CHANGE_SETTER(setNotes, m_notes, QList<UserNote>, notesChanged)
VELLUMARK_CHANGE_SETTER(setMarginNotes, m_marginNotes, QList<MarginNote>, marginNotesChanged)
VELLUMARK_CHANGE_SETTER(setTextHighlights, m_textHighlights, QList<TextHighlight>, textHighlightsChanged)
VELLUMARK_CHANGE_SETTER(setNotesInlineNotes, m_notesInlineNotes, QList<UserNote>, notesInlineNotesChanged)
VELLUMARK_CHANGE_SETTER(setNotesMarginNotes, m_notesMarginNotes, QList<MarginNote>, notesMarginNotesChanged)
VELLUMARK_CHANGE_SETTER(setNotesHighlights, m_notesHighlights, QList<TextHighlight>, notesHighlightsChanged)

#undef VELLUMARK_CHANGE_SETTER

// Plain values: ordinary floating-point inequality (a NaN always differs).
void ProcessingState::setScreenshotProgress(double value)
{
    if (assignIfDifferent(m_screenshotProgress, value))
        Q_EMIT screenshotProgressChanged();
}

void ProcessingState::setTranscriptionProgress(double value)
{
    if (assignIfDifferent(m_transcriptionProgress, value))
        Q_EMIT transcriptionProgressChanged();
}

void ProcessingState::setIsParallelCapturing(bool value)
{
    if (assignIfDifferent(m_isParallelCapturing, value))
        Q_EMIT isParallelCapturingChanged();
}

void ProcessingState::setIsModifiedSinceExport(bool value)
{
    // False leaves the revision alone; only marking modified advances it.
    if (value)
        m_editRevision = nextRevision();
    if (assignIfDifferent(m_isModifiedSinceExport, value))
        Q_EMIT isModifiedSinceExportChanged();
}

void ProcessingState::markExported(quint64 editRevisionAtRead)
{
    // Example: an export reads revision 12, an edit gives 15, the export ends with 12: no match,
    // the state stays modified. Zero never matches, as no revision is zero.
    if (editRevisionAtRead == m_editRevision)
        setIsModifiedSinceExport(false);
}

void ProcessingState::setPlayerTime(double value)
{
    if (assignIfDifferent(m_playerTime, value))
        Q_EMIT playerTimeChanged();
}

void ProcessingState::setSessionID(int value)
{
    if (assignIfDifferent(m_sessionID, value))
        Q_EMIT sessionIDChanged();
}

void ProcessingState::setIsLoadingAnnotations(bool value)
{
    if (assignIfDifferent(m_isLoadingAnnotations, value))
        Q_EMIT isLoadingAnnotationsChanged();
}

void ProcessingState::reset()
{
    setSessionID(m_sessionID + 1);
    setIsLoadingAnnotations(false);
    // No signal for this flag, so it is cleared directly.
    m_holdsUnstoredEdits = false;
    // Clears the modified flag through setIsModifiedSinceExport(false), which keeps editRevision
    // unchanged.
    resetProcessing();
    setNotes({});
    setMarginNotes({});
    setTextHighlights({});
    setNotesInlineNotes({});
    setNotesMarginNotes({});
    setNotesHighlights({});
    setPlayerTime(0);
}

void ProcessingState::resetProcessing()
{
    setMessages({});
    setTranscriptSegments({});
    setLiveText(QString());
    // New basis before the emptied list is announced, as in setSavedScreenshots.
    m_screenshotsBasis = nextRevision();
    setScreenshots({});
    setScreenshotProgress(0);
    setTranscriptionProgress(0);
    setIsParallelCapturing(false);
    setIsModifiedSinceExport(false);
    setExportStatus(QString());
}

void ProcessingState::adoptProcessing(const ProcessingState& other)
{
    setMessages(other.messages());
    setTranscriptSegments(other.transcriptSegments());
    setLiveText(other.liveText());
    // The revisions go with the lists they name, before anyone hears of them.
    m_screenshots = other.screenshots();
    m_screenshotsRevision = other.screenshotsRevision();
    m_screenshotsBasis = other.screenshotsBasis();
    Q_EMIT screenshotsChanged();
    setScreenshotProgress(other.screenshotProgress());
    setTranscriptionProgress(other.transcriptionProgress());
    setIsParallelCapturing(other.isParallelCapturing());
    // Copied directly: setIsModifiedSinceExport(true) would issue a fresh revision and lose the
    // match with the other state's edits.
    m_editRevision = other.editRevision();
    if (assignIfDifferent(m_isModifiedSinceExport, other.isModifiedSinceExport()))
        Q_EMIT isModifiedSinceExportChanged();
    setExportStatus(other.exportStatus());
}

void ProcessingState::addMessage(const QString& text)
{
    m_messages.append(ProcessingMessage{QUuid::createUuid(), text, QDateTime::currentDateTimeUtc()});
    Q_EMIT messagesChanged();
}

void ProcessingState::removeScreenshot(const QUuid& id)
{
    // A missing id removes nothing, yet the list still takes a new revision and notifies.
    m_screenshots.removeIf([&id](const CapturedScreenshot& screenshot) { return screenshot.id == id; });
    m_screenshotsRevision = nextRevision();
    Q_EMIT screenshotsChanged();
    // Runs after the signal, giving the edit revision a new value of its own.
    setIsModifiedSinceExport(true);
}

} // namespace vellumark
