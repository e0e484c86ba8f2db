/*
 * Tests URLDownloadService::updateYtDlp, which replaces the application's own yt-dlp copy with the
 * release build for the configured processor. An update runs only after checkForUpdates has found
 * one. The build is fetched into a temporary yt-dlp.download file and checked against the
 * release's SHA2-256SUMS list. It then replaces the own copy with mode 0755, after which the
 * service checks the version again. Progress is reported through binaryUpdateProgressChanged, and
 * every failure shown leaves the old copy running and the status at checkFailed, with no
 * diagnostic lines.
 */
#include "import/URLDownloadService.h"

#include "FakeExecutable.h"
#include "ImportTestSupport.h"
#include "TestHttpServer.h"
#include "TestPrinters.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using namespace vellumark;
using namespace vellumark::test;

namespace {

// Server paths for the x86_64 build, the checksum list and the latest-release reply.
const QByteArray binaryPath = "/yt-dlp/yt-dlp/releases/latest/download/yt-dlp_linux";
const QByteArray sumsPath = "/yt-dlp/yt-dlp/releases/latest/download/SHA2-256SUMS";
const QByteArray releasePath = "/repos/yt-dlp/yt-dlp/releases/latest";
// The own copy written before each test prints 2023.03.04, which differs from the 2024.03.10 tag.
const QByteArray oldProgram = "#!/bin/sh\necho 2023.03.04\n";

class YtDlpUpdateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every test starts with a working old copy and a release tag that differs from it, so a
        // check finds an update.
        writeFile(ownCopy(), oldProgram, 0755);
        server.route("GET", releasePath, HttpResponse::json(R"({"tag_name":"2024.03.10"})"));
    }
    // Publishes a program and its checksum list.
    void publish(const QByteArray& program, const HttpResponse& binary, const QByteArray& listedDigest = QByteArray())
    {
        // The digest defaults to the SHA-256 of the program, so only a caller passing its own
        // digest creates a mismatch.
        const QByteArray digest = listedDigest.isEmpty() ? sha256Hex(program) : listedDigest;
        // A line for another file name comes first, so the service has to pick the digest by the
        // yt-dlp_linux name.
        server.route("GET", sumsPath,
                     HttpResponse::text(200, QByteArray(64, '0') + "  yt-dlp\n" + digest + "  yt-dlp_linux\n"));
        server.route("GET", binaryPath, binary);
    }
    DownloadServiceConfiguration configuration()
    {
        DownloadServiceConfiguration result = sandbox.configuration();
        result.releasesServiceAddress = QString::fromLatin1(server.baseAddress());
        result.releaseDownloadAddress = QString::fromLatin1(server.baseAddress());
        return result;
    }
    // A service that has found an update.
    std::unique_ptr<URLDownloadService> serviceWithUpdate()
    {
        // Runs a full check first, because updateYtDlp acts only when the status is available.
        auto service = std::make_unique<URLDownloadService>(configuration());
        finish(service->checkForUpdates());
        EXPECT_EQ(service->updateStatus(),
                  UpdateStatus::available(QStringLiteral("2023.03.04"), QStringLiteral("2024.03.10")));
        return service;
    }
    QString ownCopy() const { return QDir(sandbox.toolFolder()).filePath(QStringLiteral("yt-dlp")); }
    // The name the download is written under before it replaces the own copy.
    QString temporaryCopy() const { return QDir(sandbox.toolFolder()).filePath(QStringLiteral("yt-dlp.download")); }
    QByteArray runOwnCopy() const
    {
        // Runs the own copy and returns its trimmed output, which shows which version is
        // installed.
        QProcess process;
        process.start(ownCopy(), {});
        process.waitForFinished();
        return process.readAllStandardOutput().trimmed();
    }

    ImportSandbox sandbox;
    TestHttpServer server;
};

} // namespace

TEST_F(YtDlpUpdateTest, ReplacesTheOwnCopyAndChecksAgain)
{
    const QByteArray newProgram = "#!/bin/sh\necho 2024.03.10\n";
    HttpResponse binary;
    // Chunked transfer sends no length, and the split falls inside the first line, so the download
    // must join the pieces.
    binary.transfer = HttpResponse::Transfer::Chunked;
    // The filler after the script is one shell comment line, so the served file still runs and
    // prints 2024.03.10.
    binary.pieces = {newProgram.left(5), newProgram.mid(5) + "#" + QByteArray(10 * 131'072, 'x') + "\n"};
    // The served bytes total 26 + 1 + 1,310,720 + 1 = 1,310,748.
    const QByteArray served = binary.pieces.join();
    publish(served, binary);
    auto service = serviceWithUpdate();
    QList<double> progress;
    QObject::connect(service.get(), &URLDownloadService::binaryUpdateProgressChanged,
                     [&] { progress.append(service->binaryUpdateProgress()); });

    // Held unfinished so that the next call overlaps it.
    auto update = service->updateYtDlp();
    finish(service->updateYtDlp()); // a second call while the first runs does nothing
    finish(std::move(update));

    EXPECT_EQ(readFile(ownCopy()), served);
    EXPECT_EQ(permissionBits(ownCopy()), 0755);
    EXPECT_FALSE(QFile::exists(temporaryCopy()));
    EXPECT_EQ(service->binaryUpdateProgress(), 1.0);
    // The status reads up to date because the service queries the new copy's version after
    // replacing it.
    EXPECT_EQ(service->updateStatus(), UpdateStatus::upToDate(QStringLiteral("2024.03.10")));
    EXPECT_EQ(server.requestCount(binaryPath), 1);
    // Without a length, progress is measured against 36,000,000 bytes.
    ASSERT_GE(progress.size(), 3);
    // The test expects reports in whole 131,072-byte steps: the tenth covers 1,310,720 of the
    // 1,310,748 bytes, giving 1,310,720 / 36,000,000 ≈ 0.0364, before the final report of 1.0.
    EXPECT_NEAR(progress.at(progress.size() - 2), double(served.size() / 131'072 * 131'072) / 36'000'000.0, 1e-12);
}

TEST_F(YtDlpUpdateTest, DoesNothingUnlessAnUpdateIsAvailable)
{
    // Without a prior check the status is unknown, so nothing is downloaded.
    publish(oldProgram, HttpResponse::text(200, oldProgram));
    URLDownloadService service(configuration());
    finish(service.updateYtDlp());
    EXPECT_EQ(service.updateStatus(), UpdateStatus::unknown());
    EXPECT_EQ(server.requestCount(binaryPath) + server.requestCount(sumsPath), 0);
}

TEST_F(YtDlpUpdateTest, AFailedUpdateNeverCostsTheWorkingCopy)
{
    const QByteArray newProgram = "#!/bin/sh\necho 2024.03.10\n";
    // A 400,000-byte filler tail, with the server cutting the connection after 200,000 body bytes.
    HttpResponse dropped = HttpResponse::text(200, newProgram + QByteArray(400'000, '#'));
    dropped.dropAfterBodyBytes = 200'000;
    struct Case
    {
        const char* name;
        std::function<void()> arrange;
        bool partialFileStays;
    };
    // A 404 for the build, a listed digest that differs, a missing checksum list and a cut
    // connection; only the cut connection leaves the temporary file behind.
    const Case cases[] = {
        {"release file missing", [&] { publish(newProgram, HttpResponse::text(404, "Not Found")); }, false},
        {"checksum does not match", [&] { publish(newProgram, HttpResponse::text(200, newProgram), QByteArray(64, 'f')); },
         false},
        {"no checksum list", [&] {
             publish(newProgram, HttpResponse::text(200, newProgram));
             server.route("GET", sumsPath, HttpResponse::text(404, "Not Found"));
         }, false},
        {"connection dropped halfway", [&] { publish(newProgram + QByteArray(400'000, '#'), dropped); }, true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Removing a temporary file left by an earlier case keeps partialFileStays about this case
        // alone.
        QFile::remove(temporaryCopy());
        item.arrange();
        auto service = serviceWithUpdate();
        QStringList log;
        QObject::connect(service.get(), &URLDownloadService::diagnosticLine, [&](const QString& line) { log.append(line); });
        finish(service->updateYtDlp());
        EXPECT_EQ(log, QStringList()); // a failed update is told by its state alone
        EXPECT_EQ(service->updateStatus(), UpdateStatus::checkFailed());
        // Progress returns to zero after a failure.
        EXPECT_EQ(service->binaryUpdateProgress(), 0.0);
        // The old copy still runs and prints its version, so the failure did not touch it.
        EXPECT_EQ(runOwnCopy(), QByteArray("2023.03.04"));
        EXPECT_EQ(QFile::exists(temporaryCopy()), item.partialFileStays);
    }
}

// Each machine gets the release's build for its own processor; a machine
// for which none is published gets no update and no request is made.
TEST_F(YtDlpUpdateTest, FetchesTheBuildOfTheMachinesArchitecture)
{
    const QByteArray folder = "/yt-dlp/yt-dlp/releases/latest/download/";
    const struct {
        const char* architecture;
        const char* build; // nullptr: none published
    } cases[] = {
        {"x86_64", "yt-dlp_linux"},
        {"arm64", "yt-dlp_linux_aarch64"},
        {"riscv64", nullptr},
        {"i386", nullptr},
    };
    const QByteArray newProgram = "#!/bin/sh\necho 2024.03.10\n";
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.architecture);
        // The previous iteration may have replaced the own copy, so the old one is rewritten to
        // let the fresh check find an update.
        writeFile(ownCopy(), oldProgram, 0755);
        // The list names both builds with the same digest, so either build passes its check.
        server.route("GET", sumsPath,
                     HttpResponse::text(200, sha256Hex(newProgram) + "  yt-dlp_linux\n" + sha256Hex(newProgram)
                                                 + "  yt-dlp_linux_aarch64\n"));
        for (const char* build : {"yt-dlp_linux", "yt-dlp_linux_aarch64"})
            server.route("GET", folder + build, HttpResponse::text(200, newProgram));
        // Requests are counted from here, since the server keeps those of earlier iterations.
        const int requestsBefore = int(server.requests().size());
        DownloadServiceConfiguration machine = configuration();
        // The architecture comes from the configuration, so every processor can be tried on one
        // machine.
        machine.cpuArchitecture = QString::fromLatin1(entry.architecture);
        URLDownloadService service(machine);
        finish(service.checkForUpdates());

        finish(service.updateYtDlp());

        if (entry.build) {
            EXPECT_EQ(server.requestCount(folder + entry.build), 1);
            EXPECT_EQ(service.updateStatus(), UpdateStatus::upToDate(QStringLiteral("2024.03.10")));
        } else {
            // An unpublished architecture fails the update, and the old copy keeps running.
            EXPECT_EQ(service.updateStatus(), UpdateStatus::checkFailed());
            EXPECT_EQ(runOwnCopy(), QByteArray("2023.03.04"));
        }
        // The release check of checkForUpdates(), then the checksum list and the build.
        EXPECT_EQ(int(server.requests().size()) - requestsBefore, entry.build ? 4 : 1);
    }
}
