#include "import/URLDownloadService.h"

#include "ImportTestSupport.h"
#include "TestHttpServer.h"
#include "TestPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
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
    DownloadServiceConfiguration configuration = sandbox.systemToolConfiguration();
    configuration.downloadsFolder = sandbox.root() + QStringLiteral("/downloads 100%");
    URLDownloadService service(configuration);
    const QString address = QString::fromLatin1(server.baseAddress()) + QStringLiteral("/talks/Lecture%203.mp4");

    auto outcome = finish(service.download(address, URLDownloadService::RefreshMode::keepExisting, std::nullopt));
    ASSERT_TRUE(outcome.succeeded()) << outcome.error().errorDescription().toStdString();
    // For a plain file yt-dlp takes the file's name as the video's id: the
    // name carries the address's key instead.
    EXPECT_EQ(outcome.value().filePath, configuration.downloadsFolder + QStringLiteral("/Lecture 3 [")
                                            + URLDownloadService::addressKey(address) + QStringLiteral("].mp4"));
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

// Download names with the real yt-dlp: every name fits, with the longest
// ending yt-dlp adds while it works, also after it has turned ":" and "|"
// into 3-byte look-alikes; the files of two addresses' different videos
// differ, one address always gives the same file, and the title stays the
// video's whole title.
TEST(RealDownload, NamesFitAndTellVideosApart)
{
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/yt-dlp")) || !QFileInfo::exists(QStringLiteral("/usr/bin/ffmpeg")))
        GTEST_SKIP() << "yt-dlp or ffmpeg is not installed";
    ImportSandbox sandbox;
    const QByteArray video = makeShortClip(sandbox.root() + QStringLiteral("/source.mp4"));
    ASSERT_FALSE(video.isEmpty());
    const QByteArray pipes(200, '|');
    const QByteArray page = "<html><head><title>" + pipes + "</title></head><body><video src=\"/talks/clip.mp4\"></video></body></html>";
    auto serve = [&](const HttpRequest& request) {
        if (request.method == "GET" && request.path.endsWith(".mp4"))
            return HttpResponse::file(request, video, "video/mp4");
        if (request.method == "GET" && request.path.endsWith(".html"))
            return HttpResponse::text(200, page, "text/html");
        return HttpResponse::text(404, "missing");
    };
    TestHttpServer first;
    TestHttpServer second;
    first.setFallback(serve);
    second.setFallback(serve);
    DownloadServiceConfiguration configuration = sandbox.systemToolConfiguration();
    URLDownloadService service(configuration);
    auto download = [&](const QString& address) {
        auto outcome = finish(service.download(address, URLDownloadService::RefreshMode::keepExisting, std::nullopt));
        EXPECT_TRUE(outcome.succeeded()) << address.toStdString() << ": " << outcome.error().errorDescription().toStdString();
        return outcome.succeeded() ? outcome.value() : URLDownloadService::DownloadedMedia{};
    };
    // A file name of 300 bytes, its colons written as 3-byte look-alikes.
    QString longName = QStringLiteral("Lecture ");
    while (longName.size() < 296)
        longName += QStringLiteral("a:");
    ASSERT_EQ((longName + QStringLiteral(".mp4")).toUtf8().size(), 300);

    const QString base = QString::fromLatin1(first.baseAddress());
    const URLDownloadService::DownloadedMedia longFile = download(base + QStringLiteral("/files/") + QString(longName).replace(QLatin1Char(' '), QStringLiteral("%20"))
                                                               + QStringLiteral(".mp4"));
    const URLDownloadService::DownloadedMedia pipesPage = download(base + QStringLiteral("/talks/page.html"));
    const URLDownloadService::DownloadedMedia pageAgain = download(base + QStringLiteral("/talks/page.html"));
    const URLDownloadService::DownloadedMedia firstTalk = download(base + QStringLiteral("/a/Talk.mp4"));
    const URLDownloadService::DownloadedMedia secondTalk =
        download(QString::fromLatin1(second.baseAddress()) + QStringLiteral("/b/Talk.mp4"));

    EXPECT_EQ(longFile.title, longName);
    EXPECT_TRUE(pipesPage.title.startsWith(QString::fromLatin1(pipes))) << pipesPage.title.toStdString();
    EXPECT_EQ(firstTalk.title, QStringLiteral("Talk"));
    EXPECT_EQ(secondTalk.title, QStringLiteral("Talk"));
    EXPECT_EQ(pageAgain.filePath, pipesPage.filePath) << "one address, one file";
    EXPECT_NE(firstTalk.filePath, secondTalk.filePath) << "two hosts' Talk.mp4 are two videos";

    // ".f<format>.<ext>.part-Frag<n>": the longest ending yt-dlp adds to a name while it works.
    const QByteArray longestEnding = ".f" + QByteArray(24, 'x') + ".webm.part-Frag1234567";
    QStringList files = QDir(configuration.downloadsFolder).entryList(QDir::Files | QDir::Hidden);
    files.sort();
    QStringList expected;
    for (const URLDownloadService::DownloadedMedia& media : {longFile, pipesPage, firstTalk, secondTalk}) {
        const QFileInfo file(media.filePath);
        EXPECT_TRUE(file.isFile()) << media.filePath.toStdString();
        EXPECT_LE(QFile::encodeName(file.completeBaseName()).size() + longestEnding.size(), 255) << media.filePath.toStdString();
        expected.append(file.fileName());
    }
    expected.sort();
    EXPECT_EQ(files, expected) << "nothing else is left in the downloads folder";
}

// Two hosts serve different videos under the same address shapes, where
// yt-dlp names each video after the address's last part, query and fragment
// included: every address gets a file of its own holding its host's video,
// named by the address's key, and an address asked again gives its file again.
TEST(RealDownload, TwoHostsVideosUnderOneAddressShapeAreTwoFiles)
{
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/yt-dlp")) || !QFileInfo::exists(QStringLiteral("/usr/bin/ffmpeg")))
        GTEST_SKIP() << "yt-dlp or ffmpeg is not installed";
    ImportSandbox sandbox;
    const QByteArray clip = makeShortClip(sandbox.root() + QStringLiteral("/source.mp4"));
    ASSERT_FALSE(clip.isEmpty());
    // Bytes after the last box tell the two hosts' videos apart.
    const QByteArray videos[] = {clip + "served by the first host", clip + "served by the second host"};
    TestHttpServer hosts[2];
    for (int host = 0; host < 2; ++host) {
        hosts[host].setFallback([&videos, host](const HttpRequest& request) {
            if (request.method != "GET")
                return HttpResponse::text(405, "GET only");
            return HttpResponse::file(request, videos[host], "video/mp4");
        });
    }
    const DownloadServiceConfiguration configuration = sandbox.systemToolConfiguration();
    URLDownloadService service(configuration);
    auto download = [&](const QString& address) {
        auto outcome = finish(service.download(address, URLDownloadService::RefreshMode::keepExisting, std::nullopt));
        EXPECT_TRUE(outcome.succeeded()) << address.toStdString() << ": " << outcome.error().errorDescription().toStdString();
        return outcome.succeeded() ? outcome.value().filePath : QString();
    };

    const char* const shapes[] = {
        "/talks/Talk.mp4", "/talks/Talk.mp4?dl=1", "/talks/Talk.mp4?v=1.2", "/get?file=talk.mp4",
        "/talks/Talk.mp4#t=10", "/talks/a%2FTalk.mp4",
    };
    QHash<QString, QString> addressOfFile;
    for (const char* shape : shapes) {
        for (int host = 0; host < 2; ++host) {
            const QString address = QString::fromLatin1(hosts[host].baseAddress() + shape);
            const QString file = download(address);
            if (file.isEmpty())
                continue;
            EXPECT_EQ(readFile(file), videos[host]) << address.toStdString() << " gave " << file.toStdString();
            EXPECT_TRUE(QFileInfo(file).completeBaseName().endsWith(QStringLiteral(" [") + URLDownloadService::addressKey(address)
                                                                    + QLatin1Char(']')))
                << address.toStdString() << " gave " << file.toStdString();
            EXPECT_FALSE(addressOfFile.contains(file))
                << address.toStdString() << " and " << addressOfFile.value(file).toStdString() << " share " << file.toStdString();
            addressOfFile.insert(file, address);
        }
    }

    // The same address again: its own file, as it was.
    const QString again = QString::fromLatin1(hosts[1].baseAddress()) + QStringLiteral("/talks/Talk.mp4?v=1.2");
    const QString file = download(again);
    EXPECT_EQ(addressOfFile.value(file), again) << file.toStdString();
    EXPECT_EQ(readFile(file), videos[1]);
    EXPECT_EQ(QDir(configuration.downloadsFolder).entryList(QDir::Files | QDir::Hidden).size(), std::size(shapes) * 2)
        << "one file for each address, nothing else";
}

// Two hosts' download links that redirect to files of one name, one with a
// query and one without: yt-dlp names both videos "Talk" after the address
// it lands on. Each link gets a file of its own holding its host's video, a
// link given again gives its file again (yt-dlp finds it there), and a plain
// address keeps the name it always had.
TEST(RealDownload, RedirectingLinksOfTwoHostsGetTheirOwnFiles)
{
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/yt-dlp")) || !QFileInfo::exists(QStringLiteral("/usr/bin/ffmpeg")))
        GTEST_SKIP() << "yt-dlp or ffmpeg is not installed";
    ImportSandbox sandbox;
    const QByteArray clip = makeShortClip(sandbox.root() + QStringLiteral("/source.mp4"));
    ASSERT_FALSE(clip.isEmpty());
    const QByteArray videos[] = {clip + "served by the first host", clip + "served by the second host"};
    const QByteArray links[] = {"/download", "/d/7"};
    const QByteArray targets[] = {"/files/Talk.mp4?sig=abc", "/files/Talk.mp4"};
    TestHttpServer hosts[2];
    for (int host = 0; host < 2; ++host) {
        hosts[host].setFallback([&, host](const HttpRequest& request) {
            if (request.method != "GET")
                return HttpResponse::text(405, "GET only");
            if (request.path == links[host]) {
                HttpResponse redirect = HttpResponse::text(302, "moved");
                redirect.headers.append({QByteArray("Location"), targets[host]});
                return redirect;
            }
            if (request.path == "/files/Talk.mp4")
                return HttpResponse::file(request, videos[host], "video/mp4");
            return HttpResponse::text(404, "missing");
        });
    }
    const DownloadServiceConfiguration configuration = sandbox.systemToolConfiguration();
    URLDownloadService service(configuration);
    auto download = [&](const QString& address) {
        auto outcome = finish(service.download(address, URLDownloadService::RefreshMode::keepExisting, std::nullopt));
        EXPECT_TRUE(outcome.succeeded()) << address.toStdString() << ": " << outcome.error().errorDescription().toStdString();
        return outcome.succeeded() ? outcome.value() : URLDownloadService::DownloadedMedia{};
    };

    const QString firstLink = QString::fromLatin1(hosts[0].baseAddress()) + QStringLiteral("/download?lecture=7");
    const QString secondLink = QString::fromLatin1(hosts[1].baseAddress()) + QStringLiteral("/d/7");
    const URLDownloadService::DownloadedMedia first = download(firstLink);
    const URLDownloadService::DownloadedMedia second = download(secondLink);
    EXPECT_NE(first.filePath, second.filePath) << "two hosts' videos share " << first.filePath.toStdString();
    EXPECT_EQ(readFile(first.filePath), videos[0]);
    EXPECT_EQ(readFile(second.filePath), videos[1]);
    EXPECT_EQ(first.title, QStringLiteral("Talk"));
    EXPECT_EQ(second.title, QStringLiteral("Talk"));

    EXPECT_EQ(download(firstLink).filePath, first.filePath) << "the same link, the same file";

    // A plain address: "<title> [<its key>]", as before.
    const QString plain = QString::fromLatin1(hosts[1].baseAddress()) + QStringLiteral("/files/Talk.mp4");
    const URLDownloadService::DownloadedMedia direct = download(plain);
    EXPECT_EQ(direct.filePath, configuration.downloadsFolder + QStringLiteral("/Talk [") + URLDownloadService::addressKey(plain)
                                   + QStringLiteral("].mp4"));
    EXPECT_EQ(readFile(direct.filePath), videos[1]);
    EXPECT_EQ(QDir(configuration.downloadsFolder).entryList(QDir::Files | QDir::Hidden).size(), 3)
        << "one file for each address, nothing else";
}
