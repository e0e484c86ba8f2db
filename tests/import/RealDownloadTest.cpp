#include "import/URLDownloadService.h"

#include "ImportTestSupport.h"
#include "TestHttpServer.h"
#include "TestPrinters.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using namespace vellumark;
using namespace vellumark::test;

// The real yt-dlp and ffmpeg of the system fetch a short video from a
// loopback server into a downloads folder whose name holds a "%".
TEST(RealDownload, DebianToolsDownloadAPlayableVideo)
{
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/yt-dlp")) || !QFileInfo::exists(QStringLiteral("/usr/bin/ffmpeg")))
        GTEST_SKIP() << "yt-dlp or ffmpeg is not installed";
    ImportSandbox sandbox;
    const QString source = sandbox.root() + QStringLiteral("/source.mp4");
    const QByteArray video = makeShortClip(source);
    ASSERT_FALSE(video.isEmpty());

    TestHttpServer server;
    server.route("GET", "/talks/Lecture%203.mp4",
                 [&](const HttpRequest& request) { return HttpResponse::file(request, video, "video/mp4"); });
    DownloadServiceConfiguration configuration = sandbox.configuration();
    configuration.systemSearchFolders = {QStringLiteral("/usr/bin")};
    configuration.downloadsFolder = sandbox.root() + QStringLiteral("/downloads 100%");
    URLDownloadService service(configuration);
    const QString address = QString::fromLatin1(server.baseAddress()) + QStringLiteral("/talks/Lecture%203.mp4");

    auto outcome = finish(service.download(address, URLDownloadService::RefreshMode::keepExisting, std::nullopt));
    ASSERT_TRUE(outcome.succeeded()) << outcome.error().errorDescription().toStdString();
    // For a plain file yt-dlp takes the file's name as the video's id.
    EXPECT_EQ(outcome.value().filePath, configuration.downloadsFolder + QStringLiteral("/Lecture 3 [Lecture 3].mp4"));
    EXPECT_EQ(outcome.value().title, QStringLiteral("Lecture 3"));
    EXPECT_EQ(service.phase(), DownloadPhase::complete);

    const QByteArray duration = runTool(
        QStringLiteral("/usr/bin/ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"), QStringLiteral("format=duration"),
         QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1:nokey=1"), outcome.value().filePath});
    EXPECT_NEAR(duration.trimmed().toDouble(), 3.0, 0.15);

    // Asked again without a refresh, the file is reported as already there.
    auto again = finish(service.download(address, URLDownloadService::RefreshMode::keepExisting, std::nullopt));
    ASSERT_TRUE(again.succeeded());
    EXPECT_EQ(again.value().filePath, outcome.value().filePath);

    // A direct file has neither channel nor uploader: no name, not a placeholder word.
    EXPECT_EQ(finish(service.fetchUploaderName(address)), std::nullopt);

    auto missing = finish(service.download(QString::fromLatin1(server.baseAddress()) + QStringLiteral("/talks/missing.mp4"),
                                           URLDownloadService::RefreshMode::keepExisting, std::nullopt));
    ASSERT_FALSE(missing.succeeded());
    EXPECT_TRUE(missing.error().errorDescription().contains(QStringLiteral("404")));
}
