// The re-download of a missing source video, against a download service with
// its own tool folders and a stand-in yt-dlp: the ffmpeg check comes first,
// a failure keeps the lecture's old path and shows the reason, and a new file
// becomes the lecture's, takes the place of the one it replaces and is played.

#include "FakeExecutable.h"
#include "FakePipelineServices.h"
#include "ImportTestSupport.h"

#include "detail/LectureDetailView.h"
#include "detail/PipelineController.h"
#include "detail/SourceVideoRedownload.h"
#include "import/URLDownloadService.h"
#include "library/Lecture.h"
#include "library/ProcessingState.h"

#include "TestPrinters.h"
#include "WaitUntil.h"
#include "Widgets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace vellumark;
using namespace vellumark::test;

namespace {

const QString address = QStringLiteral("https://videos.example/watch?v=heat");

// A yt-dlp that runs the script with $report, the file after
// "--print-to-file after_move:filepath", and $downloads, the downloads folder.
FakeExecutable fakeYtDlp(const ImportSandbox& sandbox, const QByteArray& script)
{
    FakeExecutable fake(sandbox.systemFolder(), QStringLiteral("yt-dlp"));
    fake.script("report=''; previous=''\n"
                "for argument in \"$@\"; do\n"
                "  if [ \"$previous\" = 'after_move:filepath' ]; then report=\"$argument\"; fi\n"
                "  previous=\"$argument\"\n"
                "done\n"
                "downloads='" + sandbox.downloadsFolder().toUtf8() + "'\n" + script)
        .write();
    return fake;
}

} // namespace

TEST(SourceVideoRedownloadTest, WithoutFFmpegNothingIsDownloaded)
{
    ImportSandbox sandbox;
    FakeExecutable ytDlp = fakeYtDlp(sandbox, "exit 0");
    // No ffmpeg in the folders, and no build to install for this system.
    URLDownloadService downloads(sandbox.configuration());
    const SourceVideoRedownload::Outcome outcome = finish(SourceVideoRedownload::run(downloads, address));
    EXPECT_EQ(outcome.error, SourceVideoRedownload::ffmpegMissingText());
    EXPECT_EQ(outcome.filePath, std::nullopt);
    EXPECT_TRUE(ytDlp.calls().isEmpty());
}

TEST(SourceVideoRedownloadTest, AFailedDownloadGivesItsReasonAndAnOptionIsNeverTakenForTheAddress)
{
    ImportSandbox sandbox;
    FakeExecutable(sandbox.systemFolder(), QStringLiteral("ffmpeg")).write();
    FakeExecutable ytDlp = fakeYtDlp(sandbox, "echo 'ERROR: [youtube] heat: Video unavailable' >&2\nexit 1");
    URLDownloadService downloads(sandbox.configuration());

    const SourceVideoRedownload::Outcome failed = finish(SourceVideoRedownload::run(downloads, address));
    ASSERT_TRUE(failed.error.has_value());
    EXPECT_TRUE(failed.error->contains(QStringLiteral("Video unavailable"))) << failed.error->toStdString();
    EXPECT_EQ(failed.filePath, std::nullopt);
    ASSERT_EQ(ytDlp.calls().size(), 1);
    EXPECT_TRUE(ytDlp.lastArguments().contains(QStringLiteral("--force-overwrites"))) << "the old file is replaced";
    EXPECT_EQ(ytDlp.lastArguments().mid(ytDlp.lastArguments().size() - 2), (QStringList{QStringLiteral("--"), address}));

    // A stored address that reads as an option or another scheme never
    // reaches the downloader.
    for (const QString& stored : {QStringLiteral("--exec=touch /tmp/owned"), QStringLiteral("file:///etc/passwd")}) {
        const SourceVideoRedownload::Outcome refused = finish(SourceVideoRedownload::run(downloads, stored));
        EXPECT_TRUE(refused.error.has_value()) << stored.toStdString();
        EXPECT_EQ(refused.filePath, std::nullopt);
    }
    EXPECT_EQ(ytDlp.calls().size(), 1);
}

TEST(SourceVideoRedownloadTest, TheNewFileBecomesTheLecturesAndIsPlayed)
{
    ImportSandbox sandbox;
    FakeExecutable(sandbox.systemFolder(), QStringLiteral("ffmpeg")).write();
    const QString clip = QDir(sandbox.root()).filePath(QStringLiteral("clip.mp4"));
    makeShortClip(clip);
    FakeExecutable ytDlp = fakeYtDlp(sandbox, "cp '" + clip.toUtf8() + "' \"$downloads/Heat [heat].mp4\"\n"
                                              "printf '%s\\n' \"$downloads/Heat [heat].mp4\" > \"$report\"\n");
    URLDownloadService downloads(sandbox.configuration());

    FakePipelineServices services;
    PipelineController pipeline(services);
    LectureDetailView view(pipeline, services);
    view.setDownloadService(&downloads);
    const QString earlierFile = QDir(sandbox.downloadsFolder()).filePath(QStringLiteral("Heat.mp4"));
    Lecture lecture(QStringLiteral("Heat"), earlierFile, address);
    view.setLecture(&lecture);
    ASSERT_TRUE(waitUntil([&] { return view.isSourceVideoMissing(); }));

    // The file under its earlier name turns up again while the view offers
    // the download: the new file takes its place and it goes.
    writeFile(earlierFile, "earlier download");
    QTest::mouseClick(requireChild<QPushButton>(view, QStringLiteral("redownloadButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !view.isSourceVideoMissing(); }));
    EXPECT_EQ(lecture.localFilePath(), QDir(sandbox.downloadsFolder()).filePath(QStringLiteral("Heat [heat].mp4")));
    EXPECT_FALSE(QFile::exists(earlierFile));
    ASSERT_TRUE(waitUntil([&] { return view.hasPlayer(); }));
    EXPECT_EQ(ytDlp.calls().size(), 1);
}
