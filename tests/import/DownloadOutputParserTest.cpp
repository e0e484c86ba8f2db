/*
 * Checks the text-handling side of the import downloader without starting any process or touching
 * the network. DownloadOutputParser turns yt-dlp output lines into changes on a
 * DownloadProgressState, and DownloadStreamReader splits raw pipe bytes into lines and thins out
 * progress lines. ToolOutputText reads version strings and uploader names from tool output, and
 * ReleaseInformation reads release JSON, build information, checksum lists and download addresses.
 * Each test feeds fixed text to a static function or a fresh reader and compares the result. The
 * parser tests start from a known state so they can tell which fields a line changed and which it
 * left alone.
 */
#include "import/DownloadOutputParser.h"
#include "import/DownloadStreamReader.h"
#include "import/ReleaseInformation.h"
#include "import/ToolOutputText.h"

#include "TestPrinters.h"

#include <gtest/gtest.h>

using namespace vellumark;
using namespace std::chrono_literals;

namespace {

// The status texts the parser writes for stream index 1, 2 and 0. The progress cases below expect
// a percentage appended to them.
const QString video = QStringLiteral("Downloading video\u2026");
const QString audio = QStringLiteral("Downloading audio\u2026");
const QString plain = QStringLiteral("Downloading\u2026");

// Builds a state part-way through a stream, with progress 0.25 and placeholder speed and ETA, so a
// case can show that a line left a field at its earlier value.
DownloadProgressState stateAtStream(int streamIndex)
{
    DownloadProgressState state;
    state.downloadStreamIndex = streamIndex;
    state.progress = 0.25;
    state.downloadSpeed = QStringLiteral("old speed");
    state.downloadETA = QStringLiteral("old eta");
    return state;
}

} // namespace

TEST(DownloadOutputParser, ProgressLinesSetProgressStatusSpeedAndRemainingTime)
{
    struct Case
    {
        int streamIndex;
        QString line;
        double progress;
        QString statusText;
        QString speed;
        QString remaining;
    };
    // Each case gives the starting stream, the line, and the expected progress, status, speed and
    // remaining time. For example, 45.3% gives progress 0.453 and " 45%" in the status. The 99.9%
    // case shows " 99%", so the shown percentage is cut down, not rounded. A finished line has "in
    // 00:00:00" and no "ETA", so it leaves the remaining time at its earlier value.
    const QString typical = QStringLiteral("[download]  45.3% of 120.50MiB at    2.31MiB/s ETA 00:41");
    const Case cases[] = {
        {1, typical, 0.453, video + QStringLiteral(" 45%"), QStringLiteral("2.31MiB/s"), QStringLiteral("00:41")},
        // the audio stream only changes the text: the bar follows the video stream
        {2, typical, 0.25, audio + QStringLiteral(" 45%"), QStringLiteral("2.31MiB/s"), QStringLiteral("00:41")},
        {0, typical, 0.453, plain + QStringLiteral(" 45%"), QStringLiteral("2.31MiB/s"), QStringLiteral("00:41")},
        {1, QStringLiteral("[download] 100% of 88.60KiB in 00:00:00 at 31.29MiB/s"), 1.0, video + QStringLiteral(" 100%"),
         QStringLiteral("31.29MiB/s"), QStringLiteral("old eta")},
        {1, QStringLiteral("[download]  99.9% of 1.00GiB at 10.00KiB/s ETA 01:40"), 0.999, video + QStringLiteral(" 99%"),
         QStringLiteral("10.00KiB/s"), QStringLiteral("01:40")},
        // the downloader prints words while it cannot measure: earlier values stay
        {1, QStringLiteral("[download]   1.1% of   88.60KiB at  Unknown B/s ETA Unknown"), 0.011,
         video + QStringLiteral(" 1%"), QStringLiteral("old speed"), QStringLiteral("old eta")},
    };
    // Every case starts from its own fresh state, so no case sees another case's changes.
    for (const Case& item : cases) {
        SCOPED_TRACE(item.line.toStdString() + " at stream " + std::to_string(item.streamIndex));
        DownloadProgressState state = stateAtStream(item.streamIndex);
        DownloadOutputParser::applyLine(item.line, state);
        EXPECT_DOUBLE_EQ(state.progress, item.progress);
        EXPECT_EQ(state.statusText, item.statusText);
        EXPECT_EQ(state.downloadSpeed, item.speed);
        EXPECT_EQ(state.downloadETA, item.remaining);
    }
}

// Destination lines set the stream index by their order: the first gives 1 (video) and the second
// gives 2 (audio), and each records its path. The merger line replaces the path with the quoted
// merged file and sets progress to 1.0. It is the only line here whose returned diagnostics are
// checked: one line describing the path change.
TEST(DownloadOutputParser, FollowsTwoStreamsThroughTheMergeToTheMergedFile)
{
    DownloadProgressState state;
    DownloadOutputParser::applyLine(QStringLiteral("[download] Destination: /d/T.f137.mp4"), state);
    EXPECT_EQ(state.downloadStreamIndex, 1);
    EXPECT_EQ(state.statusText, video);
    // A finished first stream sits between the two destinations, and the second destination must
    // still move the index on to 2.
    DownloadOutputParser::applyLine(QStringLiteral("[download] 100.0% of 10.00MiB at 5.00MiB/s ETA 00:00"), state);
    DownloadOutputParser::applyLine(QStringLiteral("[download] Destination: /d/T.f140.m4a"), state);
    EXPECT_EQ(state.downloadStreamIndex, 2);
    EXPECT_EQ(state.statusText, audio);
    EXPECT_EQ(state.currentDownloadPath, QStringLiteral("/d/T.f140.m4a"));
    const QStringList diagnostics = DownloadOutputParser::applyLine(
        QStringLiteral("[Merger] Merging formats into \"/d/T.mp4\""), state);
    EXPECT_EQ(state.currentDownloadPath, QStringLiteral("/d/T.mp4"));
    EXPECT_EQ(state.statusText, QStringLiteral("Merging streams\u2026"));
    EXPECT_EQ(state.progress, 1.0);
    EXPECT_EQ(diagnostics, QStringList{QStringLiteral("[yt-dlp] currentDownloadPath \u2190 Merger: /d/T.mp4")});
}

TEST(DownloadOutputParser, AlreadyDownloadedAndMalformedLines)
{
    DownloadProgressState state;
    // The path is everything between "[download] " and " has already been downloaded", inner
    // spaces kept. The line also marks the download as complete.
    DownloadOutputParser::applyLine(QStringLiteral("[download] /d/Lecture 3.mp4 has already been downloaded"), state);
    EXPECT_EQ(state.currentDownloadPath, QStringLiteral("/d/Lecture 3.mp4"));
    EXPECT_EQ(state.progress, 1.0);
    EXPECT_EQ(state.statusText, QStringLiteral("Already downloaded."));

    // Lines of the right kind but without their separator change nothing.
    const QStringList malformed{QStringLiteral("[download] Destination:/no-blank.mp4"),
                                QStringLiteral("[Merger] Merging formats into /d/unquoted.mp4"),
                                QStringLiteral("[download] relative.mp4 has already been downloaded"),
                                QStringLiteral("[info] something else entirely")};
    // Each malformed line is applied to a default state and must leave it equal to a default
    // state. The relative-path line is ignored as well, so an already-downloaded path without a
    // leading slash is not taken.
    for (const QString& line : malformed) {
        SCOPED_TRACE(line.toStdString());
        DownloadProgressState untouched;
        DownloadOutputParser::applyLine(line, untouched);
        EXPECT_EQ(untouched, DownloadProgressState());
    }
}

TEST(DownloadOutputParser, ErrorOutputCollectsLinesAndShowsTheLastRealOne)
{
    // applyErrorText takes a chunk that may hold several lines. Each line goes into stderrAccum,
    // which gives three entries here, since the trailing newline adds none. The status shows the
    // last line that is not a "[PYI-…]" wrapper line.
    DownloadProgressState state;
    state.statusText = QStringLiteral("before");
    DownloadOutputParser::applyErrorText(
        QStringLiteral("ERROR: first\nERROR: [youtube] abc: second\n[PYI-1234:WARNING] wrapper note\n"), state);
    EXPECT_EQ(state.stderrAccum.size(), 3);
    EXPECT_EQ(state.statusText, QStringLiteral("ERROR: [youtube] abc: second"));

    // A chunk holding only a wrapper line is still collected but leaves the status as it was.
    DownloadOutputParser::applyErrorText(QStringLiteral("[PYI-99:ERROR] only the wrapper\n"), state);
    EXPECT_EQ(state.statusText, QStringLiteral("ERROR: [youtube] abc: second"));
    // failureMessage joins the collected lines with newlines, leaving out wrapper lines. When only
    // wrapper lines were collected, it returns an empty string.
    EXPECT_EQ(DownloadOutputParser::failureMessage(state.stderrAccum),
              QStringLiteral("ERROR: first\nERROR: [youtube] abc: second"));
    EXPECT_EQ(DownloadOutputParser::failureMessage({QStringLiteral("[PYI-1:x]")}), QString());
}

TEST(DownloadOutputParser, LoginErrorsAreRecognisedWhateverTheirCase)
{
    // Sign-in, login-required, members-only, HTTP 403, private and age-restricted messages count,
    // in any letter case. A 401 counts when it comes from a named site's metadata, but not from
    // the generic extractor. A 404 and an empty message do not count.
    const std::pair<const char*, bool> cases[] = {
        {"ERROR: [youtube] abc: Sign in to confirm you are not a bot", true},
        {"ERROR: [instagram] LOGIN_REQUIRED", true},
        {"This video is only available to Members of this channel", true},
        {"ERROR: HTTP Error 403: Forbidden", true},
        {"ERROR: [youtube] Private video. Sign in if you've been granted access", true},
        {"Age-restricted video", true},
        {"ERROR: [vimeo] 12345: Unable to download JSON metadata: 401", true},
        {"ERROR: [generic] Unable to download webpage: 401", false},
        {"ERROR: Unable to download webpage: HTTP Error 404: Not Found", false},
        {"", false},
    };
    for (const auto& [message, expected] : cases)
        EXPECT_EQ(DownloadOutputParser::isLoginError(QString::fromUtf8(message)), expected) << message;
}

// append holds back both an unfinished line and an unfinished UTF-8 sequence. Here the first call
// ends just after the accented letter's first byte, so it returns nothing.
TEST(DownloadStreamReader, JoinsLinesAndCharactersCutByPipeReads)
{
    DownloadStreamReader reader;
    const QByteArray line = QStringLiteral("[download] Destination: /d/Caf\u00e9 Lecture.mp4\n").toUtf8();
    const qsizetype cut = line.indexOf("\xc3") + 1; // inside the two bytes of the accented letter
    EXPECT_TRUE(reader.append(line.left(cut)).isEmpty());
    // The rest completes the line. The empty line that follows is dropped, and "next" is held
    // until its newline arrives.
    EXPECT_EQ(reader.append(line.mid(cut) + "\n\nnext"),
              QStringList{QStringLiteral("[download] Destination: /d/Caf\u00e9 Lecture.mp4")});
    EXPECT_EQ(reader.append(" line\n"), QStringList{QStringLiteral("next line")});
    // Every line ended with a newline, so nothing is left over.
    EXPECT_TRUE(reader.takeRemainder().isEmpty());
}

// selectLinesToApply passes at most one progress line per interval and drops the others. The
// interval here is 1/15 s, about 66.7 ms.
TEST(DownloadStreamReader, ThinsOutProgressButKeepsEveryOtherLineInOrder)
{
    const QString first = QStringLiteral("[download]  10.0% of 1MiB");
    const QString second = QStringLiteral("[download]  20.0% of 1MiB");
    const QString third = QStringLiteral("[download]  30.0% of 1MiB");
    const QString destination = QStringLiteral("[download] Destination: /d/a.mp4");
    // Times are passed in explicitly, so the test does not depend on the real clock.
    const auto start = DownloadStreamReader::Clock::time_point() + 1h;
    constexpr std::chrono::duration<double> interval{1.0 / 15.0};

    DownloadStreamReader reader;
    // The first progress line seen always passes.
    EXPECT_EQ(reader.selectLinesToApply({first}, interval, start), QStringList{first});
    // Only 10 ms have passed since the last applied line, less than the interval, so the whole
    // batch is dropped.
    EXPECT_TRUE(reader.selectLinesToApply({first, second, third}, interval, start + 10ms).isEmpty());
    // 100 ms after the first line, the interval has passed, and only the newest progress line of
    // the batch is applied.
    EXPECT_EQ(reader.selectLinesToApply({first, second, third}, interval, start + 100ms), QStringList{third});
    // A progress line followed by another kind of line always passes, whatever the time.
    EXPECT_EQ(reader.selectLinesToApply({first, second, destination, QStringLiteral("[info] noise")}, interval,
                                        start + 101ms),
              (QStringList{second, destination}));
}

TEST(ToolOutputText, VersionsAndUploaderNames)
{
    // The version is the output trimmed of whitespace. Bytes that are not valid UTF-8 give an
    // empty string.
    EXPECT_EQ(ToolOutputText::ytDlpVersion("2024.03.10\n"), QStringLiteral("2024.03.10"));
    EXPECT_EQ(ToolOutputText::ytDlpVersion("\xff\xfe"), QString());

    // The version is the word after "ffmpeg version", ending at a space, tab or newline. Output
    // without that phrase gives an empty string.
    const std::pair<const char*, const char*> ffmpegCases[] = {
        {"ffmpeg version 7.1 Copyright (c) 2000-2024\nbuilt with clang", "7.1"},
        {"ffmpeg version 6.0-static https://johnvansickle.com", "6.0-static"},
        {"ffmpeg version 5.1.9-0+deb12u1\tCopyright", "5.1.9-0+deb12u1"},
        {"ffmpeg version N-113000", "N-113000"},
        {"no such word here", ""},
    };
    for (const auto& [output, expected] : ffmpegCases)
        EXPECT_EQ(ToolOutputText::ffmpegVersion(output), QString::fromUtf8(expected)) << output;

    // The name is trimmed. Exactly "NA", or only whitespace, gives no name, but "NAX" is kept, and
    // so are inner line breaks.
    const std::pair<const char*, std::optional<QString>> uploaderCases[] = {
        {"MIT OpenCourseWare\n", QStringLiteral("MIT OpenCourseWare")},
        {"   Leading Blanks", QStringLiteral("Leading Blanks")},
        {"NA", std::nullopt},
        {"NA\n", std::nullopt},
        {"NAX", QStringLiteral("NAX")},
        {"first\nsecond\n", QStringLiteral("first\nsecond")},
        {" \n\t", std::nullopt},
    };
    for (const auto& [output, expected] : uploaderCases)
        EXPECT_EQ(ToolOutputText::uploaderName(output), expected) << output;
}

TEST(ReleaseInformation, ReadsReleaseTagsBuildInformationAndChecksumLists)
{
    // latestReleaseTag succeeds only when tag_name is a string. A missing tag, a number, or text
    // that is not JSON each fail.
    EXPECT_EQ(ReleaseInformation::latestReleaseTag(R"({"tag_name":"2024.03.10","name":"x"})").value(),
              QStringLiteral("2024.03.10"));
    for (const char* bad : {R"({"name":"x"})", R"({"tag_name":5})", "<html>rate limited</html>"})
        EXPECT_FALSE(ReleaseInformation::latestReleaseTag(bad).succeeded()) << bad;

    // ffmpegBuildInfo reads version and download.zip.url. The second argument is the host name
    // used in error texts.
    const auto info = ReleaseInformation::ffmpegBuildInfo(
        R"({"version":"7.1","download":{"zip":{"url":"https://builds.example/ffmpeg-7.1.zip","size":1}}})",
        QStringLiteral("builds.example"));
    ASSERT_TRUE(info.succeeded());
    EXPECT_EQ(info.value().version, QStringLiteral("7.1"));
    EXPECT_EQ(info.value().zipURL.toString(), QStringLiteral("https://builds.example/ffmpeg-7.1.zip"));

    // A URL that does not parse fails with domain "FFmpegInstaller" and code 2, and the
    // description names the host that was passed in. A missing zip entry also fails, even with an
    // empty host.
    const auto badAddress = ReleaseInformation::ffmpegBuildInfo(
        R"({"version":"7.1","download":{"zip":{"url":"not a url at all"}}})", QStringLiteral("builds.example"));
    ASSERT_FALSE(badAddress.succeeded());
    EXPECT_EQ(badAddress.error().domain, QStringLiteral("FFmpegInstaller"));
    EXPECT_EQ(badAddress.error().code, 2);
    EXPECT_EQ(badAddress.error().description, QStringLiteral("Invalid download URL returned by builds.example."));
    EXPECT_FALSE(ReleaseInformation::ffmpegBuildInfo(R"({"version":"7.1","download":{}})", QString()).succeeded());

    // Each checksum line is a 64-character digest, two spaces and a file name. The name must match
    // whole, so "yt-dlp" and "yt-dlp_linux.zip" do not answer for "yt-dlp_linux". A name with no
    // line gives nullopt.
    const QByteArray digest(64, 'a');
    const QByteArray sums = QByteArray(64, 'b') + "  yt-dlp\n" + digest + "  yt-dlp_linux\n" + QByteArray(64, 'c')
        + "  yt-dlp_linux.zip\n";
    EXPECT_EQ(ReleaseInformation::sha256For(sums, QStringLiteral("yt-dlp_linux")), digest);
    EXPECT_EQ(ReleaseInformation::sha256For(sums, QStringLiteral("yt-dlp_macos")), std::nullopt);
}

TEST(ReleaseInformation, OnlySecureOrLocalAddressesAreDownloadedFrom)
{
    const std::pair<const char*, bool> cases[] = {
        {"https://github.com/yt-dlp/yt-dlp/releases/latest/download/yt-dlp_linux", true},
        {"http://127.0.0.1:8080/file", true},
        {"http://localhost/file", true},
        {"http://[::1]:9/file", true},
        {"http://github.com/file", false},
        {"http://127.0.0.1.example.com/file", false},
        {"ftp://127.0.0.1/file", false},
        {"file:///usr/bin/ffmpeg", false},
    };
    for (const auto& [address, expected] : cases)
        EXPECT_EQ(ReleaseInformation::isSafeDownloadAddress(QUrl(QString::fromUtf8(address))), expected) << address;
}
