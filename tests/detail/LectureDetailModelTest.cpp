// The detail view's work and rules without a window: a reprocess request
// waits for its own lecture's media load and playable copy only, the copy
// lands on its lecture, the stage list reads the lecture's own live state,
// the consolidation controls follow the lecture, the stored settings and the
// service, the panel's choices are stored, and the action row's looks follow
// the run's status.

#include "FakePipelineServices.h"

#include "consolidation/ConsolidationService.h"
#include "detail/LectureDetailDisplay.h"
#include "detail/LectureDetailModel.h"
#include "detail/PipelineController.h"
#include "library/Lecture.h"
#include "library/LectureLiveStates.h"
#include "library/ProcessingState.h"
#include "platform/settings/UserDefaults.h"

#include "TestPrinters.h"
#include "WaitUntil.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>

using namespace vellumark;
using namespace vellumark::test;
using Action = PipelinePresentation::Action;

// Each case builds its own services, pipeline and model, requests a reprocess, and when something
// should hold the request, checks that transcription has not started and the request is pending
// before ending that thing; at the end the run is aborted and awaited so that nothing is still
// running when the case's objects go away.
TEST(LectureDetailModel, AReprocessWaitsForItsOwnLecturesLoadAndCopyOnly)
{
    struct Case
    {
        const char* name;
        // Runs before the request; the lecture and another.
        std::function<void(LectureDetailModel&, Lecture&, Lecture&)> before;
        // Ends what the request waits for; nothing when it starts at once.
        std::function<void(LectureDetailModel&, Lecture&, FakePipelineServices&)> release;
    };
    // The first two cases start at once: nothing waits, or the load under way is another
    // lecture's.
    const Case cases[] = {
        {"nothing under way", [](LectureDetailModel&, Lecture&, Lecture&) {}, {}},
        {"another lecture's load", [](LectureDetailModel& m, Lecture&, Lecture& other) { m.startMediaLoad(other.id()); }, {}},
        {"its load", [](LectureDetailModel& m, Lecture& lecture, Lecture&) { m.startMediaLoad(lecture.id()); },
         [](LectureDetailModel& m, Lecture& lecture, FakePipelineServices&) { m.endMediaLoad(lecture.id()); }},
        {"its load, left for another lecture's",
         [](LectureDetailModel& m, Lecture& lecture, Lecture&) { m.startMediaLoad(lecture.id()); },
         [](LectureDetailModel& m, Lecture&, FakePipelineServices&) { m.startMediaLoad(QUuid::createUuid()); }},
        {"its playable copy",
         [](LectureDetailModel& m, Lecture& lecture, Lecture&) {
             // The copy's ensurePlayableFile call stays open on the playableCopy gate until the
             // release step succeeds it.
             m.makePlayableCopy(lecture, *lecture.localFilePath());
         },
         [](LectureDetailModel&, Lecture&, FakePipelineServices& services) {
             services.playableCopy.succeed(QStringLiteral("/media/talk_h264.mp4"));
         }},
    };
    for (const Case& c : cases) {
        FakePipelineServices services;
        PipelineController pipeline(services);
        LectureDetailModel model(pipeline, services);
        Lecture lecture(QStringLiteral("Talk"), QStringLiteral("/media/talk.webm"), std::nullopt);
        Lecture other(QStringLiteral("Other"), QStringLiteral("/media/other.mp4"), std::nullopt);
        // Consolidation is turned off for this lecture alone through its override.
        lecture.setConsolidationOverride(false);
        c.before(model, lecture, other);
        model.requestReprocess(lecture);
        if (c.release) {
            // Lets any start queued on the event loop run first, so a request that wrongly started
            // would already show a transcription call here.
            QCoreApplication::processEvents();
            EXPECT_FALSE(services.transcription.wasCalled()) << c.name;
            EXPECT_TRUE(model.isReprocessPending(lecture.id())) << c.name;
            c.release(model, lecture, services);
        }
        ASSERT_TRUE(waitUntil([&] { return services.transcription.wasCalled(); })) << c.name;
        EXPECT_TRUE(pipeline.isActive(lecture.id())) << c.name;
        EXPECT_FALSE(pipeline.isActive(other.id())) << c.name;
        EXPECT_FALSE(model.isReprocessPending(lecture.id())) << c.name;
        // Aborting stops the run's token, which fails the open gate with CancellationError.
        pipeline.abortProcessing(lecture);
        ASSERT_TRUE(waitUntil([&] { return !pipeline.isActive(lecture.id()); })) << c.name;
    }
}

TEST(LectureDetailModel, APlayableCopyLandsOnItsLectureOnceAndARequestOfADeletedLectureStartsNothing)
{
    FakePipelineServices services;
    PipelineController pipeline(services);
    LectureDetailModel model(pipeline, services);
    Lecture lecture(QStringLiteral("Talk"), QStringLiteral("/media/talk.webm"), std::nullopt);
    QList<QString> ended;
    QObject::connect(&model, &LectureDetailModel::playableCopyEnded,
                     [&](const QUuid&, const QString& path) { ended.append(path); });
    model.makePlayableCopy(lecture, QStringLiteral("/media/talk.webm"));
    // The second request for the same lecture joins the copy under way, so there is only one
    // ensurePlayableFile call.
    model.makePlayableCopy(lecture, QStringLiteral("/media/talk.webm"));
    EXPECT_TRUE(model.isMakingPlayableCopy(lecture.id()));
    EXPECT_EQ(services.calls.count(QStringLiteral("ensurePlayableFile")), 1) << "a copy under way is joined";
    services.playableCopy.succeed(QStringLiteral("/media/talk_h264.mp4"));
    ASSERT_TRUE(waitUntil([&] { return !ended.isEmpty(); }));
    EXPECT_EQ(ended, QList<QString>{QStringLiteral("/media/talk_h264.mp4")});
    // The copy's path replaces the lecture's file path, and the end signal comes once with that
    // path.
    EXPECT_EQ(lecture.localFilePath(), QStringLiteral("/media/talk_h264.mp4"));
    EXPECT_FALSE(model.isMakingPlayableCopy(lecture.id()));

    // On the heap so it can be deleted while its reprocess waits on the load; ending the load
    // afterwards must start nothing and must leave no pending request.
    auto* doomed = new Lecture(QStringLiteral("Doomed"), QStringLiteral("/media/doomed.mp4"), std::nullopt);
    model.startMediaLoad(doomed->id());
    model.requestReprocess(*doomed);
    const QUuid doomedID = doomed->id();
    delete doomed;
    model.endMediaLoad(doomedID);
    QCoreApplication::processEvents();
    EXPECT_FALSE(services.transcription.wasCalled());
    EXPECT_FALSE(model.isReprocessPending(doomedID));
}

TEST(LectureDetailModel, TheStageListReadsTheLecturesOwnLiveStateAndTheConsolidationsProgress)
{
    FakePipelineServices services;
    PipelineController pipeline(services);
    LectureDetailModel model(pipeline, services);
    ConsolidationService consolidation(ConsolidationService::Start::idle);
    model.setConsolidationService(&consolidation);
    Lecture running(QStringLiteral("Running"), QStringLiteral("/media/a.mp4"), std::nullopt);
    Lecture shown(QStringLiteral("Shown"), QStringLiteral("/media/b.mp4"), std::nullopt);
    running.setStatusRaw(QStringLiteral("generating_page"));
    // The running lecture gets a held state with its own progress, while a different lecture is
    // shown with progress 0.9, so reading the wrong state would give 0.9.
    ProcessingState& held = pipeline.states().hold(running.id());
    held.setScreenshotProgress(0.4);
    held.setExportStatus(QStringLiteral("Writing HTML…"));
    pipeline.states().show(shown.id());
    pipeline.states().shown().setScreenshotProgress(0.9);
    consolidation.setProgress(0.25);

    // The status comes from the lecture's raw "generating_page", the screenshot and export values
    // from its held state, and the consolidation progress from the service.
    const PipelinePresentation::StageInput input = model.stageInput(running);
    EXPECT_EQ(input.status, LectureStatus::generatingPage);
    EXPECT_EQ(input.screenshotProgress, 0.4) << "the run's own state, not the shown one";
    EXPECT_EQ(input.exportStatus, QStringLiteral("Writing HTML…"));
    EXPECT_EQ(input.consolidationProgress, 0.25);
    EXPECT_EQ(model.stageInput(shown).screenshotProgress, 0.9);
    Lecture idle(QStringLiteral("Idle"), std::nullopt, std::nullopt);
    // A lecture without a live state gives zero progress.
    EXPECT_EQ(model.stageInput(idle).screenshotProgress, 0) << "a lecture without a live state";
    // Ends the hold taken above.
    pipeline.states().release(running.id());
}

TEST(LectureDetailModel, TheConsolidationControlsFollowTheLectureTheSettingsAndTheServiceAndItsChoicesAreStored)
{
    using Control = PipelinePresentation::ProviderControl;
    FakePipelineServices services;
    PipelineController pipeline(services);
    LectureDetailModel model(pipeline, services);
    ConsolidationService consolidation(ConsolidationService::Start::idle);
    Lecture lecture(QStringLiteral("Talk"), QStringLiteral("/media/talk.mp4"), std::nullopt);
    // These settings live in the shared UserDefaults, so the test sets all four keys first and
    // removes them at the end.
    UserDefaults::standard()->setValue(QStringLiteral("consolidationEnabled"), false);
    UserDefaults::standard()->setValue(QStringLiteral("consolidationProvider"), QStringLiteral("claude"));
    UserDefaults::standard()->setValue(QStringLiteral("consolidationClaudeModel"), QStringLiteral("claude-haiku-4-5"));
    UserDefaults::standard()->setValue(QStringLiteral("consolidationOllamaModel"), QStringLiteral("mistral:7b"));

    // Without a service: no key, no listed model.
    EXPECT_EQ(model.consolidationControls(lecture).mode, ConsolidationMode::off) << "the global setting without an override";
    // Choosing a provider for the lecture sets its override to true; with no service there is no
    // API key, so the control asks for one.
    model.chooseConsolidationMode(lecture, ConsolidationMode::claude);
    EXPECT_EQ(lecture.consolidationOverride(), true);
    EXPECT_EQ(model.consolidationControls(lecture).control, Control::noKeyButton);

    model.setConsolidationService(&consolidation);
    consolidation.setHasClaudeAPIKey(true);
    LectureDetailModel::ConsolidationControls controls = model.consolidationControls(lecture);
    EXPECT_EQ(controls.mode, ConsolidationMode::claude);
    EXPECT_EQ(controls.control, Control::claudeMenu);
    // The menu label comes from the stored Claude model, here the Haiku ID set above.
    EXPECT_EQ(controls.menu.label, QStringLiteral("Claude Haiku 4.5 (Fast)"));
    model.chooseConsolidationModel(ConsolidationMode::claude, QStringLiteral("claude-sonnet-4-5"));
    EXPECT_EQ(UserDefaults::standard()->value(QStringLiteral("consolidationClaudeModel")).toString(),
              QStringLiteral("claude-sonnet-4-5"));
    EXPECT_EQ(model.consolidationControls(lecture).menu.label, QStringLiteral("Claude Sonnet 4.5 (Recommended)"));

    // Choosing Ollama also stores it as the provider; with no listed models the control shows
    // Ollama as unavailable.
    model.chooseConsolidationMode(lecture, ConsolidationMode::ollama);
    EXPECT_EQ(UserDefaults::standard()->value(QStringLiteral("consolidationProvider")).toString(), QStringLiteral("ollama"));
    EXPECT_EQ(model.consolidationControls(lecture).control, Control::ollamaUnavailableButton);
    consolidation.setAvailableOllamaModels({QStringLiteral("llama3:latest"), QStringLiteral("mistral:7b")});
    controls = model.consolidationControls(lecture);
    EXPECT_EQ(controls.control, Control::ollamaMenu);
    // Once the listed models include the stored one, the menu shows it.
    EXPECT_EQ(controls.menu.label, QStringLiteral("mistral:7b"));
    model.chooseConsolidationModel(ConsolidationMode::ollama, QStringLiteral("llama3:latest"));
    EXPECT_EQ(UserDefaults::standard()->value(QStringLiteral("consolidationOllamaModel")).toString(),
              QStringLiteral("llama3:latest"));
    EXPECT_EQ(UserDefaults::standard()->value(QStringLiteral("consolidationClaudeModel")).toString(),
              QStringLiteral("claude-sonnet-4-5")) << "the other provider's model stays";

    // Off only clears the lecture's override; the stored provider stays "ollama".
    model.chooseConsolidationMode(lecture, ConsolidationMode::off);
    EXPECT_EQ(lecture.consolidationOverride(), false);
    EXPECT_EQ(UserDefaults::standard()->value(QStringLiteral("consolidationProvider")).toString(), QStringLiteral("ollama"))
        << "off is the lecture's own";
    controls = model.consolidationControls(lecture);
    EXPECT_EQ(controls.mode, ConsolidationMode::off);
    EXPECT_EQ(controls.control, Control::none);
    for (const char* key : {"consolidationEnabled", "consolidationProvider", "consolidationClaudeModel",
                            "consolidationOllamaModel"})
        UserDefaults::standard()->remove(QString::fromLatin1(key));
}

TEST(LectureDetailDisplay, TheRowShowsARunningExportAnAbortAndAFailure)
{
    LectureDetailDisplay::RowValues complete;
    complete.input.status = LectureStatus::complete;
    // Returns a default Button when the action is not in the row, so a missing button fails on its
    // text and enabled checks.
    auto find = [](const QList<LectureDetailDisplay::Button>& buttons, Action action) {
        for (const LectureDetailDisplay::Button& button : buttons) {
            if (button.action == action)
                return button;
        }
        return LectureDetailDisplay::Button{};
    };

    LectureDetailDisplay::Button markdown = find(LectureDetailDisplay::buttons(complete), Action::exportMarkdown);
    EXPECT_EQ(markdown.text, QStringLiteral("Export Markdown"));
    EXPECT_TRUE(markdown.enabled);
    // While Markdown is exporting, its button reads "Exporting…" and is disabled, yet it stays in
    // its place in the row.
    complete.isExportingMarkdown = true;
    const QList<LectureDetailDisplay::Button> exporting = LectureDetailDisplay::buttons(complete);
    markdown = find(exporting, Action::exportMarkdown);
    EXPECT_EQ(markdown.text, QStringLiteral("Exporting…"));
    EXPECT_FALSE(markdown.enabled);
    EXPECT_EQ(LectureDetailDisplay::shape(exporting),
              (QList<Action>{Action::showInFinder, Action::exportMarkdown, Action::openInBrowser}))
        << "a running export keeps the row's shape";

    complete.errorText = QStringLiteral("No space left on device");
    // With a pipeline error, the badge shows the error text in red.
    complete.input.hasPipelineError = true;
    const LectureDetailDisplay::BadgeLook badge = LectureDetailDisplay::badge(complete);
    EXPECT_EQ(badge.badge, PipelinePresentation::Badge::error);
    EXPECT_EQ(badge.text, QStringLiteral("No space left on device"));
    EXPECT_EQ(badge.tone, LectureDetailDisplay::Tone::red);

    LectureDetailDisplay::RowValues running;
    running.input.status = LectureStatus::transcribing;
    LectureDetailDisplay::Button abort = find(LectureDetailDisplay::buttons(running), Action::abortProcessing);
    EXPECT_EQ(abort.text, QStringLiteral("Abort Processing"));
    EXPECT_TRUE(abort.enabled);
    // While an abort is under way, its button reads "Stopping…" and cannot be pressed again.
    running.isAborting = true;
    abort = find(LectureDetailDisplay::buttons(running), Action::abortProcessing);
    EXPECT_EQ(abort.text, QStringLiteral("Stopping…"));
    EXPECT_FALSE(abort.enabled);
}
