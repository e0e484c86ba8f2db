/*
 * Tests ScreenshotCaptureService's codec text and the two ways it converts a video to H.264: a
 * capture copy made in a work folder inside the temporary folder, and a player copy named after
 * the video and placed beside it. Each test gets an ImportSandbox whose temporary folder is set
 * through TMPDIR, VP9 clips made with ffmpeg, and either a scripted ffmpeg in the sandbox's tool
 * folder or the system's one from /usr/bin. The two kill tests run this same test binary again as
 * a child with an environment variable set. They wait for the scripted encoder to write its
 * process id, kill the child, and then check which files and processes remain. Console lines are
 * caught with gtest's stdout capture and searched for the service's log text.
 */
#include "FakeExecutable.h"
#include "ImportTestSupport.h"
#include "MediaFixtures.h"
#include "TaskRunner.h"
#include "TestPrinters.h"

#include "import/URLDownloadService.h"
#include "library/PlayerCopy.h"
#include "library/TemporaryWorkFolder.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/VideoFrameReader.h"
#include "screenshots/ScreenshotCaptureService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

using namespace vellumark;
using vellumark::test::FakeExecutable;
using vellumark::test::ImportSandbox;
using vellumark::test::MediaFixtures;
using vellumark::test::processIsGone;
using vellumark::test::readFile;
using vellumark::test::runOrThrow;
using vellumark::test::writeFile;
using Service = ScreenshotCaptureService;

namespace {

// Packs the four characters big-endian with the first one in the top byte; the fifth (the
// terminator) is not read. Casting to uint8_t keeps bytes of 0x80 or more from sign-extending.
uint32_t tag(const char text[5])
{
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) | (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

// One sandbox of tools per test, its own temporary folder, and small clips.
class TranscodeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // TMPDIR points into the sandbox, and the tests expect the service's work folders to
        // appear there, where temporaryFiles and the kill tests can inspect them.
        m_temporary = m_sandbox.root() + QStringLiteral("/tmp");
        QDir().mkpath(m_temporary);
        qputenv("TMPDIR", QFile::encodeName(m_temporary));
        // Whether a converted original is removed depends on its lying inside this folder, so it
        // must exist before clips are written into it.
        QDir().mkpath(m_sandbox.downloadsFolder());
        m_media = m_sandbox.root() + QStringLiteral("/media");
        QDir().mkpath(m_media);
    }

    // A short VP9 clip in an MP4 container, with sound.
    QString vp9Clip(const QString& folder, const QString& name = QStringLiteral("lecture.mp4"))
    {
        const QString path = folder + QLatin1Char('/') + name;
        // One second of a 160×90 test picture at 10 fps plus one second of sine tone; the realtime
        // deadline keeps VP9 encoding quick. The path is returned even if ffmpeg failed, which
        // only the EXPECT reports.
        EXPECT_TRUE(MediaFixtures::runFFmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x90:r=10:d=1", "-f", "lavfi", "-i", "sine=d=1", "-c:v",
                                              "libvpx-vp9", "-deadline", "realtime", "-c:a", "aac", "-shortest", path}));
        return path;
    }

    // A short H.264 clip in an MP4 container, with sound.
    bool h264Clip(const QString& path)
    {
        // Same picture and sound as vp9Clip but encoded as H.264; returns ffmpeg's success so
        // callers can ASSERT on it.
        return MediaFixtures::runFFmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x90:r=10:d=1", "-f", "lavfi", "-i", "sine=d=1",
                                         "-c:v", "libx264", "-c:a", "aac", "-shortest", path});
    }

    // ffmpeg stand-in: writes part of its output file, then fails.
    FakeExecutable failingFFmpeg(const QString& folder)
    {
        FakeExecutable fake(folder, QStringLiteral("ffmpeg"));
        // The empty loop leaves out holding the last argument, and ${out#file:} strips a leading
        // "file:" from it, so the script writes "partial" to the output path and exits 1.
        fake.script("for out; do :; done; printf 'partial' > \"${out#file:}\"").exitCode(1).write();
        return fake;
    }

    // The sandbox's tools with the system's real ffmpeg.
    DownloadServiceConfiguration withSystemFFmpeg() const
    {
        DownloadServiceConfiguration configuration = m_sandbox.configuration();
        // Searching only /usr/bin lets the service find the system ffmpeg; tests using the plain
        // sandbox configuration search no system folder.
        configuration.systemSearchFolders = {QStringLiteral("/usr/bin")};
        return configuration;
    }

    // Lists plain files only; work folders are directories, so tests that look for them use
    // AllEntries instead.
    QStringList temporaryFiles() const { return QDir(m_temporary).entryList(QDir::Files | QDir::NoDotAndDotDot); }

    ImportSandbox m_sandbox;
    QString m_temporary;
    QString m_media;
    QList<std::pair<QString, double>> m_reports;
    // Records every progress report in order so tests can compare the whole list.
    Service::ProgressCallback m_recorder = [this](const QString& text, double value) { m_reports.append({text, value}); };
};

} // namespace

TEST(CodecTextTest, FourCCTextAndTheAcceptedCodecs)
{
    // Only avc1, avc3, hev1 and hvc1 are accepted; VP9 and AV1 tags are not.
    struct Case
    {
        uint32_t subtype;
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        {tag("avc1"), "avc1", true},
        {tag("avc3"), "avc3", true},
        {tag("hev1"), "hev1", true},
        {tag("hvc1"), "hvc1", true},
        {tag("vp09"), "vp09", false},
        {tag("av01"), "av01", false},
        // A byte of 0x80 or more: hexadecimal without leading zeros.
        {0x80767031u, "0x80767031", false},
        {0x0076ff31u, "0x76ff31", false},
    };
    for (const Case& testCase : cases) {
        // Printable tags come back as their four letters; the other cases are printed in
        // hexadecimal.
        EXPECT_EQ(Service::fourCCText(testCase.subtype), QString::fromLatin1(testCase.text));
        EXPECT_EQ(Service::isAcceptedCodec(testCase.subtype), testCase.accepted) << testCase.text;
    }
}

TEST_F(TranscodeTest, FilesWithoutAReadableVideoTrackComeBackUnchanged)
{
    // A sound-only file has no video track; it and a path that does not exist must both come back
    // unchanged.
    const QString sound = m_media + QStringLiteral("/talk.m4a");
    ASSERT_TRUE(MediaFixtures::runFFmpeg(MediaFixtures::toneInput(440, 0.5) + QStringList{sound}));
    URLDownloadService tools(m_sandbox.configuration());
    const Service service(&tools);
    for (const QString& path : {sound, m_media + QStringLiteral("/missing.mp4")}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(runOrThrow(service.transcodeToH264IfNeeded(path, m_recorder)), path);
        const QString console = QString::fromStdString(testing::internal::GetCapturedStdout());
        EXPECT_TRUE(console.contains(QString::fromUtf8("[screenshots] codec probe \u2192 0 video track(s), 0 format desc(s) \u2014 file: ")
                                     + QFileInfo(path).fileName()))
            << console.toStdString();
        EXPECT_TRUE(console.contains(QStringLiteral("[screenshots] codec probe: no format descriptions found"))) << console.toStdString();
        EXPECT_EQ(runOrThrow(service.ensurePlayableFile(path)), path);
    }
    // No progress reports and no temporary files: no conversion was even started.
    EXPECT_TRUE(m_reports.isEmpty());
    EXPECT_TRUE(temporaryFiles().isEmpty());
}

TEST_F(TranscodeTest, FailingFFmpegLeavesNoPartialCopyAndTheVideoInPlace)
{
    // A downloaded VP9 clip needs converting, and the scripted ffmpeg in the tool folder is the
    // one the service will run.
    const QString video = vp9Clip(m_sandbox.downloadsFolder());
    FakeExecutable fake = failingFFmpeg(m_sandbox.toolFolder());
    URLDownloadService tools(m_sandbox.configuration());
    const Service service(&tools);

    testing::internal::CaptureStdout();
    EXPECT_EQ(runOrThrow(service.transcodeToH264IfNeeded(video, m_recorder)), video);
    QString console = QString::fromStdString(testing::internal::GetCapturedStdout());
    ASSERT_EQ(fake.calls().size(), 1);
    const QStringList arguments = fake.lastArguments();
    // The last argument is "file:" followed by the path; mid(5) drops those five characters.
    const QString output = arguments.last().mid(5);
    // The scripted ffmpeg received exactly the arguments the service builds for that output.
    EXPECT_EQ(arguments, Service::transcodeArguments(video, output));
    // The copy was to be made in a work folder of its own in the temporary
    // folder, which goes with it.
    const QFileInfo copyFolder(QFileInfo(output).absolutePath());
    EXPECT_EQ(copyFolder.absolutePath(), m_temporary);
    EXPECT_TRUE(copyFolder.fileName().startsWith(QLatin1String(TemporaryWorkFolder::capturePrefix))) << output.toStdString();
    // The copy's name is vellumark_h264_ followed by a 36-character upper-case UUID.
    EXPECT_TRUE(QFileInfo(output).fileName().contains(QRegularExpression(QStringLiteral("^vellumark_h264_[0-9A-F-]{36}\\.mp4$"))));
    EXPECT_FALSE(QFile::exists(output));
    // Besides the partial file, the work folder itself must be gone.
    EXPECT_TRUE(QDir(m_temporary).isEmpty()) << QDir(m_temporary).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u' ').toStdString();
    EXPECT_TRUE(console.contains(QStringLiteral("[screenshots] detected codec FourCC: 'vp09' (0x76703039)"))) << console.toStdString();
    EXPECT_TRUE(console.contains(QString::fromUtf8("[screenshots] transcode failed (Error Domain=ScreenshotCapture Code=1 \"ffmpeg transcode exited 1\") "
                                                   "\u2014 using original file")))
        << console.toStdString();
    // One report at 0 and nothing after it: the failure stops progress.
    EXPECT_EQ(m_reports, (QList<std::pair<QString, double>>{{QString::fromUtf8("Converting video format for screenshot capture\u2026"), 0}}));

    // The player copy: same failure, the video stays and the copy is gone.
    QStringList statuses;
    testing::internal::CaptureStdout();
    EXPECT_EQ(runOrThrow(service.ensurePlayableFile(video, [&](const QString& text) { statuses.append(text); })), video);
    console = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(QFile::exists(video));
    // After the failed player copy, neither the finished copy's name nor the partial path may
    // exist.
    EXPECT_FALSE(QFile::exists(Service::playerCopyPath(video)));
    EXPECT_FALSE(QFile::exists(PlayerCopy::partialPathFor(video)));
    EXPECT_EQ(statuses, QStringList{QString::fromUtf8("Converting video format\u2026")});
    EXPECT_TRUE(console.contains(QString::fromUtf8("[player] transcode failed: Error Domain=ScreenshotCapture Code=1 \"ffmpeg exited 1\" \u2014 keeping original")))
        << console.toStdString();

    // The copy asked for a file the player refused: the reader is told it
    // cannot be converted; the exit status goes to the log only.
    testing::internal::CaptureStdout();
    // copyForPlayer reports why no copy came out instead of returning the original; its console
    // output is discarded.
    const Service::PlayerCopyOutcome refused = runOrThrow(service.copyForPlayer(video));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(refused.copyPath, std::nullopt);
    EXPECT_EQ(refused.failureKind, Service::PlayerCopyOutcome::Failure::notConvertible);
}

TEST_F(TranscodeTest, AnExistingPlayerCopyIsUsedOnlyWhenItOpens)
{
    const QString finished = m_media + QStringLiteral("/finished.mp4");
    ASSERT_TRUE(h264Clip(finished));
    // Bytes of a valid H.264 file, used to seed copies that open.
    const QByteArray finishedBytes = readFile(finished);
    URLDownloadService tools(withSystemFFmpeg());
    const Service service(&tools);
    struct Case
    {
        const char* name;
        QByteArray copyBytes;
        bool used; // played as it is, nothing run and nothing deleted
    };
    const Case cases[] = {
        {"a finished copy", finishedBytes, true},
        {"an empty file", QByteArray(), false},
        // What a kill during the conversion leaves: the start of the file, no index.
        {"a copy cut short", finishedBytes.left(finishedBytes.size() / 2), false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A new VP9 clip for each case, since making a new copy removes the downloaded original.
        const QString video = vp9Clip(m_sandbox.downloadsFolder());
        const QString copy = Service::playerCopyPath(video);
        // The copy sits beside the video with the stem followed by "_h264.mp4".
        EXPECT_EQ(copy, m_sandbox.downloadsFolder() + QStringLiteral("/lecture_h264.mp4"));
        writeFile(copy, testCase.copyBytes);
        // A partial copy that an earlier run left beside it.
        writeFile(PlayerCopy::partialPathFor(video), "unfinished");
        testing::internal::CaptureStdout();
        EXPECT_EQ(runOrThrow(service.ensurePlayableFile(video)), copy);
        const QString console = QString::fromStdString(testing::internal::GetCapturedStdout());
        // A copy that opens is used and the original stays; a copy that is made again removes the
        // downloaded original.
        EXPECT_EQ(QFile::exists(video), testCase.used) << "a downloaded original goes only once a new copy is made";
        if (testCase.used) {
            EXPECT_EQ(readFile(copy), finishedBytes);
            EXPECT_TRUE(console.contains(QStringLiteral("[player] H.264 version already exists at lecture_h264.mp4")))
                << console.toStdString();
        } else {
            // A remade copy must open with more than half of the one-second clip, and the partial
            // left beside it must be gone.
            MediaResult<MediaAsset> asset = MediaAsset::open(copy);
            ASSERT_TRUE(asset) << "made again";
            EXPECT_GT(asset.value().durationSeconds(), 0.5);
            EXPECT_FALSE(QFile::exists(PlayerCopy::partialPathFor(video)));
            EXPECT_TRUE(console.contains(QString::fromUtf8("[player] H.264 version at lecture_h264.mp4 does not open")))
                << console.toStdString();
        }
        // Cleaned up so the next case starts with no copy and no partial.
        QFile::remove(copy);
        QFile::remove(PlayerCopy::partialPathFor(video));
    }

    // Without its source a copy that does not open cannot be made again: it stays.
    const QString gone = m_sandbox.downloadsFolder() + QStringLiteral("/gone.webm");
    const QString cutShort = Service::playerCopyPath(gone);
    writeFile(cutShort, finishedBytes.left(finishedBytes.size() / 2));
    // With the source missing, the source path itself comes back and the cut-short copy keeps its
    // bytes.
    EXPECT_EQ(runOrThrow(service.ensurePlayableFile(gone)), gone);
    EXPECT_EQ(readFile(cutShort), finishedBytes.left(finishedBytes.size() / 2));
}

// The player copy's encoder, killed with the program, leaves nothing that
// passes for a finished copy, and does not outlive the program; the next
// start makes the copy again.
TEST_F(TranscodeTest, AKillDuringThePlayerCopyLeavesNoCopyAndNoEncoder)
{
    // Set only in the child started below, which runs just this block: it starts the player copy
    // and waits on the scripted encoder until it is killed. Its tool and downloads folders are
    // placed under the parent's sandbox root, so it finds the parent's clip and scripted ffmpeg.
    if (qEnvironmentVariableIsSet("VELLUMARK_PLAYER_COPY_UNTIL_KILLED")) {
        const QString root = qEnvironmentVariable("VELLUMARK_PLAYER_COPY_UNTIL_KILLED");
        DownloadServiceConfiguration configuration = m_sandbox.configuration();
        configuration.toolFolder = root + QStringLiteral("/io.tessolin.Vellumark");
        configuration.downloadsFolder = configuration.toolFolder + QStringLiteral("/downloads");
        // No system folders, so the scripted ffmpeg is the only one it can find.
        configuration.systemSearchFolders = {};
        URLDownloadService tools(configuration);
        runOrThrow(Service(&tools).ensurePlayableFile(configuration.downloadsFolder + QStringLiteral("/lecture.mp4")));
        FAIL() << "the encoder was expected to run until the program was killed";
    }
    const QString video = vp9Clip(m_sandbox.downloadsFolder());
    const QString finished = m_media + QStringLiteral("/finished.mp4");
    ASSERT_TRUE(h264Clip(finished));
    const QString pidFile = m_sandbox.root() + QStringLiteral("/encoder.pid");
    // The encoder writes the first half of a copy, then works on (the shell
    // becomes the sleep, so the process that the program started is the one
    // that waits).
    FakeExecutable fake(m_sandbox.toolFolder(), QStringLiteral("ffmpeg"));
    // head writes the first half of the finished clip to the output, and $$ is the shell's pid,
    // which after exec belongs to sleep, so the recorded pid is the process the program started.
    fake.script("for out; do :; done\n"
                "head -c " + QByteArray::number(QFileInfo(finished).size() / 2) + " '" + QFile::encodeName(finished)
                + "' > \"${out#file:}\"\n"
                "echo $$ > '" + QFile::encodeName(pidFile) + "'\n"
                "exec sleep 60\n")
        .write();

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELLUMARK_PLAYER_COPY_UNTIL_KILLED"), m_sandbox.root());
    program.setProcessEnvironment(environment);
    // Runs this same binary with a filter that selects only this test.
    program.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=TranscodeTest.AKillDuringThePlayerCopyLeavesNoCopyAndNoEncoder")});
    QElapsedTimer waited;
    waited.start();
    // Polls every 50 ms until the pid is written, the child exits, or 60 s pass.
    while (readFile(pidFile).trimmed().isEmpty() && program.state() != QProcess::NotRunning && waited.elapsed() < 60000)
        program.waitForFinished(50);
    const qint64 encoder = readFile(pidFile).trimmed().toLongLong();
    // A pid of zero means the child ended before the encoder started; its output is shown.
    ASSERT_GT(encoder, 0) << program.readAllStandardOutput().toStdString();
    // On Unix QProcess::kill sends SIGKILL, so the child gets no chance to clean up.
    program.kill();
    ASSERT_TRUE(program.waitForFinished(30000));

    const bool encoderEnded = processIsGone(encoder);
    // Kills a surviving encoder so it does not linger after the test, which still fails.
    if (!encoderEnded)
        ::kill(pid_t(encoder), SIGKILL);
    EXPECT_TRUE(encoderEnded) << "the encoder outlived the program";
    const QString copy = Service::playerCopyPath(video);
    // The half-written output must not carry the finished copy's name.
    EXPECT_FALSE(QFile::exists(copy)) << "a copy cut short carries the finished copy's name";
    EXPECT_TRUE(QFile::exists(video));

    // The next start, with a working ffmpeg.
    QFile::remove(fake.path());
    URLDownloadService tools(withSystemFFmpeg());
    EXPECT_EQ(runOrThrow(Service(&tools).ensurePlayableFile(video)), copy);
    MediaResult<MediaAsset> asset = MediaAsset::open(copy);
    ASSERT_TRUE(asset);
    EXPECT_GT(asset.value().durationSeconds(), 0.5);
    EXPECT_FALSE(QFile::exists(PlayerCopy::partialPathFor(video))) << "the leftover partial copy is removed";
}

// The capture's copy, cut short by a kill of the program, is gone after the
// next start's sweep of what runs left, and its encoder ends with the program.
TEST_F(TranscodeTest, AKillDuringTheCaptureCopyLeavesNothingAfterTheNextStart)
{
    if (qEnvironmentVariableIsSet("VELLUMARK_CAPTURE_COPY_UNTIL_KILLED")) {
        const QString root = qEnvironmentVariable("VELLUMARK_CAPTURE_COPY_UNTIL_KILLED");
        // The copy's work folder goes to the parent's m_temporary, the folder the parent inspects
        // afterwards.
        qputenv("TMPDIR", QFile::encodeName(root + QStringLiteral("/tmp")));
        DownloadServiceConfiguration configuration = m_sandbox.configuration();
        configuration.toolFolder = root + QStringLiteral("/io.tessolin.Vellumark");
        configuration.downloadsFolder = configuration.toolFolder + QStringLiteral("/downloads");
        configuration.systemSearchFolders = {};
        URLDownloadService tools(configuration);
        runOrThrow(Service(&tools).transcodeToH264IfNeeded(root + QStringLiteral("/media/lecture.mp4"), {}));
        FAIL() << "the encoder was expected to run until the program was killed";
    }
    // Written to m_media, where the child looks for media/lecture.mp4.
    vp9Clip(m_media);
    const QString finished = m_media + QStringLiteral("/finished.mp4");
    ASSERT_TRUE(h264Clip(finished));
    const QString pidFile = m_sandbox.root() + QStringLiteral("/encoder.pid");
    FakeExecutable fake(m_sandbox.toolFolder(), QStringLiteral("ffmpeg"));
    fake.script("for out; do :; done\n"
                "head -c " + QByteArray::number(QFileInfo(finished).size() / 2) + " '" + QFile::encodeName(finished)
                + "' > \"${out#file:}\"\n"
                "echo $$ > '" + QFile::encodeName(pidFile) + "'\n"
                "exec sleep 60\n")
        .write();

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELLUMARK_CAPTURE_COPY_UNTIL_KILLED"), m_sandbox.root());
    // The program's own files (its home, its sandbox) stay out of the folder looked at.
    const QString programFiles = m_sandbox.root() + QStringLiteral("/program");
    QDir().mkpath(programFiles);
    // Only the child's own qputenv, set just before the copy, points TMPDIR at m_temporary, so
    // only the copy's work folder appears there.
    environment.insert(QStringLiteral("TMPDIR"), programFiles);
    program.setProcessEnvironment(environment);
    program.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=TranscodeTest.AKillDuringTheCaptureCopyLeavesNothingAfterTheNextStart")});
    QElapsedTimer waited;
    waited.start();
    while (readFile(pidFile).trimmed().isEmpty() && program.state() != QProcess::NotRunning && waited.elapsed() < 60000)
        program.waitForFinished(50);
    const qint64 encoder = readFile(pidFile).trimmed().toLongLong();
    ASSERT_GT(encoder, 0) << program.readAllStandardOutput().toStdString();
    program.kill();
    ASSERT_TRUE(program.waitForFinished(30000));
    const bool encoderEnded = processIsGone(encoder);
    if (!encoderEnded)
        ::kill(pid_t(encoder), SIGKILL);
    EXPECT_TRUE(encoderEnded) << "the encoder outlived the program";
    // What the kill left: the copy cut short, in its work folder.
    const QStringList left = QDir(m_temporary).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    ASSERT_EQ(left.size(), 1) << left.join(u' ').toStdString();
    // Inside that one work folder, exactly one cut-short copy is expected.
    const QStringList copies = QDir(m_temporary + u'/' + left.first()).entryList({QStringLiteral("vellumark_h264_*.mp4")}, QDir::Files);
    EXPECT_EQ(copies.size(), 1) << left.first().toStdString();

    // The next start.
    EXPECT_EQ(TemporaryWorkFolder::removeAbandoned(m_temporary, TemporaryWorkFolder::applicationPrefixes()),
              QStringList{m_temporary + u'/' + left.first()});
    EXPECT_TRUE(QDir(m_temporary).isEmpty()) << QDir(m_temporary).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u' ').toStdString();
}

TEST_F(TranscodeTest, WithoutFFmpegTheCaptureReadsTheVideoItself)
{
    const QString video = vp9Clip(m_media);
    // No ffmpeg anywhere, and no address to install one from.
    URLDownloadService tools(m_sandbox.configuration());
    const Service service(&tools);
    testing::internal::CaptureStdout();
    EXPECT_EQ(runOrThrow(service.transcodeToH264IfNeeded(video, m_recorder)), video);
    const QString console = QString::fromUtf8(testing::internal::GetCapturedStdout().c_str());
    // The service tries to install ffmpeg, reports that at 0, and reports nothing more.
    EXPECT_EQ(m_reports, (QList<std::pair<QString, double>>{{QString::fromUtf8("Installing ffmpeg for screenshot capture\u2026"), 0}}));
    EXPECT_TRUE(console.contains(QString::fromUtf8("[screenshots] codec 'vp09' not H.264/HEVC; ffmpeg unavailable")));
    EXPECT_EQ(runOrThrow(service.ensurePlayableFile(video)), video);
    EXPECT_TRUE(QFile::exists(video));
    testing::internal::CaptureStdout();
    // A missing converter is reported as converterMissing, unlike the failed run's notConvertible.
    EXPECT_EQ(runOrThrow(service.copyForPlayer(video)).failureKind, Service::PlayerCopyOutcome::Failure::converterMissing);
    testing::internal::GetCapturedStdout();
}

TEST_F(TranscodeTest, RealPlayerCopyReplacesOnlyADownloadedOriginal)
{
    URLDownloadService tools(withSystemFFmpeg());
    const Service service(&tools);
    struct Case
    {
        const char* name;
        QString folder;
        bool originalRemoved;
    };
    // A folder whose name only begins like the downloads folder's is not inside it.
    const QString lookalike = m_sandbox.downloadsFolder() + QStringLiteral("-mine");
    // The lookalike folder must exist before a clip is written into it.
    QDir().mkpath(lookalike);
    const Case cases[] = {
        {"downloaded", m_sandbox.downloadsFolder(), true},
        {"the user's own", m_media, false},
        {"beside the downloads folder", lookalike, false},
    };
    for (const Case& testCase : cases) {
        // A new clip in each case's folder, converted with the system ffmpeg.
        const QString video = vp9Clip(testCase.folder);
        testing::internal::CaptureStdout();
        const QString playable = runOrThrow(service.ensurePlayableFile(video));
        const QString console = QString::fromStdString(testing::internal::GetCapturedStdout());
        EXPECT_EQ(playable, Service::playerCopyPath(video)) << testCase.name;
        MediaResult<MediaAsset> asset = MediaAsset::open(playable);
        ASSERT_TRUE(asset) << testCase.name;
        // The copy is H.264 and keeps the clip's one sound stream.
        EXPECT_EQ(VideoFrameReader::codecSubtype(asset.value()), tag("avc1")) << testCase.name;
        EXPECT_EQ(asset.value().audioStreams().size(), 1) << testCase.name;
        EXPECT_EQ(QFile::exists(video), !testCase.originalRemoved) << testCase.name;
        // The log's last line says whether the original was removed or kept.
        const QString ending = testCase.originalRemoved ? QStringLiteral("[player] transcode complete; original VP9/AV1 file removed")
                                                        : QStringLiteral("[player] transcode complete; original kept");
        EXPECT_TRUE(console.contains(ending)) << testCase.name << console.toStdString();
    }
}

// Two videos of long names that differ only at the end, and a video whose
// name is as long as a name may be and ends as a copy's: each gets a copy
// of its own, that plays its own picture, and no video is taken for a copy.
TEST_F(TranscodeTest, LongNamedVideosGetCopiesOfTheirOwn)
{
    URLDownloadService tools(withSystemFFmpeg());
    const Service service(&tools);
    // Pads with 'x' to the given UTF-8 byte length: 253 bytes with " episode 1.webm" (15 bytes)
    // gives 238 x's; 255 bytes is the usual limit for a file name.
    const auto nameOfBytes = [](int bytes, const QString& ending) {
        return QString(bytes - int(ending.toUtf8().size()), u'x') + ending;
    };
    struct Case
    {
        QString name;
        int seconds;
    } cases[] = {
        {nameOfBytes(253, QStringLiteral(" episode 1.webm")), 1},
        {nameOfBytes(253, QStringLiteral(" episode 2.webm")), 3},
        {nameOfBytes(255, QStringLiteral("_h264.mp4")), 2},
    };
    QStringList copies;
    for (const Case& c : cases) {
        const QString video = m_media + u'/' + c.name;
        // -f mp4 sets the container even though two names end in .webm; these clips have no sound.
        ASSERT_TRUE(MediaFixtures::runFFmpeg({"-f", "lavfi", "-i", QStringLiteral("testsrc2=s=160x90:r=10:d=%1").arg(c.seconds), "-c:v",
                                              "libvpx-vp9", "-deadline", "realtime", "-f", "mp4", video}));
        const QString playable = runOrThrow(service.ensurePlayableFile(video));
        // Even the video whose name ends like a copy's gets a different path.
        EXPECT_NE(playable, video) << c.seconds;
        EXPECT_TRUE(QFile::exists(video)) << "the video itself is kept";
        MediaResult<MediaAsset> asset = MediaAsset::open(playable);
        ASSERT_TRUE(asset);
        EXPECT_EQ(VideoFrameReader::codecSubtype(asset.value()), tag("avc1"));
        // Durations of 1, 3 and 2 seconds show which video each copy was made from.
        EXPECT_NEAR(asset.value().durationSeconds(), c.seconds, 0.5) << "the copy is of this video";
        copies.append(playable);
    }
    // Three distinct paths: no two videos share a copy.
    EXPECT_EQ(QSet<QString>(copies.cbegin(), copies.cend()).size(), 3);
    // The copy is used again the next time.
    EXPECT_EQ(runOrThrow(service.ensurePlayableFile(m_media + u'/' + cases[0].name)), copies.at(0));
}
