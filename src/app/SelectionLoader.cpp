/*
 * Fills the shown lecture's ProcessingState when the selection changes. The stored transcript, the
 * saved screenshots and six annotation lists are read and decoded on BackgroundWorkPool workers,
 * then applied on the owner's thread, but only while the same lecture and session are still
 * current. Annotation reads are counted by m_annotationRead and framed by beginAnnotationRead()
 * and endAnnotationRead(). Each read merges the stored lists with the edits made meanwhile,
 * measured against a snapshot taken when the read began. A lecture that follows a live run or
 * waits on a reprocess gets only its annotations here, and later transcript syncs and reloads pass
 * the same checks.
 */
#include "app/SelectionLoader.h"

#include "library/AnnotationCoding.h"
#include "library/LectureAnnotations.h"
#include "library/LectureLiveStates.h"
#include "library/ProcessingState.h"
#include "library/StoredTranscript.h"
#include "platform/threads/BackgroundWorkPool.h"

#include <QScopeGuard>
#include <QThread>
#include <QtConcurrent>

#include <algorithm>
#include <utility>

namespace vellumark {

namespace {

// An absent field simply gives an empty list. Bytes that fail to decode also give an empty list,
// but they add the field to undecodable so that callers can report it.
template<typename Record>
QList<Record> decodeField(const std::optional<QByteArray>& bytes, LectureField field, QSet<LectureField>& undecodable)
{
    if (!bytes)
        return {};
    std::optional<QList<Record>> records = AnnotationCoding::decodeList<Record>(*bytes);
    if (!records) {
        undecodable.insert(field);
        return {};
    }
    return *records;
}

// A long transcript is decoded in parts on several workers, the first on
// the calling one; a part that fails fails the whole, as decodeList() would.
QList<TranscriptSegment> decodeTranscript(const std::optional<QByteArray>& bytes)
{
    if (!bytes)
        return {};
    // Example: 300 KiB with an ideal thread count of 8 gives threads 4 and 300/64 = 4 parts. Under
    // 128 KiB the size term is at most 1, so the whole transcript is decoded on this thread.
    constexpr qsizetype bytesPerPart = 64 * 1024;
    const qsizetype threads = qMax(1, QThread::idealThreadCount() / 2);
    const int parts = int(qBound(qsizetype(1), bytes->size() / bytesPerPart, threads));
    const std::optional<QList<QByteArray>> documents = parts > 1 ? TranscriptSegment::splitList(*bytes, parts) : std::nullopt;
    // splitList() may give nothing or a single document. In either case the bytes are decoded
    // whole, and a failed decode becomes an empty list.
    if (!documents || documents->size() < 2)
        return TranscriptSegment::decodeList(*bytes).value_or(QList<TranscriptSegment>{});
    QList<QFuture<std::optional<QList<TranscriptSegment>>>> rest;
    for (qsizetype index = 1; index < documents->size(); ++index) {
        const QByteArray document = documents->at(index);
        rest.append(QtConcurrent::run(&BackgroundWorkPool::shared(), [document] { return TranscriptSegment::decodeList(document); }));
    }
    // Parts are appended in split order, because each result() waits for its own worker. Once any
    // part fails, segments stays empty, and the loop still waits for the remaining parts.
    std::optional<QList<TranscriptSegment>> segments = TranscriptSegment::decodeList(documents->first());
    for (QFuture<std::optional<QList<TranscriptSegment>>>& part : rest) {
        const std::optional<QList<TranscriptSegment>> decoded = part.result();
        if (segments && decoded)
            segments->append(*decoded);
        else
            segments.reset();
    }
    return segments.value_or(QList<TranscriptSegment>{});
}

// What a worker gave, taken out of its future (nothing when the worker
// threw): the copy the future keeps would otherwise be the last of pictures
// not kept, freed on the window's thread as the future goes.
template<typename Value>
std::optional<Value> taken(QFuture<Value>& done)
{
    try {
        return done.takeResult();
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

// With this default loader no screenshots are ever applied, since applySavedScreenshots() ignores
// an empty list.
SelectionLoader::SelectionLoader(ProcessingState& state, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_screenshotLoader([](const QUuid&) { return QList<CapturedScreenshot>{}; })
{
}

// storedAnnotations() and decodeAnnotations() pair bytes and lists by index, so this order binds
// them: notes, margin notes and highlights first, then the three notes* fields.
std::array<LectureField, 6> SelectionLoader::annotationFields()
{
    return {LectureField::notesData,           LectureField::marginNotesData,      LectureField::highlightsData,
            LectureField::notesInlineNotesData, LectureField::notesMarginNotesData, LectureField::notesHighlightsData};
}

std::array<std::optional<QByteArray>, 6> SelectionLoader::storedAnnotations(const Lecture& lecture)
{
    std::array<std::optional<QByteArray>, 6> stored;
    const auto fields = annotationFields();
    for (std::size_t index = 0; index < fields.size(); ++index)
        stored[index] = lecture.dataField(fields[index]);
    return stored;
}

SelectionLoader::Annotations SelectionLoader::decodeAnnotations(const std::array<std::optional<QByteArray>, 6>& stored)
{
    Annotations result;
    const auto fields = annotationFields();
    result.notes = decodeField<UserNote>(stored[0], fields[0], result.undecodableFields);
    result.marginNotes = decodeField<MarginNote>(stored[1], fields[1], result.undecodableFields);
    result.textHighlights = decodeField<TextHighlight>(stored[2], fields[2], result.undecodableFields);
    result.notesInlineNotes = decodeField<UserNote>(stored[3], fields[3], result.undecodableFields);
    result.notesMarginNotes = decodeField<MarginNote>(stored[4], fields[4], result.undecodableFields);
    result.notesHighlights = decodeField<TextHighlight>(stored[5], fields[5], result.undecodableFields);
    return result;
}

bool SelectionLoader::isCurrent(const QUuid& lectureID, int sessionID) const
{
    // A result is applied only while its session is still the state's and the same lecture is
    // still selected and not deleted.
    return m_state.sessionID() == sessionID && m_selected && !m_selected->isDeleted() && m_selected->id() == lectureID;
}

std::optional<quint64> SelectionLoader::screenshotWriteMark(const QUuid& lectureID) const
{
    // Without live states the mark is always 0, so every read looks settled. A nullopt from the
    // live states is treated as screenshot work still under way.
    return m_liveStates ? m_liveStates->screenshotWriteMark(lectureID) : std::optional<quint64>(0);
}

void SelectionLoader::applySavedScreenshots(const QList<CapturedScreenshot>& screenshots, quint64 revisionAtRead)
{
    // setSavedScreenshots() may refuse the list for the given revisionAtRead; in that case no
    // message is logged.
    if (screenshots.isEmpty() || !m_state.setSavedScreenshots(screenshots, revisionAtRead))
        return;
    // A screenshot whose file could not be read was logged as it became live.
    const qsizetype count = std::count_if(screenshots.begin(), screenshots.end(),
                                          [](const CapturedScreenshot& shot) { return !shot.unreadableFile; });
    // Example: three shots, one of them unreadable, log "Screenshots loaded — 2 images."; a single
    // readable shot gives the singular.
    if (count > 0) {
        m_state.addMessage(QStringLiteral("Screenshots loaded — %1 image%2.")
                               .arg(count)
                               .arg(count == 1 ? QString() : QStringLiteral("s")));
    }
}

void SelectionLoader::readScreenshotsAgain(const QUuid& lectureID, int sessionID, quint64 revisionAtRead)
{
    if (!isCurrent(lectureID, sessionID) || m_followsLiveRun)
        return;
    const std::optional<quint64> writesAtRead = screenshotWriteMark(lectureID);
    // Screenshot work is still running, so the read is retried once when that work ends, keeping
    // the revision taken at the first read.
    if (!writesAtRead) {
        connect(m_liveStates, &LectureLiveStates::screenshotWorkEnded, this,
                [this, lectureID, sessionID, revisionAtRead] { readScreenshotsAgain(lectureID, sessionID, revisionAtRead); },
                Qt::SingleShotConnection);
        return;
    }
    const ScreenshotLoader loader = m_screenshotLoader;
    QtConcurrent::run(&BackgroundWorkPool::shared(), [loader, lectureID] { return loader(lectureID); })
        .then(this, [this, lectureID, sessionID, revisionAtRead, writesAtRead](QFuture<QList<CapturedScreenshot>> done) {
            std::optional<QList<CapturedScreenshot>> screenshots = taken(done);
            // Handed over whole: a copy kept here could be the last one.
            const auto releaseAtEnd = qScopeGuard([&screenshots] { BackgroundWorkPool::release(std::move(screenshots)); });
            if (!screenshots || !isCurrent(lectureID, sessionID) || m_followsLiveRun)
                return;
            // A write that happened during the read may have changed the files, so they are read
            // again instead of applied.
            if (screenshotWriteMark(lectureID) != writesAtRead)
                readScreenshotsAgain(lectureID, sessionID, revisionAtRead);
            else
                applySavedScreenshots(*screenshots, revisionAtRead);
        });
}

SelectionLoader::Annotations SelectionLoader::liveAnnotations() const
{
    Annotations live;
    live.notes = m_state.notes();
    live.marginNotes = m_state.marginNotes();
    live.textHighlights = m_state.textHighlights();
    live.notesInlineNotes = m_state.notesInlineNotes();
    live.notesMarginNotes = m_state.notesMarginNotes();
    live.notesHighlights = m_state.notesHighlights();
    return live;
}

void SelectionLoader::beginAnnotationRead()
{
    ++m_annotationRead;
    // Each read bumps the counter, so a worker result from an earlier read sees a different value
    // and is dropped. The snapshot becomes the base for the later merge.
    m_annotationBase = liveAnnotations();
    m_state.setIsLoadingAnnotations(true);
}

void SelectionLoader::applyAnnotations(const Annotations& annotations)
{
    using LectureAnnotations::mergeEdits;
    // Each list goes to mergeEdits() as stored, base and current. The base is taken out here, so
    // it cannot serve a second merge.
    const Annotations base = std::exchange(m_annotationBase, Annotations());
    m_state.setNotes(mergeEdits(annotations.notes, base.notes, m_state.notes()));
    m_state.setMarginNotes(mergeEdits(annotations.marginNotes, base.marginNotes, m_state.marginNotes()));
    m_state.setTextHighlights(mergeEdits(annotations.textHighlights, base.textHighlights, m_state.textHighlights()));
    m_state.setNotesInlineNotes(mergeEdits(annotations.notesInlineNotes, base.notesInlineNotes,
                                           m_state.notesInlineNotes()));
    m_state.setNotesMarginNotes(mergeEdits(annotations.notesMarginNotes, base.notesMarginNotes,
                                           m_state.notesMarginNotes()));
    m_state.setNotesHighlights(mergeEdits(annotations.notesHighlights, base.notesHighlights,
                                          m_state.notesHighlights()));
}

void SelectionLoader::endAnnotationRead()
{
    // The write-backs store what was edited meanwhile when this turns false.
    m_state.setIsLoadingAnnotations(false);
    // A reload requested during the read starts now, with a fresh base.
    if (std::exchange(m_reloadQueued, false))
        reloadAnnotations();
}

void SelectionLoader::finishAnnotationRead()
{
    if (!m_state.isLoadingAnnotations())
        return;
    // Bumping the counter makes the read that is still on its worker drop its result when it
    // arrives.
    ++m_annotationRead;
    m_reloadQueued = false;
    if (m_selected && !m_selected->isDeleted()) {
        // The record is read now only when a list was edited since the read
        // began; otherwise there is nothing to store and the lists go with
        // the session.
        const Annotations live = liveAnnotations();
        const Annotations& base = m_annotationBase;
        const bool edited = live.notes != base.notes || live.marginNotes != base.marginNotes
            || live.textHighlights != base.textHighlights || live.notesInlineNotes != base.notesInlineNotes
            || live.notesMarginNotes != base.notesMarginNotes || live.notesHighlights != base.notesHighlights;
        if (edited) {
            // The lists are decoded here rather than on a worker because loadSelectedLecture()
            // replaces the session right after this returns.
            const Annotations stored = decodeAnnotations(storedAnnotations(*m_selected));
            applyAnnotations(stored);
            Q_EMIT annotationsReloaded(m_selected->id(), stored.undecodableFields);
        }
    }
    m_annotationBase = {};
    m_state.setIsLoadingAnnotations(false);
}

void SelectionLoader::readAnnotations()
{
    // The stored bytes are copied on this thread; only the decoding runs on the worker.
    const auto annotations = storedAnnotations(*m_selected);
    const QUuid lectureID = m_selected->id();
    const int sessionID = m_state.sessionID();
    const quint64 read = m_annotationRead;
    QtConcurrent::run(&BackgroundWorkPool::shared(), [annotations] { return decodeAnnotations(annotations); })
        .then(this, [this, lectureID, sessionID, read](const Annotations& decoded) {
            // The result is dropped when the selection has moved on, or when a later read or
            // finishAnnotationRead() has bumped the counter.
            if (!isCurrent(lectureID, sessionID) || read != m_annotationRead)
                return;
            applyAnnotations(decoded);
            Q_EMIT annotationsReloaded(lectureID, decoded.undecodableFields);
            endAnnotationRead();
        });
}

void SelectionLoader::loadSelectedLecture(Lecture* lecture)
{
    // Edits made while the previous lecture's lists were read are stored first.
    finishAnnotationRead();
    // When set, m_sessionStart starts the new lecture's session and reports whether it holds a
    // live run; without it, the state is only reset.
    bool holdsLiveRun = false;
    if (m_sessionStart)
        holdsLiveRun = m_sessionStart(lecture ? lecture->id() : QUuid());
    else
        m_state.reset();
    m_reloadQueued = false;
    // The watch on the previous lecture is dropped before the new one is connected, so that
    // lecture's transcript changes no longer reach this state.
    disconnect(m_transcriptWatch);
    m_selected = lecture;
    m_followsLiveRun = false;
    if (lecture) {
        m_transcriptWatch = connect(lecture, &Lecture::changed, this, [this](LectureField field) {
            if (field == LectureField::transcriptData && m_selected)
                receiveSyncedTranscript(m_selected->transcriptData());
        });
        // The read begins after the new session exists, so its base snapshot is taken from the new
        // session's lists.
        beginAnnotationRead();
    }
    Q_EMIT selectionChanged(lecture, m_state.sessionID());
    if (!lecture)
        return;
    // While a reprocess is pending, only the annotation lists are read; the transcript and the
    // screenshots are not loaded.
    if (m_reprocessPending) {
        readAnnotations();
        return;
    }

    const QUuid lectureID = lecture->id();
    // When the lecture follows a live run, neither its transcript nor its screenshots are read
    // here, and only its annotations are decoded.
    m_followsLiveRun = holdsLiveRun;
    // The bytes are read on the worker when the record has not read them yet.
    const std::optional<StoredTranscript> transcript =
        m_followsLiveRun ? std::nullopt : std::optional<StoredTranscript>(StoredTranscript::of(*lecture));
    const auto annotations = storedAnnotations(*lecture);
    const int sessionID = m_state.sessionID();
    const quint64 read = m_annotationRead;
    const bool loadMedia = !m_followsLiveRun;
    const ScreenshotLoader screenshotLoader = m_screenshotLoader;
    // A frame added while the files are read makes a newer list than theirs.
    const quint64 screenshotsAtRead = m_state.screenshotsRevision();
    const std::optional<quint64> writesAtRead = screenshotWriteMark(lectureID);

    // The outer worker starts screenshot loading and annotation decoding on the pool, decodes the
    // transcript itself and then waits for both, so one result carries all three.
    QtConcurrent::run(&BackgroundWorkPool::shared(), [transcript, annotations, lectureID, loadMedia, screenshotLoader] {
        SelectionResult result;
        QFuture<QList<CapturedScreenshot>> screenshots;
        if (loadMedia)
            screenshots = QtConcurrent::run(&BackgroundWorkPool::shared(), [screenshotLoader, lectureID] { return screenshotLoader(lectureID); });
        QFuture<Annotations> decoded = QtConcurrent::run(&BackgroundWorkPool::shared(), [annotations] { return decodeAnnotations(annotations); });
        result.segments = decodeTranscript(transcript ? transcript->read() : std::nullopt);
        if (loadMedia)
            result.screenshots = screenshots.result();
        result.annotations = decoded.result();
        return result;
    }).then(this, [this, lectureID, sessionID, read, loadMedia, screenshotsAtRead, writesAtRead](QFuture<SelectionResult> done) {
        std::optional<SelectionResult> loaded = taken(done);
        // Whatever of it the lecture's state did not keep goes on a worker.
        const auto releaseAtEnd = qScopeGuard([&loaded] { BackgroundWorkPool::release(std::move(loaded)); });
        if (!loaded || !isCurrent(lectureID, sessionID))
            return;
        const SelectionResult& result = *loaded;
        // An empty transcript leaves the state untouched and logs nothing.
        if (loadMedia && !m_followsLiveRun && !result.segments.isEmpty()) {
            m_state.setTranscriptSegments(result.segments);
            m_state.addMessage(QStringLiteral("Transcript loaded — %1 segments.").arg(result.segments.size()));
        }
        if (loadMedia && !m_followsLiveRun) {
            // A write mark that was missing at the start, or that moved during the read, means the
            // files may be stale, so they are read again.
            if (!writesAtRead || screenshotWriteMark(lectureID) != writesAtRead)
                readScreenshotsAgain(lectureID, sessionID, screenshotsAtRead);
            else
                applySavedScreenshots(result.screenshots, screenshotsAtRead);
        }
        // A read ended early has applied its lists already.
        const bool annotationsRead = read == m_annotationRead && m_state.isLoadingAnnotations();
        if (annotationsRead)
            applyAnnotations(result.annotations);
        // selectionApplied is emitted even when another read has taken over the annotation lists,
        // and it carries this read's undecodable fields.
        Q_EMIT selectionApplied(lectureID, sessionID, result.annotations.undecodableFields);
        // endAnnotationRead() comes after the signal and may start a queued reload.
        if (annotationsRead)
            endAnnotationRead();
    });
}

void SelectionLoader::receiveSyncedTranscript(const std::optional<QByteArray>& bytes)
{
    // A transcript is filled in only when none is shown; a pending reprocess or a live run leaves
    // the state alone.
    if (m_reprocessPending || m_followsLiveRun || !m_state.transcriptSegments().isEmpty() || !m_selected)
        return;
    // When no bytes are handed over, the stored transcript is read on the worker instead.
    const std::optional<StoredTranscript> source =
        bytes ? std::nullopt : std::optional<StoredTranscript>(StoredTranscript::of(*m_selected));
    const QUuid lectureID = m_selected->id();
    const int sessionID = m_state.sessionID();
    QtConcurrent::run(&BackgroundWorkPool::shared(), [bytes, source] { return decodeTranscript(source ? source->read() : bytes); })
        .then(this, [this, lectureID, sessionID](const QList<TranscriptSegment>& segments) {
            // Empty results, including a decode that failed, are not applied.
            if (segments.isEmpty() || !isCurrent(lectureID, sessionID) || m_followsLiveRun)
                return;
            m_state.setTranscriptSegments(segments);
            m_state.addMessage(QStringLiteral("Transcript received via iCloud — %1 segments.").arg(segments.size()));
        });
}

void SelectionLoader::reloadAnnotations()
{
    if (!m_selected || m_selected->isDeleted())
        return;
    if (m_state.isLoadingAnnotations()) {
        // Reads follow one another: each applies the edits made since it began.
        m_reloadQueued = true;
        return;
    }
    // With no read in flight, a new read starts at once with a fresh base snapshot.
    beginAnnotationRead();
    readAnnotations();
}

} // namespace vellumark
