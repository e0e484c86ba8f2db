/*
 * Routes persist, saveNotes and setKeyframe to the selected lecture's record and cache files, but
 * only while the live ProcessingState still carries the session number handed over in
 * setSelection(). Lists changed while the state loads are queued in m_heldLists, and
 * storeHeldLists() writes them when isLoadingAnnotationsChanged() reports that the load ended.
 * store() refuses any field found undecodable at selection or reported later by the shell. Title
 * images are encoded to JPEG on the shared background pool and land only if the stamp taken before
 * encoding is still current.
 */
#include "panel/AnnotationWriteBack.h"

#include "library/AnnotationCoding.h"
#include "library/JsonCoding.h"
#include "library/LectureAnnotations.h"
#include "library/LectureFileCache.h"
#include "library/ProcessingState.h"
#include "platform/threads/BackgroundWorkPool.h"

#include <QBuffer>
#include <QFutureWatcher>
#include <QImageWriter>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace vellumark {

namespace {

QString lectureText(const Lecture* lecture)
{
    return lecture ? JsonCoding::uuidText(lecture->id()) : QStringLiteral("(none)");
}

QByteArray encodeJpeg(const QImage& image)
{
    QByteArray bytes;
    // A null image yields empty bytes, which setKeyframe treats as a failed encoding.
    if (image.isNull())
        return bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(88);
    // On a failed write any partial bytes are discarded, so the caller again sees an empty array.
    if (!writer.write(image))
        return {};
    return bytes;
}

} // namespace

AnnotationWriteBack::AnnotationWriteBack(ProcessingState* state, QObject* parent)
    : QObject(parent)
    , m_state(state)
{
    // Only the change to not-loading stores the held lists; the change to loading is ignored.
    connect(m_state, &ProcessingState::isLoadingAnnotationsChanged, this, [this] {
        if (!m_state->isLoadingAnnotations())
            storeHeldLists();
    });
}

void AnnotationWriteBack::setSelection(Lecture* lecture, int sessionID)
{
    m_lecture = lecture;
    m_sessionID = sessionID;
    // Lists held for the previous lecture are dropped, so they are never written into the new one.
    m_heldLists.clear();
    // The stored bytes are still those the state was filled from: a list that
    // did not decode then is kept from being overwritten.
    const QSet<LectureField> fields = lecture ? findUndecodableFields(*lecture) : QSet<LectureField>();
    // The set is recomputed from the new lecture's bytes, which replaces fields added through
    // setUndecodableFields. The signal fires only when the result differs.
    if (fields != m_undecodableFields) {
        m_undecodableFields = fields;
        Q_EMIT undecodableFieldsChanged();
    }
}

void AnnotationWriteBack::setUndecodableFields(const QSet<LectureField>& fields)
{
    // QSet::contains(QSet) is true when every given field is already present, so an empty or
    // already known set changes nothing and emits nothing.
    if (m_undecodableFields.contains(fields))
        return;
    m_undecodableFields.unite(fields);
    Q_EMIT undecodableFieldsChanged();
}

bool AnnotationWriteBack::canStore(AnnotationList list) const
{
    // Without a lecture nothing is written, so every list counts as storable.
    return !m_lecture || !m_undecodableFields.contains(field(list));
}

LectureField AnnotationWriteBack::field(AnnotationList list)
{
    switch (list) {
    case AnnotationList::notes:
        return LectureField::notesData;
    case AnnotationList::marginNotes:
        return LectureField::marginNotesData;
    case AnnotationList::textHighlights:
        return LectureField::highlightsData;
    case AnnotationList::notesInlineNotes:
        return LectureField::notesInlineNotesData;
    case AnnotationList::notesMarginNotes:
        return LectureField::notesMarginNotesData;
    case AnnotationList::notesHighlights:
        return LectureField::notesHighlightsData;
    }
    return LectureField::notesData;
}

QSet<LectureField> AnnotationWriteBack::findUndecodableFields(const Lecture& lecture)
{
    using AnnotationCoding::decodeList;
    QSet<LectureField> fields;
    auto check = [&](LectureField field, bool decodes) {
        // A field that holds no bytes is never flagged; only present bytes that decodeList rejects
        // are flagged.
        if (lecture.dataField(field) && !decodes)
            fields.insert(field);
    };
    auto bytes = [&](LectureField field) { return lecture.dataField(field).value_or(QByteArray()); };
    check(LectureField::notesData, decodeList<UserNote>(bytes(LectureField::notesData)).has_value());
    check(LectureField::marginNotesData, decodeList<MarginNote>(bytes(LectureField::marginNotesData)).has_value());
    check(LectureField::highlightsData, decodeList<TextHighlight>(bytes(LectureField::highlightsData)).has_value());
    check(LectureField::notesInlineNotesData, decodeList<UserNote>(bytes(LectureField::notesInlineNotesData)).has_value());
    check(LectureField::notesMarginNotesData,
          decodeList<MarginNote>(bytes(LectureField::notesMarginNotesData)).has_value());
    check(LectureField::notesHighlightsData,
          decodeList<TextHighlight>(bytes(LectureField::notesHighlightsData)).has_value());
    return fields;
}

SessionStamp AnnotationWriteBack::currentStamp() const
{
    // Without a lecture the stamp carries a null UUID. The session is read live from the state,
    // not taken from the number handed over.
    return SessionStamp{m_lecture ? m_lecture->id() : QUuid(), m_state->sessionID()};
}

bool AnnotationWriteBack::stateBelongsToLecture() const
{
    return m_state->sessionID() == m_sessionID;
}

bool AnnotationWriteBack::isCurrent(const SessionStamp& stamp) const
{
    // For example, with a stamp and state both at session 5 but a handed-over session of 4, the
    // stamp matches yet the result is false.
    return stateBelongsToLecture() && stamp == currentStamp();
}

void AnnotationWriteBack::persist(AnnotationList list)
{
    if (m_lecture) {
        // A dropped change returns before the modified flag below, so it does not mark the state
        // modified since export.
        if (!stateBelongsToLecture()) {
            qWarning("[Vellumark] A change for lecture %s was dropped: the live state belongs to another session.",
                     qPrintable(lectureText(m_lecture)));
            return;
        }
        if (m_state->isLoadingAnnotations()) {
            // Stored once the load has applied this change to the lists read;
            // until then a page written from the record lacks it.
            if (!m_heldLists.contains(list))
                m_heldLists.append(list);
            m_state->setHoldsUnstoredEdits(true);
        } else {
            store(list);
        }
    }
    // This line is reached even without a lecture, so edits in a panel with no record still count
    // as changes since export.
    m_state->setIsModifiedSinceExport(true);
}

void AnnotationWriteBack::storeHeldLists()
{
    // The queue is emptied before the checks, so a batch dropped for another lecture or session is
    // never stored later.
    const QList<AnnotationList> held = std::exchange(m_heldLists, {});
    if (!m_lecture || !stateBelongsToLecture())
        return;
    for (const AnnotationList list : held)
        store(list);
    m_state->setHoldsUnstoredEdits(false);
}

void AnnotationWriteBack::store(AnnotationList list)
{
    const LectureField target = field(list);
    // The check runs on each write, so fields added through setUndecodableFields after selection
    // are protected too.
    if (m_undecodableFields.contains(target)) {
        qWarning("[Vellumark] Annotations of lecture %s could not be stored: the stored list could not be read "
                 "and is kept as it is.",
                 qPrintable(lectureText(m_lecture)));
        return;
    }
    switch (list) {
    case AnnotationList::notes:
        LectureAnnotations::storeList(*m_lecture, target, m_state->notes());
        break;
    case AnnotationList::marginNotes:
        LectureAnnotations::storeList(*m_lecture, target, m_state->marginNotes());
        break;
    case AnnotationList::textHighlights:
        LectureAnnotations::storeList(*m_lecture, target, m_state->textHighlights());
        break;
    case AnnotationList::notesInlineNotes:
        LectureAnnotations::storeList(*m_lecture, target, m_state->notesInlineNotes());
        break;
    case AnnotationList::notesMarginNotes:
        LectureAnnotations::storeList(*m_lecture, target, m_state->notesMarginNotes());
        break;
    case AnnotationList::notesHighlights:
        LectureAnnotations::storeList(*m_lecture, target, m_state->notesHighlights());
        break;
    }
}

void AnnotationWriteBack::saveNotes(const QString& notesText)
{
    if (!m_lecture)
        return;
    if (!stateBelongsToLecture()) {
        qWarning("[Vellumark] Notes for lecture %s were dropped: the live state belongs to another session.",
                 qPrintable(lectureText(m_lecture)));
        return;
    }
    const QByteArray bytes = notesText.toUtf8();
    // The record is updated before the cache file, and the modified flag is set only after both.
    m_lecture->setConsolidatedData(bytes);
    LectureFileCache::writeConsolidated(bytes, m_lecture->id());
    m_state->setIsModifiedSinceExport(true);
}

void AnnotationWriteBack::setKeyframe(const CapturedScreenshot& shot)
{
    if (!m_lecture)
        return;
    // The stamp and a guarded pointer are captured now, so the result can be checked against the
    // selection as it stands when encoding finishes.
    const SessionStamp stamp = currentStamp();
    const QPointer<Lecture> lecture = m_lecture;
    const QUuid shotID = shot.id;
    auto* watcher = new QFutureWatcher<QByteArray>(this);
    connect(watcher, &QFutureWatcher<QByteArray>::finished, this, [this, watcher, stamp, lecture, shotID] {
        watcher->deleteLater();
        const QByteArray bytes = watcher->result();
        // The lecture must still exist and still be the selected one, and the stamp must still be
        // current. Any change during encoding drops the image.
        const bool current = lecture && lecture == m_lecture && isCurrent(stamp);
        if (!current) {
            // The stamp's id is printed because m_lecture may now name another lecture.
            qWarning("[Vellumark] The title image for lecture %s was dropped: another lecture or session is shown.",
                     qPrintable(stamp.lectureID.toString(QUuid::WithoutBraces).toUpper()));
        }
        // Empty bytes mean the image was null or did not encode. That failure ends without a
        // warning, with keyframeFinished(false).
        if (!current || bytes.isEmpty()) {
            Q_EMIT keyframeFinished(shotID, false);
            return;
        }
        lecture->setKeyframeData(bytes);
        LectureFileCache::writeKeyframe(bytes, lecture->id());
        Q_EMIT keyframeStored(shotID);
        Q_EMIT keyframeFinished(shotID, true);
    });
    watcher->setFuture(QtConcurrent::run(&BackgroundWorkPool::shared(), encodeJpeg, shot.image));
}

} // namespace vellumark
