/*
 * Tests ProcessingState, the observable state of one lecture, and LectureLiveStates, which shows,
 * holds and finds those states by lecture ID. Change counts come from spies on the signals that
 * ProcessingState's own class declares. The tests pin which fields notify on reset and on equal or
 * unequal sets. Revision counters, screenshotsRevision and editRevision, are noted before a
 * simulated background read or export. They are then passed back to setSavedScreenshots or
 * markExported, which the tests expect to act only when no change came in between.
 */
#include "library/LectureLiveStates.h"
#include "library/ProcessingState.h"

#include <QSignalSpy>

#include "TestPrinters.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

using namespace vellumark;

namespace {

// Counts the change signals of every observable field.
class ChangeCounter
{
public:
    // Starting at methodOffset covers only the signals declared by the object's own class, so
    // QObject's inherited signals such as destroyed never show up in the counts. Spies are keyed
    // by signal name.
    explicit ChangeCounter(ProcessingState& state)
    {
        const QMetaObject* meta = state.metaObject();
        for (int index = meta->methodOffset(); index < meta->methodCount(); ++index) {
            const QMetaMethod method = meta->method(index);
            if (method.methodType() == QMetaMethod::Signal)
                m_spies[method.name().toStdString()] = std::make_unique<QSignalSpy>(&state, method);
        }
    }
    // Only signals that fired at least once are reported. An expected map therefore lists just the
    // fields that notified, and a silent field needs no zero entry.
    std::map<std::string, int> counts() const
    {
        std::map<std::string, int> result;
        for (const auto& [name, spy] : m_spies) {
            if (spy->count() > 0)
                result[name] = int(spy->count());
        }
        return result;
    }

private:
    // Each spy is held through unique_ptr because QSignalSpy, as a QObject, can be neither copied
    // nor moved into the map.
    std::map<std::string, std::unique_ptr<QSignalSpy>> m_spies;
};

// The images are left null because only the ID and the time matter to these tests.
CapturedScreenshot screenshot(const QUuid& id, double time)
{
    return CapturedScreenshot{id, QImage(), QImage(), time};
}

// Reduces screenshots to their IDs in order, so lists can be compared without comparing images.
QList<QUuid> idsOf(const QList<CapturedScreenshot>& shots)
{
    QList<QUuid> ids;
    for (const CapturedScreenshot& shot : shots)
        ids.append(shot.id);
    return ids;
}

} // namespace

// A fresh state starts at session 0, and reset advances it to 1. Only these four signals fire,
// although reset clears every field: the other fields already hold their defaults and stay silent,
// while these four notify on every set.
TEST(ProcessingState, ResetOnAFreshStateAnnouncesOnlyTheAlwaysNotifyingFields)
{
    ProcessingState state;
    EXPECT_EQ(state.sessionID(), 0);
    ChangeCounter counter(state);
    state.reset();
    EXPECT_EQ(state.sessionID(), 1);
    const std::map<std::string, int> expected{
        {"messagesChanged", 1}, {"screenshotsChanged", 1}, {"sessionIDChanged", 1}, {"transcriptSegmentsChanged", 1}};
    EXPECT_EQ(counter.counts(), expected);
}

// Reset returns every field set here to empty or zero, while the session number advances from 0 to
// 1 instead of being cleared.
TEST(ProcessingState, ResetClearsEverythingButTheSessionNumber)
{
    ProcessingState state;
    state.addMessage("log");
    state.setLiveText("live");
    state.setTranscriptionProgress(0.5);
    state.setIsModifiedSinceExport(true);
    state.setPlayerTime(12);
    state.setNotes({UserNote::make(1, "n")});
    state.setNotesHighlights({TextHighlight::make(1, "a", TextHighlight::HighlightColor::blue)});
    state.setScreenshots({screenshot(QUuid::createUuid(), 1)});
    state.reset();
    EXPECT_EQ(state.sessionID(), 1);
    EXPECT_TRUE(state.messages().isEmpty());
    EXPECT_TRUE(state.liveText().isEmpty());
    EXPECT_EQ(state.transcriptionProgress(), 0);
    EXPECT_FALSE(state.isModifiedSinceExport());
    EXPECT_EQ(state.playerTime(), 0);
    EXPECT_TRUE(state.notes().isEmpty());
    EXPECT_TRUE(state.notesHighlights().isEmpty());
    EXPECT_TRUE(state.screenshots().isEmpty());
}

// playerTimeChanged is missing from the expected map because setting 5 over 5 is silent.
// notesChanged fires exactly once, for the reversed order, since equal notes set again are silent
// too.
TEST(ProcessingState, ChangeRuleForEquatableAndNonEquatableFields)
{
    ProcessingState state;
    const QList<UserNote> notes{UserNote::make(1, "a"), UserNote::make(2, "b")};
    state.setNotes(notes);
    state.setPlayerTime(5);
    state.setTranscriptSegments({TranscriptSegment{QUuid::createUuid(), "x", 0, 1, {}}});

    ChangeCounter counter(state);
    state.setNotes(notes);                                          // equal: silent
    state.setPlayerTime(5);                                         // equal: silent
    state.setTranscriptSegments(state.transcriptSegments());        // no equality: notifies
    state.setNotes({notes[1], notes[0]});                           // other order: notifies
    const std::map<std::string, int> expected{{"notesChanged", 1}, {"transcriptSegmentsChanged", 1}};
    EXPECT_EQ(counter.counts(), expected);
}

// Identical texts still become two entries with distinct IDs. The timestamps are compared with LE
// because both may fall within the same clock tick.
TEST(ProcessingState, MessagesAreAppendedInOrderWithDistinctIds)
{
    ProcessingState state;
    state.addMessage("same");
    state.addMessage("same");
    ASSERT_EQ(state.messages().size(), 2);
    EXPECT_NE(state.messages()[0].id, state.messages()[1].id);
    EXPECT_LE(state.messages()[0].timestamp, state.messages()[1].timestamp);
}

// Removal drops every screenshot carrying the ID, not just the first. It sets the modified mark
// even when nothing matches, and screenshotsChanged fires on both calls, giving a count of two.
TEST(ProcessingState, RemoveScreenshotRemovesAllMatchesAndAlwaysMarksModified)
{
    ProcessingState state;
    const QUuid twice = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    state.setScreenshots({screenshot(twice, 1), screenshot(other, 2), screenshot(twice, 3)});
    QSignalSpy screenshots(&state, &ProcessingState::screenshotsChanged);
    state.removeScreenshot(twice);
    ASSERT_EQ(state.screenshots().size(), 1);
    EXPECT_EQ(state.screenshots()[0].id, other);
    EXPECT_TRUE(state.isModifiedSinceExport());

    state.setIsModifiedSinceExport(false);
    state.removeScreenshot(QUuid::createUuid());
    EXPECT_EQ(state.screenshots().size(), 1);
    EXPECT_TRUE(state.isModifiedSinceExport());
    EXPECT_EQ(screenshots.count(), 2);
}

// A read of the saved screenshots notes the list's revision when it begins;
// its list replaces the live one only when that is still the same list, also
// after the lecture's held state went aside and came back.
TEST(ProcessingState, SavedScreenshotsReplaceOnlyTheListTheirReadBeganWith)
{
    // held keeps the lecture's state alive while another lecture is shown. meanwhile runs between
    // noting the revision and delivering the saved list. replaced tells whether
    // setSavedScreenshots must accept that list.
    struct Case
    {
        const char* name;
        bool held;
        std::function<void(LectureLiveStates&, const QUuid& lectureID)> meanwhile;
        bool replaced;
    };
    const QUuid shownShot = QUuid::createUuid();
    const Case cases[] = {
        {"nothing changed", false, [](LectureLiveStates&, const QUuid&) {}, true},
        {"a frame was added", false,
         [&](LectureLiveStates& states, const QUuid& id) { states.find(id)->setScreenshots({screenshot(shownShot, 2)}); },
         false},
        {"a screenshot was removed", false,
         [](LectureLiveStates& states, const QUuid& id) { states.find(id)->removeScreenshot(QUuid::createUuid()); },
         false},
        {"the lecture was shown anew", false,
         [](LectureLiveStates& states, const QUuid& id) {
             // Without a hold, showing another lecture and then this one again gives this lecture
             // a state whose revision no longer matches, so the stale read is refused.
             states.show(QUuid::createUuid());
             states.show(id);
         },
         false},
        {"the held lecture went aside and came back", true,
         [](LectureLiveStates& states, const QUuid& id) {
             // With a hold, the same state survives the detour, its revision still matches, and
             // the read is accepted.
             states.show(QUuid::createUuid());
             states.show(id);
         },
         true},
        {"another lecture's list was set", true,
         [](LectureLiveStates& states, const QUuid&) {
             // Replacing the list of the other, shown lecture leaves the held lecture's revision
             // untouched.
             states.show(QUuid::createUuid());
             states.shown().setScreenshots({});
         },
         true},
    };
    // Each case gets its own LectureLiveStates, so no revision or held state carries over from an
    // earlier case.
    for (const Case& c : cases) {
        LectureLiveStates states;
        const QUuid lectureID = QUuid::createUuid();
        states.show(lectureID);
        if (c.held)
            states.hold(lectureID);
        // The revision noted here stands for the moment a background read of saved screenshots
        // began.
        const quint64 readBegan = states.find(lectureID)->screenshotsRevision();
        c.meanwhile(states, lectureID);
        // The state is looked up again after meanwhile, because showing lectures may have replaced
        // the state that existed before.
        ProcessingState* state = states.find(lectureID);
        ASSERT_NE(state, nullptr) << c.name;
        const QList<QUuid> before = idsOf(state->screenshots());
        const QUuid saved = QUuid::createUuid();
        // On refusal, the live list must stay exactly as captured in before.
        EXPECT_EQ(state->setSavedScreenshots({screenshot(saved, 1)}, readBegan), c.replaced) << c.name;
        EXPECT_EQ(idsOf(state->screenshots()), c.replaced ? QList<QUuid>{saved} : before) << c.name;
    }

    // A read that began while the lecture had no state takes nothing from one made since.
    ProcessingState fresh;
    // A read that noted revision 0 is refused by a fresh state. Two states made separately also
    // have different revisions, so a revision noted on one never matches another.
    EXPECT_FALSE(fresh.setSavedScreenshots({screenshot(shownShot, 1)}, 0));
    EXPECT_NE(ProcessingState().screenshotsRevision(), fresh.screenshotsRevision());
}

// A page written from the edits as they were when the export read them
// clears the mark only when no edit came after, also an edit made while the
// lecture was marked already, and also after its held state went aside.
TEST(ProcessingState, AnExportClearsTheModifiedMarkOnlyWithoutALaterEdit)
{
    // The revision read equals the current one and no edit follows, so markExported clears the
    // mark.
    ProcessingState state;
    state.setIsModifiedSinceExport(true);
    quint64 read = state.editRevision();
    state.markExported(read);
    EXPECT_FALSE(state.isModifiedSinceExport());

    // Setting the mark while it is already set emits no signal but still counts as a later edit,
    // so the export that read the earlier revision leaves the mark set.
    state.setIsModifiedSinceExport(true);
    read = state.editRevision();
    QSignalSpy changes(&state, &ProcessingState::isModifiedSinceExportChanged);
    state.setIsModifiedSinceExport(true);
    EXPECT_EQ(changes.count(), 0) << "a second edit is no change of the mark";
    state.markExported(read);
    EXPECT_TRUE(state.isModifiedSinceExport());

    // The held lecture keeps its own edit revision while another lecture is shown and edited. Its
    // export clears only its own mark, and showing it again brings back that same cleared state.
    LectureLiveStates states;
    const QUuid lectureID = QUuid::createUuid();
    states.show(lectureID);
    states.hold(lectureID).setIsModifiedSinceExport(true);
    read = states.find(lectureID)->editRevision();
    states.show(QUuid::createUuid());
    states.shown().setIsModifiedSinceExport(true);
    states.find(lectureID)->markExported(read);
    EXPECT_FALSE(states.find(lectureID)->isModifiedSinceExport());
    EXPECT_TRUE(states.shown().isModifiedSinceExport()) << "the other lecture's edit is its own";
    states.show(lectureID);
    EXPECT_FALSE(states.shown().isModifiedSinceExport());
}
