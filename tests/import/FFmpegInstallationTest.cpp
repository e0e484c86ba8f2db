/*
 * Drives URLDownloadService's ffmpeg installation against a local HTTP server that serves a
 * build-info JSON and a zip archive. The fixture's offer routes the build-info path to JSON that
 * names a version and an archive address on the same server. Its configuration points the
 * service's build-info address at that server, so services must be built after the fixture's
 * sandbox and server exist. The tests cover a successful install and its cleanup, progress without
 * a content length, failures that must leave an earlier copy working, a missing build service, and
 * several callers sharing one installation.
 */
#include "import/URLDownloadService.h"
#include "platform/settings/UserDefaults.h"

#include "FakeExecutable.h"
#include "ImportTestSupport.h"
#include "TestHttpServer.h"
#include "TestPrinters.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vellumark;
using namespace vellumark::test;

namespace {

// Path under the server's base address where the service asks for build info.
const QByteArray buildInfoPath = "/ffmpeg/info/ffmpeg/release";
// A shell script that prints an ffmpeg version line, so run() can tell which copy sits in the tool
// folder.
const QByteArray newFFmpeg = "#!/bin/sh\necho 'ffmpeg version 7.1 Copyright (c) 2000-2024'\n";

class FFmpegInstallationTest : public ::testing::Test
{
protected:
    // Builds the JSON by concatenation; for version 7.1 the body is
    // {"version":"7.1","download":{"zip":{"url":"<server>/ffmpeg.zip"}}}, and the archive route
    // answers with the response given.
    void offer(const QByteArray& version, const HttpResponse& archive)
    {
        server.route("GET", buildInfoPath,
                     HttpResponse::json(R"({"version":")" + version + R"(","download":{"zip":{"url":")"
                                        + server.url(QStringLiteral("/ffmpeg.zip")).toString().toUtf8() + R"("}}})"));
        server.route("GET", "/ffmpeg.zip", archive);
    }
    DownloadServiceConfiguration configuration()
    {
        DownloadServiceConfiguration result = sandbox.configuration();
        // Only the build-info address is overridden; tool and download folders still come from the
        // sandbox.
        result.ffmpegBuildInfoAddress = QString::fromLatin1(server.baseAddress());
        return result;
    }
    QString tool(const char* name) const { return QDir(sandbox.toolFolder()).filePath(QString::fromUtf8(name)); }
    // Runs the program with -version and returns its standard output once it exits, within
    // QProcess's default wait.
    static QByteArray run(const QString& program)
    {
        QProcess process;
        process.start(program, {QStringLiteral("-version")});
        process.waitForFinished();
        return process.readAllStandardOutput();
    }

    ImportSandbox sandbox;
    TestHttpServer server;
};

} // namespace

TEST_F(FFmpegInstallationTest, InstallsTheProgramFoundInTheArchiveAndChecksIt)
{
    // The program sits under a versioned bin folder beside other files, so the installer must find
    // it inside the archive rather than at its root.
    offer("7.1", HttpResponse::text(200, makeZip({{QStringLiteral("ffmpeg-7.1/bin/ffmpeg"), newFFmpeg},
                                                   {QStringLiteral("ffmpeg-7.1/README"), "read me"}}),
                                    "application/zip"));
    URLDownloadService service(configuration());
    QList<double> progress;
    QObject::connect(&service, &URLDownloadService::ffmpegBinaryUpdateProgressChanged,
                     [&] { progress.append(service.ffmpegBinaryUpdateProgress()); });
    QStringList log;
    QObject::connect(&service, &URLDownloadService::diagnosticLine, [&](const QString& line) { log.append(line); });

    finish(service.ensureFFmpeg());

    // A newly built service finds the program, so the location does not depend on the installer's
    // in-memory state.
    EXPECT_EQ(URLDownloadService(configuration()).locateFFmpeg(), tool("ffmpeg"));
    EXPECT_EQ(permissionBits(tool("ffmpeg")) & 0111, 0111);
    EXPECT_TRUE(run(tool("ffmpeg")).startsWith("ffmpeg version 7.1"));
    // Both the partial download file and the extraction folder must be gone after success.
    EXPECT_FALSE(QFile::exists(tool("ffmpeg.zip.download")));
    EXPECT_FALSE(QFile::exists(tool("ffmpeg_extract")));
    EXPECT_EQ(service.ffmpegInstalledVersion(), QStringLiteral("7.1"));
    EXPECT_EQ(UserDefaults::standard()->value(QStringLiteral("ffmpegInstalledVersion")).toString(), QStringLiteral("7.1"));
    EXPECT_EQ(service.ffmpegUpdateStatus(), UpdateStatus::upToDate(QStringLiteral("7.1")));
    ASSERT_GE(progress.size(), 3);
    // The last three reports are the steps after the download, ending at exactly 1.0.
    EXPECT_EQ(progress.mid(progress.size() - 3), (QList<double>{0.87, 0.93, 1.0}));
    EXPECT_TRUE(log.contains(QStringLiteral("[ffmpeg] installed at ") + tool("ffmpeg")));
    // The final request is the follow-up build-info check, and it must carry the same user agent
    // as the downloads.
    EXPECT_EQ(server.requests().back().headers.value("user-agent"), QByteArray("Vellumark/1.0"));
}

TEST_F(FFmpegInstallationTest, ProgressIsMeasuredAgainstNinetyMillionBytesWithoutALength)
{
    // Ten full chunks of incompressible data, sent without a length.
    QByteArray noise;
    // A linear congruential step whose top byte fills the buffer, giving data that does not
    // compress away inside the zip.
    quint32 seed = 7;
    // Ten 131,072-byte chunks plus 1,000 bytes, so the archive spans at least ten full chunks.
    for (int index = 0; index < 10 * 131'072 + 1000; ++index) {
        seed = seed * 1'103'515'245u + 12'345u;
        noise.append(char(seed >> 24));
    }
    HttpResponse archive;
    archive.transfer = HttpResponse::Transfer::Chunked;
    const QByteArray zip = makeZip({{QStringLiteral("ffmpeg"), newFFmpeg}, {QStringLiteral("noise"), noise}});
    // The archive goes out in 50,000-byte pieces with chunked transfer, so the service never
    // learns its length.
    for (qsizetype offset = 0; offset < zip.size(); offset += 50'000)
        archive.pieces.append(zip.mid(offset, 50'000));
    offer("7.1", archive);
    URLDownloadService service(configuration());
    QList<double> progress;
    QObject::connect(&service, &URLDownloadService::ffmpegBinaryUpdateProgressChanged,
                     [&] { progress.append(service.ffmpegBinaryUpdateProgress()); });
    finish(service.installFFmpeg());
    const qsizetype fullChunks = zip.size() / 131'072;
    ASSERT_GE(progress.size(), 4);
    // With no length, bytes read are divided by 90,000,000 and scaled to the first 85%; with 10
    // full chunks that is 1,310,720 / 90,000,000 × 0.85 ≈ 0.01238.
    EXPECT_NEAR(progress.at(progress.size() - 4), double(fullChunks * 131'072) / 90'000'000.0 * 0.85, 1e-12);
    EXPECT_EQ(progress.back(), 1.0);
}

TEST_F(FFmpegInstallationTest, AFailedInstallationLeavesTheEarlierCopyRunning)
{
    // This unzip exits with status 9 and is used only by the case that names it.
    FakeExecutable failingUnzip(sandbox.root() + QStringLiteral("/unzip-bin"), QStringLiteral("unzip"));
    failingUnzip.exitCode(9).write();
    struct Case
    {
        const char* name;
        std::function<void()> arrange;
        QString logged;
    };
    const Case cases[] = {
        {"archive missing", [&] { offer("7.2", HttpResponse::text(404, "Not Found")); },
         QStringLiteral("The server answered with HTTP status 404.")},
        {"no program in the archive",
         [&] {
             // The archive holds an ffmpeg directory and an ffprobe file but no file named ffmpeg.
             offer("7.2", HttpResponse::text(200, makeZip({{QStringLiteral("ffmpeg/"), ""},
                                                           {QStringLiteral("ffmpeg/ffprobe"), "x"}})));
         },
         QStringLiteral("ffmpeg binary not found inside the downloaded archive.")},
        {"unzip fails", [&] { offer("7.2", HttpResponse::text(200, "PK junk")); },
         QStringLiteral("unzip exited with status 9")},
        {"insecure archive address",
         [&] {
             // The build info names a plain http archive address, which must be refused before any
             // download.
             server.route("GET", buildInfoPath,
                          HttpResponse::json(R"({"version":"7.2","download":{"zip":{"url":"http://builds.example/f.zip"}}})"));
         },
         QStringLiteral("Refusing to download ffmpeg over an insecure connection: http://builds.example/f.zip")},
    };
    // A working copy exists before every case, and each case checks that it still runs afterwards.
    writeFile(tool("ffmpeg"), newFFmpeg, 0755);
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        item.arrange();
        DownloadServiceConfiguration settings = configuration();
        if (QString::fromUtf8(item.name) == QLatin1String("unzip fails"))
            settings.unzipPath = failingUnzip.path();
        URLDownloadService service(settings);
        // Recording 7.1 first lets the case check that a failure leaves the recorded version
        // unchanged.
        service.setFFmpegInstalledVersion(QStringLiteral("7.1"));
        QStringList log;
        QObject::connect(&service, &URLDownloadService::diagnosticLine, [&](const QString& line) { log.append(line); });
        finish(service.installFFmpeg());
        EXPECT_TRUE(log.contains(QStringLiteral("[ffmpeg] install failed: ") + item.logged)) << log.join('\n').toStdString();
        EXPECT_EQ(service.ffmpegUpdateStatus(), UpdateStatus::checkFailed());
        // A failure resets progress to zero instead of leaving it partway.
        EXPECT_EQ(service.ffmpegBinaryUpdateProgress(), 0.0);
        EXPECT_EQ(service.ffmpegInstalledVersion(), QStringLiteral("7.1"));
        EXPECT_TRUE(run(tool("ffmpeg")).startsWith("ffmpeg version 7.1"));
    }
}

TEST_F(FFmpegInstallationTest, WithoutABuildServiceTheUserIsToldToUseThePackageManager)
{
    DownloadServiceConfiguration settings = configuration();
    // With no build-info address there is nothing to download from, so the failure message points
    // the user to the package manager.
    settings.ffmpegBuildInfoAddress.clear();
    URLDownloadService service(settings);
    QStringList log;
    QObject::connect(&service, &URLDownloadService::diagnosticLine, [&](const QString& line) { log.append(line); });
    finish(service.ensureFFmpeg());
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.back().startsWith(QStringLiteral("[ffmpeg] install failed: ")));
    EXPECT_TRUE(log.back().contains(QStringLiteral("package manager")));
    EXPECT_EQ(service.ffmpegUpdateStatus(), UpdateStatus::checkFailed());
    // The sandbox has no ffmpeg of its own, so nothing is found after the failure.
    EXPECT_EQ(service.locateFFmpeg(), std::nullopt);
}

TEST_F(FFmpegInstallationTest, ConcurrentCallersShareOneInstallation)
{
    HttpResponse slowArchive = HttpResponse::text(200, makeZip({{QStringLiteral("ffmpeg"), newFFmpeg}}));
    // Two pieces with a 300 ms pause keep the download in flight while the other calls arrive.
    slowArchive.pieces = {slowArchive.body.left(10), slowArchive.body.mid(10)};
    slowArchive.pauseBetweenPiecesMilliseconds = 300;
    offer("7.1", slowArchive);
    URLDownloadService service(configuration());
    // A leftover of an earlier failed installation must not end up in the new one.
    writeFile(tool("ffmpeg_extract/stale/ffmpeg"), "#!/bin/sh\necho stale\n", 0755);

    // All three calls are made before any is awaited; they must join the one running installation
    // instead of each starting their own.
    auto first = service.ensureFFmpeg();
    auto second = service.ensureFFmpeg();
    auto fromToolsPane = service.installFFmpeg();
    EXPECT_TRUE(service.isInstallingFFmpeg());
    finish(std::move(first));
    finish(std::move(second));
    finish(std::move(fromToolsPane));
    EXPECT_FALSE(service.isInstallingFFmpeg());
    EXPECT_EQ(server.requestCount("/ffmpeg.zip"), 1);
    // Only the installation and its follow-up check ask for build info; the joined callers add no
    // requests.
    EXPECT_EQ(server.requestCount(buildInfoPath), 2) << "the installation and its follow-up check";
    EXPECT_TRUE(run(tool("ffmpeg")).startsWith("ffmpeg version 7.1"));

    // With the program present, ensureFFmpeg returns without contacting the server, so the count
    // stays at two.
    finish(service.ensureFFmpeg()); // present now: returns at once
    EXPECT_EQ(server.requestCount(buildInfoPath), 2);
}
