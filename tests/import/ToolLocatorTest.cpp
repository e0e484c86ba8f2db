/*
 * Tests how ToolLocator picks the yt-dlp and ffmpeg executables from a sandboxed configuration.
 * The application's own tool folder is tried first, then each system search folder in order. A
 * bundled yt-dlp is copied into the tool folder when no own copy exists. An own copy with no
 * execute bit is given mode 0755, while system files keep their mode. An own yt-dlp is used only
 * if the system can start it, and this is judged on each call, so rewriting the file between calls
 * changes the answer.
 */
#include "import/ToolLocator.h"

#include "ImportTestSupport.h"
#include "TestPrinters.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace vellumark;
using namespace vellumark::test;

TEST(ToolLocator, OwnCopiesComeFirstAndAreMadeExecutable)
{
    ImportSandbox sandbox;
    DownloadServiceConfiguration configuration = sandbox.configuration();
    const QString secondSystemFolder = sandbox.root() + QStringLiteral("/second-bin");
    // The extra folder goes after the sandbox's system folder, so when both hold yt-dlp the
    // sandbox folder wins below.
    configuration.systemSearchFolders.append(secondSystemFolder);
    ToolLocator locator(configuration);
    QStringList logLines;
    auto log = [&](const QString& line) { logLines.append(line); };

    // With no candidate anywhere, both lookups give std::nullopt rather than an empty path.
    EXPECT_EQ(locator.ytDlpPath(log), std::nullopt);
    EXPECT_EQ(locator.ffmpegPath(), std::nullopt);

    // System folders in order; their files are never touched.
    writeFile(secondSystemFolder + QStringLiteral("/yt-dlp"), "#!/bin/sh\n", 0644);
    // Mode 0600 has no execute bit, yet this copy is returned and stays at 0600, so system files
    // are neither filtered by mode nor changed.
    writeFile(sandbox.systemFolder() + QStringLiteral("/yt-dlp"), "#!/bin/sh\n", 0600);
    EXPECT_EQ(locator.ytDlpPath(log), sandbox.systemFolder() + QStringLiteral("/yt-dlp"));
    EXPECT_EQ(permissionBits(sandbox.systemFolder() + QStringLiteral("/yt-dlp")), 0600);
    // Picking a system copy writes nothing to the log.
    EXPECT_TRUE(logLines.isEmpty());

    const QString ownYtDlp = sandbox.toolFolder() + QStringLiteral("/yt-dlp");
    const QString ownFFmpeg = sandbox.toolFolder() + QStringLiteral("/ffmpeg");
    writeFile(ownYtDlp, "#!/bin/sh\n", 0644);
    writeFile(ownFFmpeg, "#!/bin/sh\n", 0744);
    writeFile(sandbox.systemFolder() + QStringLiteral("/ffmpeg"), "#!/bin/sh\n", 0755);
    // Once an own copy exists it outranks the system folder, and its 0644 mode is raised to 0755
    // as it is chosen.
    EXPECT_EQ(locator.ytDlpPath(log), ownYtDlp);
    EXPECT_EQ(permissionBits(ownYtDlp), 0755);
    EXPECT_EQ(logLines, QStringList{QStringLiteral("[yt-dlp] ytDlpPath: using app-support copy at ") + ownYtDlp});
    EXPECT_EQ(locator.ffmpegPath(), ownFFmpeg);
    EXPECT_EQ(permissionBits(ownFFmpeg), 0744) << "a file with any execute bit keeps its mode";

    // A folder where a tool should be is no tool.
    QFile::remove(ownFFmpeg);
    // A directory now sits at the own ffmpeg path, so the lookup falls through to the system
    // ffmpeg.
    QDir().mkpath(ownFFmpeg);
    EXPECT_EQ(locator.ffmpegPath(), sandbox.systemFolder() + QStringLiteral("/ffmpeg"));
}

TEST(ToolLocator, AShippedYtDlpIsStagedOnceAndFFmpegIsNever)
{
    ImportSandbox sandbox;
    DownloadServiceConfiguration configuration = sandbox.configuration();
    // Only the yt-dlp bundle path is configured, although an ffmpeg file sits beside it in the
    // same folder.
    configuration.bundledYtDlpPath = sandbox.root() + QStringLiteral("/bundle/yt-dlp");
    writeFile(configuration.bundledYtDlpPath, "#!/bin/sh\necho shipped\n", 0644);
    writeFile(sandbox.root() + QStringLiteral("/bundle/ffmpeg"), "#!/bin/sh\n", 0755);
    ToolLocator locator(configuration);
    QStringList logLines;
    auto log = [&](const QString& line) { logLines.append(line); };

    const QString ownCopy = sandbox.toolFolder() + QStringLiteral("/yt-dlp");
    // The first lookup copies the shipped file byte for byte into the tool folder, gives it 0755
    // and logs the staging; the second lookup finds the own copy and logs only that it uses it.
    EXPECT_EQ(locator.ytDlpPath(log), ownCopy);
    EXPECT_EQ(readFile(ownCopy), QByteArray("#!/bin/sh\necho shipped\n"));
    EXPECT_EQ(permissionBits(ownCopy), 0755);
    EXPECT_EQ(locator.ytDlpPath(log), ownCopy);
    EXPECT_EQ(logLines, (QStringList{QStringLiteral("[yt-dlp] ytDlpPath: staged bundle copy to ") + ownCopy,
                                     QStringLiteral("[yt-dlp] ytDlpPath: using app-support copy at ") + ownCopy}));
    EXPECT_EQ(locator.ffmpegPath(), std::nullopt);
    // The neighbouring ffmpeg is never copied, so the lookup stays empty and no file appears in
    // the tool folder.
    EXPECT_FALSE(QFile::exists(sandbox.toolFolder() + QStringLiteral("/ffmpeg")));
    ToolLocator::ensureExecutable(sandbox.root() + QStringLiteral("/does-not-exist")); // nothing to report
}

// An own copy that the system cannot start (a build for another processor,
// an error page saved by a failed download, an empty file) is passed over,
// so the system's yt-dlp serves again; one that can start is used.
TEST(ToolLocator, AnOwnCopyThatCannotStartIsPassedOver)
{
    ImportSandbox sandbox;
    ToolLocator locator(sandbox.configuration());
    const QString systemCopy = sandbox.systemFolder() + QStringLiteral("/yt-dlp");
    const QString ownCopy = sandbox.toolFolder() + QStringLiteral("/yt-dlp");
    writeFile(systemCopy, "#!/bin/sh\n", 0755);
    // The test's own executable serves as a sample program this machine can start; its first 4096
    // bytes are enough for the start check.
    QFile self(QStringLiteral("/proc/self/exe"));
    ASSERT_TRUE(self.open(QIODevice::ReadOnly));
    const QByteArray ownProgram = self.read(4096);
    QByteArray otherMachine = ownProgram;
    // Only this byte differs from the runnable sample.
    otherMachine[18] = char(otherMachine[18] ^ 0x40); // another e_machine
    const struct {
        const char* name;
        QByteArray contents;
        bool used;
    } cases[] = {
        {"program for this machine", ownProgram, true},
        {"script", "#!/bin/sh\necho 2024.03.10\n", true},
        {"program for another machine", otherMachine, false},
        {"error page", "<html><body>Not Found</body></html>", false},
        {"empty file", "", false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        writeFile(ownCopy, entry.contents, 0755);
        // Each pass rewrites the own copy at 0755, so mode never decides the result: only whether
        // the contents can start does.
        EXPECT_EQ(locator.ytDlpPath([](const QString&) {}), entry.used ? ownCopy : systemCopy);
    }
}
