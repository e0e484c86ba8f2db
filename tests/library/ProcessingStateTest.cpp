#include "library/ProcessingState.h"

#include <QSignalSpy>

#include "TestPrinters.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace vellumark;

namespace {

// Counts the change signals of every observable field.
class ChangeCounter
{
public:
    explicit ChangeCounter(ProcessingState& state)
    {
        const QMetaObject* meta = state.metaObject();
        for (int index = meta->methodOffset(); index < meta->methodCount(); ++index) {
            const QMetaMethod method = meta->method(index);
            if (method.methodType() == QMetaMethod::Signal)
                m_spies[method.name().toStdString()] = std::make_unique<QSignalSpy>(&state, method);
        }
    }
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
    std::map<std::string, std::unique_ptr<QSignalSpy>> m_spies;
};

CapturedScreenshot screenshot(const QUuid& id, double time)
{
    return CapturedScreenshot{id, QImage(), QImage(), time};
}

} // namespace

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

TEST(ProcessingState, MessagesAreAppendedInOrderWithDistinctIds)
{
    ProcessingState state;
    state.addMessage("same");
    state.addMessage("same");
    ASSERT_EQ(state.messages().size(), 2);
    EXPECT_NE(state.messages()[0].id, state.messages()[1].id);
    EXPECT_LE(state.messages()[0].timestamp, state.messages()[1].timestamp);
}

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
