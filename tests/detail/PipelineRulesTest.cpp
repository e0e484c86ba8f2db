/*
 * Checks the pure rules behind the lecture pipeline view: which state each of the four stage rows
 * shows, which progress value and title feeds each row, what sits at a row's end, the status badge
 * and button set, the consolidation menus and provider control, the player's time texts and seek
 * candidates. It also checks how PipelineFailure turns a thrown error into a domain, code, kind
 * and description, including errors rethrown from a QtConcurrent worker, and which failures count
 * as a cancellation. Each test builds its inputs directly and compares them against table rows,
 * streaming the row's name or values into any failure message.
 */
#include "consolidation/ConsolidationError.h"
#include "detail/PipelineFailure.h"
#include "detail/PipelinePresentation.h"
#include "detail/PlayerTimeline.h"
#include "platform/errors/ServiceError.h"
#include "screenshots/ScreenshotCaptureError.h"

#include "TestPrinters.h"

#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <stdexcept>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace vellumark;

namespace {

using S = PipelineStageState;
using Action = PipelinePresentation::Action;
using Badge = PipelinePresentation::Badge;

// A failure of another service, as the error family throws it.
class FakeServiceError : public ServiceError
{
public:
    // Stores the domain, code and text exactly as given, so PipelineFailure::from sees the values
    // each case chose; the text also goes to setEnglishText.
    FakeServiceError(QString domain, int code, QString text)
        : m_domain(std::move(domain))
        , m_code(code)
        , m_text(std::move(text))
    {
        setEnglishText(m_text);
    }
    QString domain() const override { return m_domain; }
    int code() const override { return m_code; }
    QString localizedDescription() const override { return m_text; }

private:
    QString m_domain;
    int m_code;
    QString m_text;
};

// Builds the expected failure the same way the code under test does, by wrapping a copy of the
// error in an exception_ptr and converting it, so that each case compares like with like.
template<typename E>
PipelineFailure failureOf(const E& error)
{
    return PipelineFailure::from(std::make_exception_ptr(error));
}

} // namespace

TEST(PipelineStagesTest, StageStatesFollowTheStatusAndTheCaptureFlag)
{
    struct Case
    {
        LectureStatus status;
        bool capturing;
        S stages[4];
    };
    // The progress test below uses stages 1 to 4 for transcription, screenshots, consolidation and
    // export. Stages before the one the status names are done, that stage is active, and later
    // stages are pending; the capture flag keeps stage 2 active while transcribing or
    // consolidating. In the failed row only stage 1 is failed, and pending and missing leave all
    // four stages pending.
    const Case cases[] = {
        {LectureStatus::pending, true, {S::pending, S::pending, S::pending, S::pending}},
        {LectureStatus::missing, false, {S::pending, S::pending, S::pending, S::pending}},
        {LectureStatus::transcribing, true, {S::active, S::active, S::pending, S::pending}},
        {LectureStatus::transcribing, false, {S::active, S::pending, S::pending, S::pending}},
        {LectureStatus::capturingScreenshots, false, {S::done, S::active, S::pending, S::pending}},
        {LectureStatus::consolidating, true, {S::done, S::active, S::active, S::pending}},
        {LectureStatus::consolidating, false, {S::done, S::done, S::active, S::pending}},
        {LectureStatus::generatingPage, false, {S::done, S::done, S::done, S::active}},
        {LectureStatus::complete, false, {S::done, S::done, S::done, S::done}},
        {LectureStatus::failed, true, {S::failed, S::pending, S::pending, S::pending}},
    };
    for (const Case& c : cases) {
        // Stages are numbered from 1, so the expected array is read at stage - 1.
        for (int stage = 1; stage <= 4; ++stage) {
            EXPECT_EQ(PipelinePresentation::stageState(stage, c.status, c.capturing), c.stages[stage - 1])
                << LectureStatusText::rawValue(c.status).toStdString() << " capturing " << c.capturing
                << " stage " << stage;
        }
    }
}

TEST(PipelineStagesTest, ProgressSourcesTitlesAndBars)
{
    // One input is reused across all the blocks; each block changes only the fields it tests, so
    // earlier values carry over into later checks.
    PipelinePresentation::StageInput input;
    input.transcriptionProgress = 0.25;
    input.screenshotProgress = 0.5;
    input.consolidationProgress = 0;
    input.exportStatus = QStringLiteral("Writing images…");

    input.status = LectureStatus::transcribing;
    input.isParallelCapturing = false;
    // While transcribing, stage 1 shows 0.25, and stage 2 shows the screenshot progress of 0.5
    // only after parallel capture is switched on.
    EXPECT_EQ(PipelinePresentation::stageProgress(1, input), 0.25);
    EXPECT_EQ(PipelinePresentation::stageProgress(2, input), std::nullopt);
    input.isParallelCapturing = true;
    EXPECT_EQ(PipelinePresentation::stageProgress(2, input), 0.5);

    input.status = LectureStatus::consolidating;
    // Once the lecture is consolidating, stage 1 is done and no longer reports its progress.
    EXPECT_EQ(PipelinePresentation::stageProgress(1, input), std::nullopt);
    EXPECT_EQ(PipelinePresentation::stageProgress(3, input), std::nullopt) << "no bar until the service reports";
    input.consolidationProgress = 0.1;
    // A value of 0.1 counts as a report from the service, while the 0 set above does not.
    EXPECT_EQ(PipelinePresentation::stageProgress(3, input), 0.1);

    input.status = LectureStatus::generatingPage;
    input.isParallelCapturing = false;
    EXPECT_EQ(PipelinePresentation::stageProgress(4, input), 0.5) << "the export drives the screenshot progress";
    // During export, the title is the export status text while that text is non-empty, and
    // otherwise the key detail.pipeline.export. On a complete lecture the key shows even though a
    // status text is set, and stage 4 reports no progress.
    EXPECT_EQ(PipelinePresentation::stageTitle(4, input), QStringLiteral("Writing images…"));
    input.exportStatus.clear();
    EXPECT_EQ(PipelinePresentation::stageTitle(4, input), QStringLiteral("detail.pipeline.export"));
    input.status = LectureStatus::complete;
    input.exportStatus = QStringLiteral("Done");
    EXPECT_EQ(PipelinePresentation::stageTitle(4, input), QStringLiteral("detail.pipeline.export"));
    EXPECT_EQ(PipelinePresentation::stageProgress(4, input), std::nullopt);

    // A bar shows only for a value strictly between 0 and 1: a missing value, 0.0 and 1.0 all hide
    // it, while 0.5 shows it.
    EXPECT_FALSE(PipelinePresentation::showsProgressBar(std::nullopt));
    EXPECT_FALSE(PipelinePresentation::showsProgressBar(0.0));
    EXPECT_FALSE(PipelinePresentation::showsProgressBar(1.0));
    EXPECT_TRUE(PipelinePresentation::showsProgressBar(0.5));
}

TEST(PipelineStagesTest, TrailingItemOfARow)
{
    using T = PipelinePresentation::TrailingItem;
    struct Case
    {
        S state;
        std::optional<double> progress;
        bool accessory;
        T expected;
    };
    // With no progress, a pending row shows its accessory if it has one and otherwise nothing,
    // while an active row shows a spinner. With a progress of 0.4, an active row shows its
    // accessory or nothing. Both rows with a progress of 1.0 or 1.5, where no bar would show, give
    // the spinner. A failed row shows nothing.
    const Case cases[] = {
        {S::pending, std::nullopt, false, T::nothing},
        {S::pending, std::nullopt, true, T::accessory},
        {S::active, std::nullopt, true, T::spinner}, // hides the consolidation controls until progress comes
        {S::active, 0.4, true, T::accessory},
        {S::active, 0.4, false, T::nothing},
        {S::done, 1.0, true, T::spinner},
        {S::pending, 1.5, false, T::spinner},
        {S::failed, std::nullopt, false, T::nothing},
    };
    for (const Case& c : cases) {
        // The state is printed as its integer and a missing progress as -1, so a failing row can
        // be identified.
        EXPECT_EQ(PipelinePresentation::trailingItem(c.state, c.progress, c.accessory), c.expected)
            << int(c.state) << " " << c.progress.value_or(-1) << " " << c.accessory;
    }
}

TEST(PipelineActionRowTest, BadgesAndButtonSets)
{
    using Input = PipelinePresentation::ActionInput;
    struct Case
    {
        const char* name;
        Input input;
        Badge badge;
        QList<Action> buttons;
    };
    // The three links that every complete row below ends with, in this order.
    const QList<Action> finderMarkdownBrowser{Action::showInFinder, Action::exportMarkdown, Action::openInBrowser};
    // Both helpers start from a default input, set the status, and then let the case's lambda flip
    // flags, so each row states only what differs from the default.
    auto complete = [](auto change) {
        Input input;
        input.status = LectureStatus::complete;
        change(input);
        return input;
    };
    auto with = [](LectureStatus status, auto change) {
        Input input;
        input.status = status;
        change(input);
        return input;
    };
    // A pipeline error makes the badge error, even on a complete lecture or over a warning. A
    // modified lecture beats a model difference for the badge, but both add their buttons,
    // reexport before retranscribe, ahead of the links. With consolidation runnable and the Option
    // key held, runConsolidation and reprocess lead the list. Pending, missing and failed rows
    // offer beginProcessing alone, and processing rows offer abortProcessing alone, even when
    // modified.
    const Case cases[] = {
        {"complete, nothing else", complete([](Input&) {}), Badge::completed, finderMarkdownBrowser},
        {"complete, modified and another model", complete([](Input& i) {
             i.isModifiedSinceExport = true;
             i.isModelDifferent = true;
         }),
         Badge::modified,
         {Action::reexport, Action::retranscribe, Action::showInFinder, Action::exportMarkdown, Action::openInBrowser}},
        {"complete, another model", complete([](Input& i) { i.isModelDifferent = true; }),
         Badge::completedModelDifferent,
         {Action::retranscribe, Action::showInFinder, Action::exportMarkdown, Action::openInBrowser}},
        {"complete with an error text", complete([](Input& i) { i.hasPipelineError = true; }), Badge::error,
         finderMarkdownBrowser},
        {"complete, consolidation and Option key", complete([](Input& i) {
             i.canRunConsolidation = true;
             i.optionKeyHeld = true;
         }),
         Badge::completed,
         {Action::runConsolidation, Action::reprocess, Action::showInFinder, Action::exportMarkdown,
          Action::openInBrowser}},
        {"warning under an error", complete([](Input& i) {
             i.hasConsolidationWarning = true;
             i.hasPipelineError = true;
         }),
         Badge::error, finderMarkdownBrowser},
        {"warning", with(LectureStatus::pending, [](Input& i) { i.hasConsolidationWarning = true; }), Badge::warning,
         {Action::beginProcessing}},
        {"failed with error", with(LectureStatus::failed, [](Input& i) { i.hasPipelineError = true; }), Badge::error,
         {Action::beginProcessing}},
        {"pending, Option key", with(LectureStatus::pending, [](Input& i) { i.optionKeyHeld = true; }), Badge::none,
         {Action::beginProcessing}},
        {"missing", with(LectureStatus::missing, [](Input&) {}), Badge::none, {Action::beginProcessing}},
        {"transcribing", with(LectureStatus::transcribing, [](Input&) {}), Badge::processing,
         {Action::abortProcessing}},
        {"generating page, modified", with(LectureStatus::generatingPage, [](Input& i) {
             i.isModifiedSinceExport = true;
         }),
         Badge::processing, {Action::abortProcessing}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PipelinePresentation::statusBadge(c.input), c.badge) << c.name;
        EXPECT_EQ(PipelinePresentation::actionButtons(c.input), c.buttons) << c.name;
    }
}

TEST(PipelineActionRowTest, ModelDifferenceNeedsBothModelsOnACompleteLecture)
{
    const QString small = QStringLiteral("openai_whisper-small");
    const QString medium = QStringLiteral("openai_whisper-medium");
    // A difference needs a complete status and both ids present and unequal; a missing id on
    // either side, equal ids, or a failed lecture all give false.
    EXPECT_TRUE(PipelinePresentation::isModelDifferent(LectureStatus::complete, small, medium));
    EXPECT_FALSE(PipelinePresentation::isModelDifferent(LectureStatus::complete, small, std::nullopt));
    EXPECT_FALSE(PipelinePresentation::isModelDifferent(LectureStatus::complete, std::nullopt, medium));
    EXPECT_FALSE(PipelinePresentation::isModelDifferent(LectureStatus::complete, small, small));
    EXPECT_FALSE(PipelinePresentation::isModelDifferent(LectureStatus::failed, small, medium));
}

TEST(PipelineActionRowTest, CanRunConsolidation)
{
    using Input = PipelinePresentation::ConsolidationInput;
    // Baseline case: a complete lecture with a transcript and a fixed model choice for each
    // provider; each case then varies one field.
    auto make = [](ConsolidationMode mode, std::optional<QString> tag) {
        Input input;
        input.status = LectureStatus::complete;
        input.mode = mode;
        input.transcriptExists = true;
        input.consolidatedWithModelID = std::move(tag);
        input.claudeModel = QStringLiteral("claude-sonnet-4-5");
        input.ollamaModel = QStringLiteral("llama3");
        return input;
    };
    struct Case
    {
        const char* name;
        Input input;
        bool expected;
    };
    Input pendingLecture = make(ConsolidationMode::claude, std::nullopt);
    pendingLecture.status = LectureStatus::pending;
    Input withoutTranscript = make(ConsolidationMode::claude, std::nullopt);
    withoutTranscript.transcriptExists = false;
    Input otherClaudeModel = make(ConsolidationMode::claude, QStringLiteral("claude/claude-sonnet-4-5"));
    otherClaudeModel.claudeModel = QStringLiteral("claude-opus-4-1");
    // A run is offered when no tag is recorded or when the recorded tag differs from the current
    // provider's prefix, a slash and its chosen model, so switching the mode turns a matching tag
    // into a mismatch. Off mode, a status other than complete, or a missing transcript give false
    // even with no recorded tag, which otherwise allows a run.
    const Case cases[] = {
        {"notes made with the current choice", make(ConsolidationMode::claude, QStringLiteral("claude/claude-sonnet-4-5")),
         false},
        {"another Claude model chosen", otherClaudeModel, true},
        {"no recorded model", make(ConsolidationMode::claude, std::nullopt), true},
        {"provider switched to Ollama", make(ConsolidationMode::ollama, QStringLiteral("claude/claude-sonnet-4-5")),
         true},
        {"same Ollama model", make(ConsolidationMode::ollama, QStringLiteral("ollama/llama3")), false},
        {"consolidation off", make(ConsolidationMode::off, std::nullopt), false},
        {"not complete", pendingLecture, false},
        {"no transcript", withoutTranscript, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PipelinePresentation::canRunConsolidation(c.input), c.expected) << c.name;
}

TEST(PipelineActionRowTest, EffectiveConsolidationModeAndModelTag)
{
    using M = ConsolidationMode;
    using P = ConsolidationProvider;
    // An unset override keeps the global mode; true switches to the current provider's mode even
    // when the global mode is off; false forces off even over a global provider mode.
    EXPECT_EQ(PipelinePresentation::effectiveConsolidationMode(std::nullopt, M::off, P::ollama), M::off);
    EXPECT_EQ(PipelinePresentation::effectiveConsolidationMode(std::nullopt, M::ollama, P::ollama), M::ollama);
    EXPECT_EQ(PipelinePresentation::effectiveConsolidationMode(true, M::off, P::ollama), M::ollama);
    EXPECT_EQ(PipelinePresentation::effectiveConsolidationMode(true, M::off, P::claude), M::claude);
    EXPECT_EQ(PipelinePresentation::effectiveConsolidationMode(false, M::claude, P::claude), M::off);
    // The tag uses only the model of the given provider and ignores the other one; an empty model
    // leaves just the prefix and the slash.
    EXPECT_EQ(PipelinePresentation::consolidationModelTag(P::claude, QStringLiteral("c"), QStringLiteral("o")),
              QStringLiteral("claude/c"));
    EXPECT_EQ(PipelinePresentation::consolidationModelTag(P::ollama, QStringLiteral("c"), QString()),
              QStringLiteral("ollama/"));
}

TEST(PipelineMenusTest, SpeechModelMenuChecksTheLecturesModelElseTheSettingsOne)
{
    using Entry = PipelinePresentation::MenuEntry;
    const QList<Entry> downloaded{{QStringLiteral("openai_whisper-base"), QStringLiteral("Base")},
                                  {QStringLiteral("openai_whisper-small"), QStringLiteral("Small")}};
    // Collects the ids of the entries marked chosen, with the settings model fixed at the base
    // entry, so each call shows which single id, if any, gets the check.
    auto chosen = [&](const std::optional<QString>& desired) {
        QStringList ids;
        for (const Entry& entry : PipelinePresentation::speechModelMenu(downloaded, desired,
                                                                        QStringLiteral("openai_whisper-base"),
                                                                        QStringLiteral("label"))
                                      .entries) {
            if (entry.isChosen)
                ids.append(entry.id);
        }
        return ids;
    };
    // Without a lecture choice the settings model is checked, and a lecture choice wins over it; a
    // choice missing from the downloaded entries checks nothing and does not fall back to the
    // settings model.
    EXPECT_EQ(chosen(std::nullopt), QStringList{QStringLiteral("openai_whisper-base")});
    EXPECT_EQ(chosen(QStringLiteral("openai_whisper-small")), QStringList{QStringLiteral("openai_whisper-small")});
    EXPECT_EQ(chosen(QStringLiteral("openai_whisper-large-v3")), QStringList{})
        << "a model outside the catalogue checks no entry";
}

TEST(PipelineMenusTest, ProviderControlFollowsModeKeyAndListing)
{
    using C = PipelinePresentation::ProviderControl;
    const QStringList none;
    const QStringList some{QStringLiteral("llama3:latest")};
    struct Case
    {
        ConsolidationMode mode;
        bool hasKey;
        bool fetching;
        QStringList ollama;
        C expected;
    };
    // Off shows no control. For claude, the key alone decides between the no-key button and the
    // menu, across both fetching values. For ollama, fetching shows the spinner even when models
    // are listed; after that, an empty listing gives the unavailable button and a non-empty one
    // the menu, whether or not a key is set.
    const Case cases[] = {
        {ConsolidationMode::off, false, true, none, C::none},
        {ConsolidationMode::claude, false, false, some, C::noKeyButton},
        {ConsolidationMode::claude, true, true, none, C::claudeMenu},
        {ConsolidationMode::ollama, false, true, some, C::ollamaSpinner},
        {ConsolidationMode::ollama, true, false, none, C::ollamaUnavailableButton},
        {ConsolidationMode::ollama, false, false, some, C::ollamaMenu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PipelinePresentation::providerControl(c.mode, c.hasKey, c.fetching, c.ollama), c.expected)
            << int(c.mode) << " key " << c.hasKey << " fetching " << c.fetching << " models " << c.ollama.size();
    }
}

TEST(PipelineMenusTest, ClaudeMenuFallsBackToTheBuiltInModelsAndLabelsAnUnknownChoiceWithItsId)
{
    const PipelinePresentation::ModelMenu builtIn =
        PipelinePresentation::claudeModelMenu({}, QStringLiteral("claude-sonnet-4-5"));
    // An empty listing falls back to the six built-in entries, the stored choice here matches the
    // first one, and the label is that entry's display name.
    ASSERT_EQ(builtIn.entries.size(), 6);
    EXPECT_EQ(builtIn.label, QStringLiteral("Claude Sonnet 4.5 (Recommended)"));
    EXPECT_TRUE(builtIn.entries.first().isChosen);
    EXPECT_EQ(builtIn.entries.last().id, QStringLiteral("claude-3-opus-20240229"));

    // A non-empty listing replaces the built-in entries entirely, so a stored id missing from it
    // labels the menu with the raw id and checks no entry.
    const QList<ClaudeModel> listed{{QStringLiteral("claude-opus-5"), QStringLiteral("Claude Opus 5")}};
    const PipelinePresentation::ModelMenu unknown =
        PipelinePresentation::claudeModelMenu(listed, QStringLiteral("claude-sonnet-4-5"));
    EXPECT_EQ(unknown.label, QStringLiteral("claude-sonnet-4-5")) << "the listing replaces the built-in names";
    ASSERT_EQ(unknown.entries.size(), 1);
    EXPECT_FALSE(unknown.entries.first().isChosen);
}

TEST(PipelineMenusTest, OllamaMenuLabelsAnEmptyChoiceSelectModel)
{
    const QStringList listed{QStringLiteral("llama3:latest"), QStringLiteral("mistral:7b")};
    // An empty choice labels the menu Select model and checks nothing.
    const PipelinePresentation::ModelMenu empty = PipelinePresentation::ollamaModelMenu(listed, QString());
    EXPECT_EQ(empty.label, QStringLiteral("Select model"));
    EXPECT_TRUE(std::none_of(empty.entries.cbegin(), empty.entries.cend(), [](const auto& entry) { return entry.isChosen; }));

    const PipelinePresentation::ModelMenu stale = PipelinePresentation::ollamaModelMenu(listed, QStringLiteral("phi3"));
    EXPECT_EQ(stale.label, QStringLiteral("phi3")) << "a stored name the service no longer lists still shows";
    EXPECT_TRUE(std::none_of(stale.entries.cbegin(), stale.entries.cend(), [](const auto& entry) { return entry.isChosen; }));

    const PipelinePresentation::ModelMenu chosen = PipelinePresentation::ollamaModelMenu(listed, QStringLiteral("mistral:7b"));
    // For these entries the name serves as both the id and the label, and only the entry equal to
    // the stored name is chosen.
    EXPECT_EQ(chosen.entries.at(1), (PipelinePresentation::MenuEntry{QStringLiteral("mistral:7b"), QStringLiteral("mistral:7b"), true}));
}

TEST(PlayerTimelineTest, TimeTexts)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Zero, negative values, NaN and infinity give a dash. Seconds are truncated rather than
    // rounded, so 59.99 gives 0:59 and 3599.5 gives 59:59. From 3600 on, the hours lead and the
    // minutes and seconds are padded to two digits: 3723 gives 1:02:03.
    const std::pair<double, const char*> cases[] = {
        {0, "—"}, {-1, "—"}, {nan, "—"}, {infinity, "—"}, {0.4, "0:00"}, {59.99, "0:59"}, {65.4, "1:05"},
        {3599.5, "59:59"}, {3600, "1:00:00"}, {3723, "1:02:03"}, {36000, "10:00:00"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(PlayerTimeline::formatPlayerTime(seconds), QString::fromUtf8(text)) << seconds;
}

TEST(PlayerTimelineTest, SeekToClearCandidatesStopAtTheEndsAndAfterTwentySeconds)
{
    // Candidates step 0.5 s from the current time in the given direction: backward from 1.2 they
    // are 0.7 and 0.2, and the next step, -0.3, lies before the start, so the list ends there.
    const QList<double> backwardNearStart = PlayerTimeline::seekToClearCandidates(1.2, -1, 100);
    ASSERT_EQ(backwardNearStart.size(), 2) << "stops at -0.3 s";
    EXPECT_NEAR(backwardNearStart[0], 0.7, 1e-9);
    EXPECT_NEAR(backwardNearStart[1], 0.2, 1e-9);
    // Forward from 99.2, the step after 99.7 would be 100.2, which passes the duration of 100, so
    // 99.7 is the only candidate.
    const QList<double> forwardNearEnd = PlayerTimeline::seekToClearCandidates(99.2, +1, 100);
    ASSERT_EQ(forwardNearEnd.size(), 1) << "stops at 100.2 s";
    EXPECT_NEAR(forwardNearEnd[0], 99.7, 1e-9);
    // Backward from 0.5, the first step lands exactly on 0, which is excluded, so the list is
    // empty.
    EXPECT_EQ(PlayerTimeline::seekToClearCandidates(0.5, -1, 100), QList<double>{}) << "time 0 is never tested";

    // With room on both sides the list stops after 20 s of steps: 40 candidates of 0.5 s, running
    // from 10.5 to 30.0 forward, and ending at 80.0 backward from 100.
    const QList<double> forward = PlayerTimeline::seekToClearCandidates(10, +1, 1000);
    ASSERT_EQ(forward.size(), 40);
    EXPECT_DOUBLE_EQ(forward.first(), 10.5);
    EXPECT_DOUBLE_EQ(forward.last(), 30.0);
    const QList<double> backward = PlayerTimeline::seekToClearCandidates(100, -1, 1000);
    ASSERT_EQ(backward.size(), 40);
    EXPECT_DOUBLE_EQ(backward.last(), 80.0);
}

TEST(PipelineFailureTest, AnErrorThrownOnAWorkerIsToldAsItselfNotAsItsWrapper)
{
    // An error thrown in a QtConcurrent task reaches the awaiting run
    // wrapped in QUnhandledException, as a save of the screenshots fails.
    const auto thrownOnAWorker = [](std::function<void()> work) {
        QFuture<void> running = QtConcurrent::run(std::move(work));
        try {
            // waitForFinished rethrows the task's exception on this thread, where the catch hands
            // it to PipelineFailure::from as the awaiting run would.
            running.waitForFinished();
        } catch (...) {
            return PipelineFailure::from(std::current_exception());
        }
        // Reached only if the task returned normally; the empty failure it returns then also fails
        // the comparisons below.
        ADD_FAILURE() << "nothing was thrown";
        return PipelineFailure{};
    };
    struct Case
    {
        const char* name;
        std::function<void()> work;
        PipelineFailure expected;
    };
    const ScreenshotCaptureError full = ScreenshotCaptureError::writeFailure(ENOSPC, QStringLiteral("/data/shots"));
    const FakeServiceError refused(PipelineFailure::networkDomain(), PipelineFailure::networkReplyAbortedCode,
                                   QStringLiteral("aborted"));
    // Each expected value comes from converting the same error directly, so the worker path must
    // give the same description, domain, code and kind as a throw that was never wrapped.
    const Case cases[] = {
        {"a full disk while the screenshots are written", [full] { throw full; }, failureOf(full)},
        {"a stopped capture", [] { throw ScreenshotCaptureError::cancelled(); },
         failureOf(ScreenshotCaptureError::cancelled())},
        {"a service's error", [refused] { throw refused; }, failureOf(refused)},
        {"a plain exception", [] { throw std::runtime_error("disk gone"); }, failureOf(std::runtime_error("disk gone"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PipelineFailure failure = thrownOnAWorker(c.work);
        EXPECT_EQ(failure.localizedDescription, c.expected.localizedDescription);
        // Rules out a description that is just the generic std::exception text.
        EXPECT_NE(failure.localizedDescription, QStringLiteral("std::exception"));
        EXPECT_EQ(failure.domain, c.expected.domain);
        EXPECT_EQ(failure.code, c.expected.code);
        EXPECT_EQ(failure.kind, c.expected.kind);
    }
    // A cancelled capture rethrown from a worker still counts as a cancellation when a stop was
    // requested.
    EXPECT_TRUE(PipelineFailure::isCancellation(thrownOnAWorker([] { throw ScreenshotCaptureError::cancelled(); }), true));
}

TEST(PipelineFailureTest, OnlyAStopWeAskedForIsACancellation)
{
    struct Case
    {
        const char* name;
        PipelineFailure failure;
        bool stopRequested;
        bool expected;
    };
    const QString network = PipelineFailure::networkDomain();
    // A cancellation needs a stop that the run requested and a failure of a known kind: a
    // CancellationError, a network-domain error with the reply-aborted code, or a transportFailed
    // ConsolidationError carrying that code. Words in the text never count, whatever their
    // spelling or language, and neither does a refused connection or a plain exception.
    const Case cases[] = {
        {"cancelled service on a stopped run", failureOf(CancellationError()), true, true},
        {"cancelled service without a stop", failureOf(CancellationError()), false, false},
        {"network reply we aborted (the old -999)",
         failureOf(FakeServiceError(network, PipelineFailure::networkReplyAbortedCode, QStringLiteral("aborted"))),
         true, true},
        {"network reply aborted without our stop",
         failureOf(FakeServiceError(network, PipelineFailure::networkReplyAbortedCode, QStringLiteral("aborted"))),
         false, false},
        {"a text that says cancelled", failureOf(FakeServiceError(QStringLiteral("ExportManager"), 3,
                                                                  QStringLiteral("Operation cancelled"))),
         true, false},
        {"capital-C Canceled in the text",
         failureOf(FakeServiceError(QStringLiteral("ScreenshotCapture"), 2, QStringLiteral("Canceled by peer"))), true,
         false},
        {"another language's word", failureOf(FakeServiceError(QStringLiteral("X"), 1, QStringLiteral("Abgebrochen"))),
         true, false},
        {"a refused connection", failureOf(FakeServiceError(network, PipelineFailure::connectionRefusedCode,
                                                            QStringLiteral("Connection refused"))),
         true, false},
        {"a plain exception", failureOf(std::runtime_error("cancelled")), true, false},
        {"notes stream we aborted",
         failureOf(ConsolidationError(ConsolidationError::Kind::transportFailed, QStringLiteral("Operation canceled"),
                                      PipelineFailure::networkReplyAbortedCode)),
         true, true},
        {"notes service refused the connection",
         failureOf(ConsolidationError(ConsolidationError::Kind::transportFailed, QStringLiteral("Connection refused"),
                                      PipelineFailure::connectionRefusedCode)),
         true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PipelineFailure::isCancellation(c.failure, c.stopRequested), c.expected) << c.name;

    // A service error keeps its own domain, code and text through the conversion.
    const PipelineFailure refused =
        failureOf(FakeServiceError(QStringLiteral("Consolidation"), 61, QStringLiteral("Connection refused")));
    EXPECT_EQ(refused.code, 61);
    EXPECT_EQ(refused.domain, QStringLiteral("Consolidation"));
    EXPECT_EQ(refused.localizedDescription, QStringLiteral("Connection refused"));
    // Unlike the service error above, whose code is kept as given, this ConsolidationError's code
    // is compared against the constant that PipelineFailure names.
    const PipelineFailure ollamaDown = failureOf(
        ConsolidationError(ConsolidationError::Kind::transportFailed, QStringLiteral("Connection refused"), 61));
    EXPECT_EQ(ollamaDown.code, PipelineFailure::connectionRefusedCode) << "the code the warning tests for";
}
