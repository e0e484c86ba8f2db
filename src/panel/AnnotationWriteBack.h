#pragma once

#include "library/Lecture.h"
#include "panel/SessionStamp.h"
#include "screenshots/CapturedScreenshot.h"

#include <QObject>
#include <QPointer>
#include <QSet>

namespace vellumark {

class ProcessingState;

// Writes the panel's changes back into the lecture record: the six
// annotation lists (each time the whole list, as compact JSON), the notes
// text (record and consolidated/<ID>.md) and the title image (JPEG at
// quality 88 in the record and keyframes/<ID>.jpg).
//
// It writes only to the lecture that the live state belongs to: the app
// shell hands over the lecture together with the session number under which
// it loaded the state, and once the state has been reset for another session
// every write is dropped. While the state loads its annotation lists, a
// changed list is held and stored once the load has applied the change to
// the lists read. A list field whose stored bytes do not decode is never
// overwritten: canStore() says so before an edit, so that the panel keeps
// the editor open, and undecodableFieldsChanged() lets it tell the user.
class AnnotationWriteBack : public QObject
{
    Q_OBJECT

public:
    enum class AnnotationList { notes, marginNotes, textHighlights, notesInlineNotes, notesMarginNotes, notesHighlights };

    explicit AnnotationWriteBack(ProcessingState* state, QObject* parent = nullptr);

    ProcessingState* state() const { return m_state; }
    Lecture* lecture() const { return m_lecture; }
    // The session number handed over with the lecture.
    int sessionID() const { return m_sessionID; }

    // The selected lecture (or none) and the session number of the state the
    // app shell filled for it. The annotation fields whose stored bytes do
    // not decode are found here and kept from being overwritten.
    void setSelection(Lecture* lecture, int sessionID);
    // More fields that the app shell could not decode when it filled the state.
    void setUndecodableFields(const QSet<LectureField>& fields);
    QSet<LectureField> undecodableFields() const { return m_undecodableFields; }
    // Whether an edit of the list can be stored: false for a field of the
    // lecture whose stored bytes do not decode.
    bool canStore(AnnotationList list) const;
    // The annotation fields of the lecture that hold bytes that do not decode.
    static QSet<LectureField> findUndecodableFields(const Lecture& lecture);
    static LectureField field(AnnotationList list);

    // The lecture and session the panel works under now.
    SessionStamp currentStamp() const;
    // Whether work begun under the stamp may still land: the same lecture is
    // selected and the state still holds its session.
    bool isCurrent(const SessionStamp& stamp) const;

    // Stores the whole list in its field (with a lecture; held while the
    // state loads its lists) and marks the state modified since export (also
    // without a lecture).
    void persist(AnnotationList list);
    void persistNotes() { persist(AnnotationList::notes); }
    void persistMarginNotes() { persist(AnnotationList::marginNotes); }
    void persistHighlights() { persist(AnnotationList::textHighlights); }
    void persistNotesInlineNotes() { persist(AnnotationList::notesInlineNotes); }
    void persistNotesMarginNotes() { persist(AnnotationList::notesMarginNotes); }
    void persistNotesHighlights() { persist(AnnotationList::notesHighlights); }

    // With a lecture: the UTF-8 text into the record and the cache file, then
    // the modified flag. Without one nothing changes.
    void saveNotes(const QString& notesText);

    // Encodes the screenshot's full image on a worker and, when the same
    // lecture and session are still current, stores it; keyframeStored()
    // then names the screenshot. Without a lecture nothing happens.
    void setKeyframe(const CapturedScreenshot& shot);

Q_SIGNALS:
    void undecodableFieldsChanged();
    void keyframeStored(const QUuid& screenshotID);
    // Every finished or dropped encoding, for waiters.
    void keyframeFinished(const QUuid& screenshotID, bool stored);

private:
    bool stateBelongsToLecture() const;
    void store(AnnotationList list);
    // The load of the lists ended: the held lists are stored.
    void storeHeldLists();

    ProcessingState* m_state;
    QPointer<Lecture> m_lecture;
    int m_sessionID = -1;
    QSet<LectureField> m_undecodableFields;
    // Lists changed while the state loaded its lists, in the order changed.
    QList<AnnotationList> m_heldLists;
};

} // namespace vellumark
