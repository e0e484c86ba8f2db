// The detail view's widget: its buttons start the controller's actions, the
// Alt key adds the reprocess button, the consolidation choice writes the
// lecture and asks before dropping notes, and a missing file offers the
// download again.

#include "FakePipelineServices.h"

#include "detail/LectureDetailView.h"
#include "detail/PipelineController.h"
#include "detail/PipelineRun.h"
#include "library/Lecture.h"
#include "library/ProcessingState.h"
#include "platform/settings/UserDefaults.h"
#include "platform/ui/AlertPresenter.h"

#include "TestPrinters.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace vellumark;
using namespace vellumark::test;
using Action = PipelinePresentation::Action;

namespace {

class RecordingAlerts : public ui::AlertPresenter
{
public:
    void present(QWidget*, const ui::Alert& alert, Choice onChoice) override
    {
        alerts.append(alert);
        choice = std::move(onChoice);
    }
    QList<ui::Alert> alerts;
    Choice choice;
};

bool waitUntil(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(30000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class LectureDetailViewTest : public ::testing::Test
{
protected:
    LectureDetailViewTest()
        : lecture(QStringLiteral("Optics"), QStringLiteral("/nonexistent/optics.mp4"),
                  QStringLiteral("https://example.org/watch?v=1"))
        , pipeline(services)
        , view(pipeline, services, state)
    {
        ui::AlertPresenter::setShared(&alerts);
    }
    ~LectureDetailViewTest() override { ui::AlertPresenter::setShared(nullptr); }

    QPushButton* button(Action action)
    {
        return view.findChild<QPushButton*>(QStringLiteral("action%1").arg(int(action)));
    }

    RecordingAlerts alerts;
    FakePipelineServices services;
    Lecture lecture;
    ProcessingState state;
    PipelineController pipeline;
    LectureDetailView view;
};

} // namespace

TEST_F(LectureDetailViewTest, StartAndAbortFromTheActionRow)
{
    view.setLecture(&lecture, std::nullopt);
    ASSERT_NE(button(Action::beginProcessing), nullptr);
    QTest::mouseClick(button(Action::beginProcessing), Qt::LeftButton);
    EXPECT_TRUE(pipeline.isActive(lecture.id()));
    EXPECT_EQ(state.messages().last().text, QStringLiteral("Starting transcription and screenshot capture…"))
        << "the window's state follows the run";
    ASSERT_NE(button(Action::abortProcessing), nullptr);
    EXPECT_EQ(button(Action::beginProcessing), nullptr);

    QTest::mouseClick(button(Action::abortProcessing), Qt::LeftButton);
    EXPECT_EQ(lecture.statusRaw(), QStringLiteral("pending"));
    ASSERT_TRUE(waitUntil([&] { return !pipeline.isActive(lecture.id()); }));
    ASSERT_TRUE(waitUntil([&] { return button(Action::beginProcessing) != nullptr; }));
}

TEST_F(LectureDetailViewTest, TheAltKeyAddsReprocessToACompleteLectureOnly)
{
    view.setLecture(&lecture, std::nullopt);
    view.show();
    QTest::keyPress(&view, Qt::Key_Alt, Qt::AltModifier);
    EXPECT_EQ(button(Action::reprocess), nullptr) << "a pending lecture keeps its one button";
    lecture.setStatusRaw(QStringLiteral("complete"));
    EXPECT_NE(button(Action::reprocess), nullptr);
    QTest::keyRelease(&view, Qt::Key_Alt, Qt::NoModifier);
    EXPECT_EQ(button(Action::reprocess), nullptr);
}

TEST_F(LectureDetailViewTest, ChoosingOffAsksBeforeTheNotesLeaveThePage)
{
    lecture.setStatusRaw(QStringLiteral("complete"));
    lecture.setConsolidatedData(QByteArray("# Notes"));
    lecture.setTranscriptData(QByteArray("[]"));
    QImage frame(16, 9, QImage::Format_RGB32);
    frame.fill(Qt::gray);
    services.saved.screenshots = {CapturedScreenshot{QUuid::createUuid(), frame, frame, 3.0}};
    view.setLecture(&lecture, std::nullopt);
    auto* picker = view.findChild<QWidget*>(QStringLiteral("consolidationPicker"));
    ASSERT_NE(picker, nullptr);

    QMetaObject::invokeMethod(picker, "currentIndexChanged", Q_ARG(int, 1));
    EXPECT_EQ(lecture.consolidationOverride(), true);
    EXPECT_EQ(UserDefaults::standard()->value(QStringLiteral("consolidationProvider")).toString(),
              QStringLiteral("claude"));
    EXPECT_TRUE(alerts.alerts.isEmpty());

    QMetaObject::invokeMethod(picker, "currentIndexChanged", Q_ARG(int, 0));
    EXPECT_EQ(lecture.consolidationOverride(), false);
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts.first().title, QStringLiteral("Remove Consolidated Notes?"));
    alerts.choice(1); // "Keep Notes"
    EXPECT_EQ(lecture.consolidatedData(), QByteArray("# Notes"));

    QMetaObject::invokeMethod(picker, "currentIndexChanged", Q_ARG(int, 0));
    alerts.choice(0); // "Remove from HTML"
    EXPECT_EQ(lecture.consolidatedData(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return services.exporting.isOpen(); })) << "the page is written again";
    EXPECT_EQ(services.lastExport.notes, std::nullopt);
}

TEST_F(LectureDetailViewTest, AReprocessWaitsForThePlayableCopyThatReplacesTheFile)
{
    QTemporaryDir folder;
    const QString webm = folder.filePath(QStringLiteral("talk.webm"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("ffmpeg"),
                                {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                 "testsrc2=size=160x90:rate=10:duration=2", "-c:v", "libvpx-vp9", webm}),
              0);
    const QString copy = folder.filePath(QStringLiteral("talk_h264.mp4"));
    Lecture talk(QStringLiteral("Talk"), webm, std::nullopt);
    view.setLecture(&talk, std::nullopt);
    view.requestReprocess();
    ASSERT_TRUE(waitUntil([&] { return services.playableCopy.isOpen(); }));
    EXPECT_TRUE(view.isTranscodingForPlayer());
    QCoreApplication::processEvents();
    EXPECT_FALSE(services.transcription.wasCalled()) << "the run waits for the copy";

    QFile::copy(webm, copy);
    services.playableCopy.succeed(copy);
    ASSERT_TRUE(waitUntil([&] { return services.transcription.wasCalled(); }));
    EXPECT_EQ(talk.localFilePath(), copy);
    EXPECT_FALSE(view.isTranscodingForPlayer());
    EXPECT_TRUE(view.hasPlayer());
    pipeline.abortProcessing(talk);
    ASSERT_TRUE(waitUntil([&] { return !pipeline.isActive(talk.id()); }));
}

TEST_F(LectureDetailViewTest, AMissingFileOffersTheDownloadAgain)
{
    QStringList requests;
    QObject::connect(&view, &LectureDetailView::redownloadRequested,
                     [&](Lecture*, const QString& address) { requests.append(address); });
    view.setLecture(&lecture, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return view.isSourceVideoMissing(); }));
    EXPECT_FALSE(view.hasPlayer());
    auto* redownload = view.findChild<QPushButton*>(QStringLiteral("redownloadButton"));
    ASSERT_NE(redownload, nullptr);
    QTest::mouseClick(redownload, Qt::LeftButton);
    EXPECT_EQ(requests, QStringList{QStringLiteral("https://example.org/watch?v=1")});
}
