// The import sheet's address import, duplicate and re-download through the
// system's real yt-dlp and ffmpeg, against videos and pages served on loopback.
#include "import/ImportSheetModel.h"

#include "ImportSheetHarness.h"
#include "TestHttpServer.h"
#include "TestPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>

using namespace vellumark;
using namespace vellumark::test;

TEST(ImportEndToEnd, AddressImportDuplicateAndRedownloadThroughTheRealTools)
{
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/yt-dlp")) || !QFileInfo::exists(QStringLiteral("/usr/bin/ffmpeg")))
        GTEST_SKIP() << "yt-dlp or ffmpeg is not installed";
    SheetHarness harness;
    harness.downloader = std::make_unique<URLDownloadService>(harness.sandbox.systemToolConfiguration());

    const QByteArray video = makeShortClip(harness.sandbox.root() + QStringLiteral("/source.mp4"));
    ASSERT_FALSE(video.isEmpty());
    TestHttpServer server;
    std::atomic<bool> dropConnections{false};
    server.route("GET", "/talks/Lecture%203.mp4", [&](const HttpRequest& request) {
        HttpResponse response = HttpResponse::file(request, video, "video/mp4");
        if (dropConnections)
            response.dropAfterBodyBytes = 4096;
        return response;
    });
    const QString address = QString::fromLatin1(server.baseAddress()) + QStringLiteral("/talks/Lecture%203.mp4");
    // For a plain file yt-dlp takes the file's name as the video's id: its
    // name carries the address's key instead.
    const QString downloaded = harness.sandbox.downloadsFolder() + QStringLiteral("/Lecture 3 [")
        + URLDownloadService::addressKey(address) + QStringLiteral("].mp4");

    // The address becomes a lecture with the downloaded file.
    auto sheet = harness.present(ImportTab::url);
    sheet->handleAppear();
    sheet->setUrlText(address);
    sheet->triggerFooterAction(ImportSheetDisplay::FooterAction::downloadAndImport);
    ASSERT_TRUE(harness.waitForFlow(1));
    ASSERT_EQ(harness.imported.size(), 1) << harness.downloader->errorMessage().toStdString();
    QPointer<Lecture> lecture = harness.imported[0];
    EXPECT_EQ(lecture->localFilePath(), downloaded);
    EXPECT_EQ(lecture->sourceURL(), address);
    EXPECT_EQ(lecture->title(), QStringLiteral("Lecture 3"));
    EXPECT_EQ(lecture->channelName(), std::nullopt) << "a plain file has no uploader";
    EXPECT_EQ(readFile(downloaded), video);
    EXPECT_EQ(harness.dismissals->count(), 1);

    // The same address again: the duplicate dialog, whose re-download fetches the video anew.
    const int requestsBefore = server.requestCount("/talks/Lecture%203.mp4");
    sheet = harness.present(ImportTab::url);
    sheet->setUrlText(address);
    sheet->triggerFooterAction(ImportSheetDisplay::FooterAction::downloadAndImport);
    ASSERT_EQ(sheet->duplicateLecture(), lecture.data());
    harness.presenter.press(QStringLiteral("import.duplicate.redownload.reprocess"));
    ASSERT_TRUE(harness.waitForFlow(1));
    EXPECT_GT(server.requestCount("/talks/Lecture%203.mp4"), requestsBefore);
    EXPECT_EQ(harness.reprocessed, QList<QPointer<Lecture>>{lecture});
    EXPECT_EQ(lecture->localFilePath(), downloaded);
    EXPECT_EQ(readFile(downloaded), video);
    EXPECT_EQ(harness.dismissals->count(), 1);

    // A re-download whose connection drops fails on the address tab; the lecture keeps its file.
    dropConnections = true;
    sheet = harness.present(ImportTab::file);
    sheet->setUrlText(address);
    sheet->triggerFooterAction(ImportSheetDisplay::FooterAction::downloadAndImport);
    harness.presenter.press(QStringLiteral("import.duplicate.redownload.reprocess"));
    ASSERT_TRUE(harness.waitForFlow(1));
    EXPECT_EQ(harness.downloader->phase(), DownloadPhase::failed);
    EXPECT_EQ(sheet->selectedTab(), ImportTab::url);
    EXPECT_EQ(ImportSheetDisplay::addressTabContent(sheet->downloaderValues(), sheet->ytDlpInstalled()),
              ImportSheetDisplay::AddressTabContent::form);
    EXPECT_FALSE(ImportSheetDisplay::failureLine(sheet->downloaderValues()).value_or(QString()).isEmpty());
    EXPECT_EQ(lecture->localFilePath(), downloaded);
    EXPECT_EQ(readFile(downloaded), video);
    EXPECT_EQ(harness.reprocessed.size(), 1);
    EXPECT_EQ(harness.dismissals->count(), 0);
}

// Two courses' pages of one title ("Lecture 1") with different videos: each
// becomes its own lecture with its own file; the first page again, at
// another address, is the first lecture's duplicate. A lecture downloaded
// under the earlier naming (the title alone) keeps its file until it is
// downloaded again, which gives it the new name and removes the old file.
TEST(ImportEndToEnd, PagesOfOneTitleBecomeTwoLecturesAndTheFirstAgainIsItsDuplicate)
{
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/yt-dlp")) || !QFileInfo::exists(QStringLiteral("/usr/bin/ffmpeg")))
        GTEST_SKIP() << "yt-dlp or ffmpeg is not installed";
    SheetHarness harness;
    harness.downloader = std::make_unique<URLDownloadService>(harness.sandbox.systemToolConfiguration());

    const QByteArray clip = makeShortClip(harness.sandbox.root() + QStringLiteral("/source.mp4"));
    ASSERT_FALSE(clip.isEmpty());
    // Bytes after the last box tell the two videos apart.
    const QByteArray physics = clip + QByteArray("physics");
    const QByteArray chemistry = clip + QByteArray("chemistry");
    TestHttpServer server;
    const QByteArray base = server.baseAddress();
    const auto page = [&](const QByteArray& video) {
        return HttpResponse::text(200, "<html><head><title>Lecture 1</title><meta property=\"og:title\" content=\"Lecture 1\">"
                                       "<meta property=\"og:video\" content=\"" + base + video + "\"></head><body></body></html>",
                                  "text/html");
    };
    server.route("GET", "/physics/week-1.html", page("/media/physics-1.mp4"));
    server.route("GET", "/chemistry/session-1.html", page("/media/chemistry-1.mp4"));
    server.route("GET", "/media/physics-1.mp4",
                 [&](const HttpRequest& request) { return HttpResponse::file(request, physics, "video/mp4"); });
    server.route("GET", "/media/chemistry-1.mp4",
                 [&](const HttpRequest& request) { return HttpResponse::file(request, chemistry, "video/mp4"); });
    const QString physicsPage = QString::fromLatin1(base) + QStringLiteral("/physics/week-1.html");
    const QString chemistryPage = QString::fromLatin1(base) + QStringLiteral("/chemistry/session-1.html");
    const QDir downloads(harness.sandbox.downloadsFolder());

    // Downloaded before, named after the title alone: the name stays.
    const QString earlierFile = downloads.filePath(QStringLiteral("Lecture 1.mp4"));
    writeFile(earlierFile, "earlier download");
    QPointer<Lecture> physicsLecture = harness.addLecture(QStringLiteral("Lecture 1"), earlierFile, physicsPage);
    auto sheet = harness.present(ImportTab::url);
    sheet->setUrlText(physicsPage);
    sheet->triggerFooterAction(ImportSheetDisplay::FooterAction::downloadAndImport);
    ASSERT_EQ(sheet->duplicateLecture(), physicsLecture.data());
    EXPECT_EQ(readFile(earlierFile), QByteArray("earlier download"));

    // Downloaded again: the new name, and the old file is gone.
    harness.presenter.press(QStringLiteral("import.duplicate.redownload.reprocess"));
    ASSERT_TRUE(harness.waitForFlow(1));
    const QString physicsFile = downloads.filePath(QStringLiteral("Lecture 1 [physics-1].mp4"));
    EXPECT_EQ(physicsLecture->localFilePath(), physicsFile) << harness.downloader->errorMessage().toStdString();
    EXPECT_EQ(readFile(physicsFile), physics);
    EXPECT_FALSE(QFile::exists(earlierFile));
    EXPECT_EQ(physicsLecture->title(), QStringLiteral("Lecture 1"));

    // Another course's "Lecture 1" is a new lecture with its own file.
    sheet = harness.present(ImportTab::url);
    sheet->setUrlText(chemistryPage);
    sheet->triggerFooterAction(ImportSheetDisplay::FooterAction::downloadAndImport);
    ASSERT_TRUE(harness.waitForFlow(1));
    EXPECT_EQ(sheet->duplicateLecture(), nullptr);
    ASSERT_EQ(harness.imported.size(), 1) << harness.downloader->errorMessage().toStdString();
    const QPointer<Lecture> chemistryLecture = harness.imported[0];
    const QString chemistryFile = downloads.filePath(QStringLiteral("Lecture 1 [chemistry-1].mp4"));
    EXPECT_EQ(chemistryLecture->title(), QStringLiteral("Lecture 1"));
    EXPECT_EQ(chemistryLecture->localFilePath(), chemistryFile);
    EXPECT_EQ(readFile(chemistryFile), chemistry);
    EXPECT_EQ(readFile(physicsFile), physics) << "the first course's video is untouched";

    // The first page again at another address: the same file, so its lecture's duplicate.
    sheet = harness.present(ImportTab::url);
    sheet->setUrlText(physicsPage + QStringLiteral("?from=feed"));
    sheet->triggerFooterAction(ImportSheetDisplay::FooterAction::downloadAndImport);
    ASSERT_TRUE(harness.waitForFlow(1));
    EXPECT_EQ(sheet->duplicateLecture(), physicsLecture.data());
    EXPECT_EQ(harness.imported.size(), 1);
    EXPECT_EQ(downloads.entryList(QDir::Files),
              (QStringList{QStringLiteral("Lecture 1 [chemistry-1].mp4"), QStringLiteral("Lecture 1 [physics-1].mp4")}));
}
