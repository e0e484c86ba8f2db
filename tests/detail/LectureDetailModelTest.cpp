// The detail view's work and rules without a window: a reprocess request
// waits for its own lecture's media load and playable copy only, the copy
// lands on its lecture, and the action row's looks follow the run's status.

#include "FakePipelineServices.h"

#include "detail/LectureDetailDisplay.h"
#include "detail/LectureDetailModel.h"
#include "detail/PipelineController.h"
#include "library/Lecture.h"

#include "TestPrinters.h"
#include "WaitUntil.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>

using namespace vellumark;
using namespace vellumark::test;
using Action = PipelinePresentation::Action;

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
        lecture.setConsolidationOverride(false);
        c.before(model, lecture, other);
        model.requestReprocess(lecture, std::nullopt);
        if (c.release) {
            QCoreApplication::processEvents();
            EXPECT_FALSE(services.transcription.wasCalled()) << c.name;
            EXPECT_TRUE(model.isReprocessPending(lecture.id())) << c.name;
            c.release(model, lecture, services);
        }
        ASSERT_TRUE(waitUntil([&] { return services.transcription.wasCalled(); })) << c.name;
        EXPECT_TRUE(pipeline.isActive(lecture.id())) << c.name;
        EXPECT_FALSE(pipeline.isActive(other.id())) << c.name;
        EXPECT_FALSE(model.isReprocessPending(lecture.id())) << c.name;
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
    model.makePlayableCopy(lecture, QStringLiteral("/media/talk.webm"));
    EXPECT_TRUE(model.isMakingPlayableCopy(lecture.id()));
    EXPECT_EQ(services.calls.count(QStringLiteral("ensurePlayableFile")), 1) << "a copy under way is joined";
    services.playableCopy.succeed(QStringLiteral("/media/talk_h264.mp4"));
    ASSERT_TRUE(waitUntil([&] { return !ended.isEmpty(); }));
    EXPECT_EQ(ended, QList<QString>{QStringLiteral("/media/talk_h264.mp4")});
    EXPECT_EQ(lecture.localFilePath(), QStringLiteral("/media/talk_h264.mp4"));
    EXPECT_FALSE(model.isMakingPlayableCopy(lecture.id()));

    auto* doomed = new Lecture(QStringLiteral("Doomed"), QStringLiteral("/media/doomed.mp4"), std::nullopt);
    model.startMediaLoad(doomed->id());
    model.requestReprocess(*doomed, std::nullopt);
    const QUuid doomedID = doomed->id();
    delete doomed;
    model.endMediaLoad(doomedID);
    QCoreApplication::processEvents();
    EXPECT_FALSE(services.transcription.wasCalled());
    EXPECT_FALSE(model.isReprocessPending(doomedID));
}

TEST(LectureDetailDisplay, TheRowShowsARunningExportAnAbortAndAFailure)
{
    LectureDetailDisplay::RowValues complete;
    complete.input.status = LectureStatus::complete;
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
    complete.isExportingMarkdown = true;
    const QList<LectureDetailDisplay::Button> exporting = LectureDetailDisplay::buttons(complete);
    markdown = find(exporting, Action::exportMarkdown);
    EXPECT_EQ(markdown.text, QStringLiteral("Exporting…"));
    EXPECT_FALSE(markdown.enabled);
    EXPECT_EQ(LectureDetailDisplay::shape(exporting),
              (QList<Action>{Action::showInFinder, Action::exportMarkdown, Action::openInBrowser}))
        << "a running export keeps the row's shape";

    complete.errorText = QStringLiteral("Markdown export failed: No space left");
    complete.input.hasPipelineError = true;
    const LectureDetailDisplay::BadgeLook badge = LectureDetailDisplay::badge(complete);
    EXPECT_EQ(badge.badge, PipelinePresentation::Badge::error);
    EXPECT_EQ(badge.text, QStringLiteral("Markdown export failed: No space left"));
    EXPECT_EQ(badge.tone, LectureDetailDisplay::Tone::red);

    LectureDetailDisplay::RowValues running;
    running.input.status = LectureStatus::transcribing;
    LectureDetailDisplay::Button abort = find(LectureDetailDisplay::buttons(running), Action::abortProcessing);
    EXPECT_EQ(abort.text, QStringLiteral("Abort Processing"));
    EXPECT_TRUE(abort.enabled);
    running.isAborting = true;
    abort = find(LectureDetailDisplay::buttons(running), Action::abortProcessing);
    EXPECT_EQ(abort.text, QStringLiteral("Stopping…"));
    EXPECT_FALSE(abort.enabled);
}
