/*
 * Tests how AnnotationWriteBack moves annotation lists held by a ProcessingState into the selected
 * Lecture's byte fields and, for consolidated notes and keyframes, into cache files. The fixture
 * resets the state and passes its session id with the lecture to setSelection; a write goes
 * through only while that id still matches the state's, so a reset without a new selection makes
 * later writes drop. Persisting a list raises the state's modified-since-export flag even with no
 * lecture selected, but not for a stale session, and storing a keyframe leaves the flag alone.
 * Fields whose stored bytes cannot be decoded are found on selection and are never written over.
 */
#include "panel/AnnotationWriteBack.h"

#include "library/AnnotationCoding.h"
#include "library/AppPaths.h"
#include "library/JsonCoding.h"
#include "library/LectureFileCache.h"
#include "library/ProcessingState.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>

using namespace vellumark;

namespace {

class AnnotationWriteBackTest : public ::testing::Test
{
protected:
    // Members are built in declaration order, so state exists before writeBack is handed its
    // address.
    AnnotationWriteBackTest()
        : lecture(QStringLiteral("Lecture"), std::nullopt, std::nullopt)
        , writeBack(&state)
    {
        // A fresh session first, so the id given to setSelection is the current one and the tests'
        // writes are not treated as stale.
        state.reset();
        writeBack.setSelection(&lecture, state.sessionID());
    }

    // Reads the cache file named for this lecture and extension; a file that cannot be opened
    // gives "<missing>", which keeps a missing file apart from an empty one.
    QByteArray fileBytes(const QString& folder, const QString& extension) const
    {
        QFile file(QDir(folder).filePath(LectureFileCache::fileName(lecture.id(), extension)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    ProcessingState state;
    Lecture lecture;
    AnnotationWriteBack writeBack;
};

// The expected bytes show the stored form: keys in alphabetical order, no spaces, the id in upper
// case without braces, and the doubles written out as given.
TEST_F(AnnotationWriteBackTest, StoresTheWholeListAsCompactJsonInTheStoredFormat)
{
    const QUuid id = QUuid::fromString(QStringLiteral("6F1C0B7E-2A52-4C1B-9B0E-5F6C7D8E9A01"));
    state.setMarginNotes({MarginNote{id, 754.24, "phrase", "a note", MarginNote::Side::left, 700000000.125}});
    writeBack.persistMarginNotes();

    const QByteArray stored = lecture.marginNotesData().value_or(QByteArray());
    EXPECT_EQ(stored,
              QByteArray(R"([{"anchorText":"phrase","createdAt":700000000.125,"id":"6F1C0B7E-2A52-4C1B-9B0E-5F6C7D8E9A01",)"
                         R"("noteText":"a note","passageTimestamp":754.24,"side":"left"}])"));
    EXPECT_TRUE(state.isModifiedSinceExport());
}

TEST_F(AnnotationWriteBackTest, LastDeleteStoresAnEmptyArrayAndTheFlagFiresOnce)
{
    // The flag goes from false to true on the first persist only; storing again while it is
    // already true must not signal a second time.
    QSignalSpy flag(&state, &ProcessingState::isModifiedSinceExportChanged);
    state.setNotes({UserNote::make(3, "one")});
    writeBack.persistNotes();
    // An empty list is stored as "[]" rather than clearing the field.
    state.setNotes({});
    writeBack.persistNotes();
    EXPECT_EQ(lecture.notesData(), QByteArray("[]"));
    EXPECT_EQ(flag.count(), 1);
}

// The notes-side lists land in their notes-prefixed fields and leave the transcript-side fields
// unset.
TEST_F(AnnotationWriteBackTest, EachListGoesToItsOwnField)
{
    state.setNotesInlineNotes({UserNote::make(-1, "top")});
    state.setNotesHighlights({TextHighlight::make(2, "word", TextHighlight::HighlightColor::pink)});
    writeBack.persistNotesInlineNotes();
    writeBack.persistNotesHighlights();
    EXPECT_TRUE(lecture.notesInlineNotesData()->contains("\"top\""));
    EXPECT_TRUE(lecture.notesHighlightsData()->contains("\"pink\""));
    EXPECT_FALSE(lecture.notesData());
    EXPECT_FALSE(lecture.highlightsData());
}

TEST_F(AnnotationWriteBackTest, ListThatCannotBeEncodedKeepsTheStoredBytes)
{
    lecture.setNotesData(QByteArray("[]"));
    // An infinite timestamp has no JSON form, so encoding fails and the earlier "[]" stays in
    // place.
    state.setNotes({UserNote{QUuid::createUuid(), std::numeric_limits<double>::infinity(), "x", 0}});
    writeBack.persistNotes();
    EXPECT_EQ(lecture.notesData(), QByteArray("[]"));
}

TEST_F(AnnotationWriteBackTest, WriteForAStaleSessionIsDropped)
{
    state.setNotes({UserNote::make(1, "typed for the first lecture")});
    state.reset(); // the app shell moved on to another lecture
    state.setNotes({UserNote::make(1, "second lecture's note")});
    // The writer still holds the old session id, so both writes are dropped and the flag stays
    // down.
    writeBack.persistNotes();
    writeBack.saveNotes(QStringLiteral("notes"));
    EXPECT_FALSE(lecture.notesData());
    EXPECT_FALSE(lecture.consolidatedData());
    EXPECT_FALSE(state.isModifiedSinceExport());
}

TEST_F(AnnotationWriteBackTest, UndecodableFieldIsNeverOverwritten)
{
    lecture.setHighlightsData(QByteArray("{not json"));
    lecture.setMarginNotesData(QByteArray("[]"));
    // "[]" decodes, so only the highlights field is reported.
    EXPECT_EQ(AnnotationWriteBack::findUndecodableFields(lecture), QSet<LectureField>{LectureField::highlightsData});
    writeBack.setSelection(&lecture, state.sessionID()); // the selection finds it by itself

    state.setTextHighlights({TextHighlight::make(0, "word", TextHighlight::HighlightColor::yellow)});
    writeBack.persistHighlights();
    EXPECT_EQ(lecture.highlightsData(), QByteArray("{not json"));
    EXPECT_EQ(state.textHighlights().size(), 1) << "the edit stays on screen";
}

// While the state loads its lists, what they hold is not what is stored: a
// change is held, and stored once the load has applied it to the lists read.
TEST_F(AnnotationWriteBackTest, AChangeMadeWhileTheListsLoadIsStoredWhenTheLoadEnds)
{
    enum class End { loadApplied, anotherSession };
    // Runs once with the load ending normally and once with a reset cutting it off; each pass
    // starts a new session and restores the same stored notes.
    for (const End end : {End::loadApplied, End::anotherSession}) {
        SCOPED_TRACE(int(end));
        state.reset();
        writeBack.setSelection(&lecture, state.sessionID());
        const QByteArray stored(R"([{"id":"0B9A6F7E-1C2D-4E5F-8A9B-0C1D2E3F4A5B","afterTimestamp":-1,"text":"stored","createdAt":1}])");
        lecture.setNotesData(stored);
        // No highlights are stored, so the held highlight change shows whether held lists get
        // written at all.
        lecture.setHighlightsData(std::nullopt);
        state.setIsLoadingAnnotations(true);

        const UserNote typed = UserNote::make(2, "typed while loading");
        state.setNotes({typed});
        writeBack.persistNotes();
        writeBack.persistNotes();
        state.setTextHighlights({TextHighlight::make(0, "word", TextHighlight::HighlightColor::green)});
        writeBack.persistHighlights();
        EXPECT_EQ(lecture.notesData(), stored) << "nothing is written over the list being read";
        EXPECT_FALSE(lecture.highlightsData());
        // The flag rises although nothing has been stored yet.
        EXPECT_TRUE(state.isModifiedSinceExport());

        if (end == End::loadApplied) {
            // The load applies the change to what it read, then ends.
            state.setNotes(*AnnotationCoding::decodeList<UserNote>(stored) << typed);
            // Ending the load stores the lists as they now stand: the notes with both entries and
            // the held green highlight.
            state.setIsLoadingAnnotations(false);
            const QList<UserNote> notes = *AnnotationCoding::decodeList<UserNote>(*lecture.notesData());
            ASSERT_EQ(notes.size(), 2);
            EXPECT_EQ(notes[0].text, "stored");
            EXPECT_EQ(notes[1].text, "typed while loading");
            EXPECT_TRUE(lecture.highlightsData()->contains("\"green\""));
        } else {
            state.reset(); // another lecture: its session ends the load
            EXPECT_FALSE(state.isLoadingAnnotations());
            // The held changes are dropped, so both fields stay as they were before the load.
            EXPECT_EQ(lecture.notesData(), stored);
            EXPECT_FALSE(lecture.highlightsData());
        }
        // Later changes are stored at once again.
        state.setIsModifiedSinceExport(false);
    }
}

TEST_F(AnnotationWriteBackTest, AListThatCannotBeReadCannotBeStoredAndSaysSo)
{
    // Counts each change of the undecodable set: selection finds the broken margin notes (1), a
    // new set (2), the same set again (no signal), and clearing the selection empties it (3).
    QSignalSpy changed(&writeBack, &AnnotationWriteBack::undecodableFieldsChanged);
    lecture.setMarginNotesData(QByteArray("[broken"));
    writeBack.setSelection(&lecture, state.sessionID());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(writeBack.canStore(AnnotationWriteBack::AnnotationList::marginNotes));
    // Only the broken field is blocked; the notes-side margin list can still be stored.
    EXPECT_TRUE(writeBack.canStore(AnnotationWriteBack::AnnotationList::notesMarginNotes));
    writeBack.setUndecodableFields({LectureField::notesHighlightsData});
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(writeBack.canStore(AnnotationWriteBack::AnnotationList::notesHighlights));
    writeBack.setUndecodableFields({LectureField::notesHighlightsData});
    EXPECT_EQ(changed.count(), 2) << "nothing new";
    writeBack.setSelection(nullptr, state.sessionID());
    EXPECT_EQ(changed.count(), 3);
    EXPECT_TRUE(writeBack.canStore(AnnotationWriteBack::AnnotationList::marginNotes)) << "no lecture, nothing stored";
}

TEST_F(AnnotationWriteBackTest, SaveNotesWritesRecordAndCacheFile)
{
    // The text is stored as UTF-8 both in the record and in the .md cache file.
    writeBack.saveNotes(QStringLiteral("# Title\n\nÜber"));
    EXPECT_EQ(lecture.consolidatedData(), QStringLiteral("# Title\n\nÜber").toUtf8());
    EXPECT_EQ(fileBytes(AppPaths::consolidatedDirectory(), ".md"), QStringLiteral("# Title\n\nÜber").toUtf8());

    writeBack.saveNotes(QString());
    EXPECT_EQ(lecture.consolidatedData(), QByteArray("")) << "empty bytes, not no value";
    // An empty string writes an empty file rather than none, which fileBytes would show as
    // "<missing>".
    EXPECT_EQ(fileBytes(AppPaths::consolidatedDirectory(), ".md"), QByteArray(""));
}

TEST_F(AnnotationWriteBackTest, WithoutALectureOnlyTheFlagChanges)
{
    writeBack.setSelection(nullptr, state.sessionID());
    writeBack.saveNotes(QStringLiteral("text"));
    EXPECT_FALSE(state.isModifiedSinceExport());
    CapturedScreenshot shot;
    shot.id = QUuid::createUuid();
    shot.image = QImage(16, 16, QImage::Format_RGB32);
    QSignalSpy finished(&writeBack, &AnnotationWriteBack::keyframeFinished);
    // With no lecture no encoding starts; the 200 ms wait only checks that no finish signal
    // arrives.
    writeBack.setKeyframe(shot);
    EXPECT_FALSE(finished.wait(200)) << "no encoding starts, so no row flashes";
    // persistNotes still raises the flag with no lecture, unlike saveNotes above.
    writeBack.persistNotes();
    EXPECT_TRUE(state.isModifiedSinceExport());
}

TEST_F(AnnotationWriteBackTest, KeyframeIsAJpegOfTheFullImageAndLeavesTheFlag)
{
    CapturedScreenshot shot;
    shot.id = QUuid::createUuid();
    shot.image = QImage(640, 360, QImage::Format_RGB32);
    shot.image.fill(Qt::darkCyan);
    // nsImage is a small copy; the stored JPEG must come from the full-size image.
    shot.nsImage = shot.image.scaled(64, 36);

    QSignalSpy finished(&writeBack, &AnnotationWriteBack::keyframeFinished);
    writeBack.setKeyframe(shot);
    // Encoding finishes asynchronously; the signal's second argument tells whether the result was
    // stored.
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_TRUE(finished.at(0).at(1).toBool());
    const QImage stored = QImage::fromData(lecture.keyframeData().value_or(QByteArray()), "JPEG");
    EXPECT_EQ(stored.size(), QSize(640, 360));
    EXPECT_EQ(fileBytes(AppPaths::keyframesDirectory(), ".jpg"), lecture.keyframeData());
    EXPECT_FALSE(state.isModifiedSinceExport());
}

TEST_F(AnnotationWriteBackTest, KeyframeFinishingAfterALectureChangeIsDropped)
{
    CapturedScreenshot shot;
    shot.id = QUuid::createUuid();
    shot.image = QImage(320, 200, QImage::Format_RGB32);
    shot.image.fill(Qt::red);

    Lecture other(QStringLiteral("Other"), std::nullopt, std::nullopt);
    QSignalSpy finished(&writeBack, &AnnotationWriteBack::keyframeFinished);
    writeBack.setKeyframe(shot);
    // Session and lecture change before the encoding ends, so its result is discarded: the signal
    // reports false and neither lecture gets data.
    state.reset();
    writeBack.setSelection(&other, state.sessionID());
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_FALSE(finished.at(0).at(1).toBool());
    EXPECT_FALSE(lecture.keyframeData());
    EXPECT_FALSE(other.keyframeData());
}

} // namespace
