// The import sheet's address import, duplicate and re-download through the
// system's real yt-dlp and ffmpeg, against a video served on loopback.
#include "import/ImportSheetModel.h"

#include "ImportSheetHarness.h"
#include "TestHttpServer.h"
#include "TestPrinters.h"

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
    DownloadServiceConfiguration configuration = harness.sandbox.configuration();
    configuration.systemSearchFolders = {QStringLiteral("/usr/bin")};
    configuration.uploaderQueryTimeLimit = std::chrono::milliseconds(60'000);
    harness.downloader = std::make_unique<URLDownloadService>(configuration);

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
    const QString downloaded = harness.sandbox.downloadsFolder() + QStringLiteral("/Lecture 3.mp4");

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
