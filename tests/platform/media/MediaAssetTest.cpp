/*
 * Checks how MediaAsset::open describes media files and how it refuses files it cannot or must not
 * read. The files are made with ffmpeg in a temporary folder or written by hand. Each test gets
 * its own fixture, so each test builds its files in a fresh folder that is removed afterwards. A
 * parameterised suite opens one file per failure case; each case prepares the folder itself and
 * names the error kind it expects. Further tests list the streams of a two-track video, keep cover
 * art out of the video streams, and use the process's read counter to show that a costly further
 * look at a transport stream is made once per unchanged file.
 */
#include "MediaFixtures.h"
#include "TestPrinters.h"

#include "platform/media/MediaAsset.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace vellumark;
using vellumark::test::MediaFixtures;

namespace {

// Every test constructs its own fixture, so m_folder is a new temporary folder per test, deleted
// together with the fixture.
class MediaAssetTest : public ::testing::Test
{
public:
    // An empty name gives the folder's own path, which the Folder case uses to make a subfolder
    // inside it.
    QString path(const QString& name) const { return m_folder.filePath(name); }

    // Creates or truncates the file and writes the bytes as its whole content. ASSERT_TRUE inside
    // this void helper returns only from the helper, but its failure still fails the running test.
    void writeText(const QString& name, const QByteArray& text) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

protected:
    QTemporaryDir m_folder;
};

// The name serves both as the printed parameter and as the suffix of the generated test name, so
// it must hold only letters, digits and underscores.
struct OpenFailureCase
{
    const char* name;
    // Prepares the folder and returns the file name to open.
    std::function<QString(MediaAssetTest&)> prepare;
    MediaErrorKind expectedKind;
};

// Lets gtest print a case by its name in failure messages, instead of dumping the struct's bytes.
void PrintTo(const OpenFailureCase& value, std::ostream* stream)
{
    *stream << value.name;
}

// Combines the folder helpers with GetParam() giving the current OpenFailureCase.
class MediaAssetOpenFailureTest : public MediaAssetTest, public ::testing::WithParamInterface<OpenFailureCase>
{
};

// Files that reference other files or addresses are refused before any of
// their entries is read; other unusable files give a clear kind.
TEST_P(MediaAssetOpenFailureTest, GivesAClearErrorInsteadOfAnAsset)
{
    // A playable file for the crafted files to point at.
    ASSERT_TRUE(MediaFixtures::runFFmpeg(MediaFixtures::toneInput(440, 1.0) + QStringList{path(QStringLiteral("target.wav"))}));
    // Preparing runs after target.wav exists. The playlist and concatenation cases therefore point
    // at a real, playable file, and their refusal can only come from the reference itself.
    const QString name = GetParam().prepare(*this);

    // An empty name is passed on as an empty path rather than joined to the folder, so the
    // EmptyPath case really opens "" and not the folder.
    const auto asset = MediaAsset::open(name.isEmpty() ? QString() : path(name));

    ASSERT_FALSE(asset.succeeded());
    // The detail text appears only in the failure message, to show why open chose the kind it
    // gave.
    EXPECT_EQ(asset.error().kind(), GetParam().expectedKind) << asset.error().detail().toStdString();
    // Every kind, whatever its detail, must carry a key for a user-facing description.
    EXPECT_FALSE(asset.error().descriptionKey().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MediaAssetOpenFailureTest,
    ::testing::Values(
        OpenFailureCase{"MissingFile", [](MediaAssetTest&) { return QStringLiteral("absent.mp4"); }, MediaErrorKind::fileNotFound},
        OpenFailureCase{"EmptyPath", [](MediaAssetTest&) { return QString(); }, MediaErrorKind::fileNotFound},
        OpenFailureCase{"Folder",
                        [](MediaAssetTest& test) {
                            // A folder named like a video, so the name alone must not make it
                            // count as media.
                            QDir(test.path(QString())).mkdir(QStringLiteral("folder.mp4"));
                            return QStringLiteral("folder.mp4");
                        },
                        MediaErrorKind::notMedia},
        OpenFailureCase{"PlainText",
                        [](MediaAssetTest& test) {
                            test.writeText(QStringLiteral("notes.mp4"), "These are lecture notes, not a video.\n");
                            return QStringLiteral("notes.mp4");
                        },
                        MediaErrorKind::notMedia},
        OpenFailureCase{"EmptyFile",
                        [](MediaAssetTest& test) {
                            test.writeText(QStringLiteral("empty.m4a"), QByteArray());
                            return QStringLiteral("empty.m4a");
                        },
                        MediaErrorKind::notMedia},
        OpenFailureCase{"PlaylistOfALocalFile",
                        [](MediaAssetTest& test) {
                            // An HLS playlist behind an .mp4 name, whose one segment is target.wav
                            // by absolute path; QFile::encodeName gives the bytes the file system
                            // uses for that path. The file must be judged by its content, not its
                            // extension.
                            test.writeText(QStringLiteral("lecture.mp4"),
                                           "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n"
                                           + QFile::encodeName(test.path(QStringLiteral("target.wav"))) + "\n#EXT-X-ENDLIST\n");
                            return QStringLiteral("lecture.mp4");
                        },
                        MediaErrorKind::refusedExternalReferences},
        OpenFailureCase{"PlaylistOfANetworkAddress",
                        [](MediaAssetTest& test) {
                            // The same kind of playlist under its usual extension but naming a
                            // network address, so a network reference is refused just like a local
                            // one.
                            test.writeText(QStringLiteral("lecture.m3u8"),
                                           "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nhttp://127.0.0.1:9/segment.ts\n#EXT-X-ENDLIST\n");
                            return QStringLiteral("lecture.m3u8");
                        },
                        MediaErrorKind::refusedExternalReferences},
        OpenFailureCase{"ConcatenationList",
                        [](MediaAssetTest& test) {
                            // A concatenation list naming target.wav relative to the list's own
                            // folder.
                            test.writeText(QStringLiteral("lecture.ffconcat"), "ffconcat version 1.0\nfile target.wav\n");
                            return QStringLiteral("lecture.ffconcat");
                        },
                        MediaErrorKind::refusedExternalReferences}),
    [](const ::testing::TestParamInfo<OpenFailureCase>& info) { return std::string(info.param.name); });

TEST_F(MediaAssetTest, ListsTheStreamsAndDurationOfAVideoWithTwoSoundTracks)
{
    // A colon in the name must not be taken for a protocol.
    const QString video = path(QStringLiteral("talk: part 1.mkv"));
    // Input 0 is a 2 s test picture at 10 frames a second, and inputs 1 and 2 are tones at 48000
    // Hz and 22050 Hz. Mapping all three writes one video track and two AAC tracks in that order,
    // so the two sample rates tell the sound tracks apart by position.
    ASSERT_TRUE(MediaFixtures::runFFmpeg(
        QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=160x120:rate=10:duration=2")}
        + MediaFixtures::toneInput(440, 2.0, 48000) + MediaFixtures::toneInput(1000, 2.0, 22050)
        + QStringList{QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"), QStringLiteral("1"), QStringLiteral("-map"),
                      QStringLiteral("2"), QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-c:a"), QStringLiteral("aac"), video}));

    const auto asset = MediaAsset::open(video);

    ASSERT_TRUE(asset.succeeded()) << asset.error().detail().toStdString();
    EXPECT_NEAR(asset.value().durationSeconds(), 2.0, 0.1);
    const auto videos = asset.value().videoStreams();
    ASSERT_EQ(videos.size(), 1);
    EXPECT_EQ(videos[0].frameSize, QSize(160, 120));
    EXPECT_NEAR(videos[0].framesPerSecond, 10.0, 0.01);
    const auto audios = asset.value().audioStreams();
    ASSERT_EQ(audios.size(), 2);
    EXPECT_EQ(audios[0].codecName, QStringLiteral("aac"));
    EXPECT_EQ(audios[0].sampleRateHertz, 48000);
    EXPECT_EQ(audios[1].sampleRateHertz, 22050);
    // The sine source gives one channel, so the track is expected to be mono.
    EXPECT_EQ(audios[0].channelCount, 1);
}

TEST_F(MediaAssetTest, CoverArtOfAnAudioFileIsNotAVideo)
{
    const QString cover = path(QStringLiteral("cover.png"));
    // A single 64 x 64 red frame saved as PNG, used as cover art.
    ASSERT_TRUE(MediaFixtures::runFFmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("color=c=red:size=64x64"),
                                          QStringLiteral("-frames:v"), QStringLiteral("1"), cover}));
    const QString audio = path(QStringLiteral("episode.m4a"));
    // Input 0 is the tone and input 1 the PNG. Marking the picture stream attached_pic makes it
    // cover art rather than a video track.
    ASSERT_TRUE(MediaFixtures::runFFmpeg(MediaFixtures::toneInput(440, 1.0)
                                         + QStringList{QStringLiteral("-i"), cover, QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"),
                                                       QStringLiteral("1"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-c:v"),
                                                       QStringLiteral("png"), QStringLiteral("-disposition:v"), QStringLiteral("attached_pic"), audio}));

    const auto asset = MediaAsset::open(audio);

    ASSERT_TRUE(asset.succeeded()) << asset.error().detail().toStdString();
    EXPECT_EQ(asset.value().audioStreams().size(), 1);
    EXPECT_TRUE(asset.value().videoStreams().isEmpty());
    // The cover still counts among all streams; only videoStreams leaves it out.
    EXPECT_EQ(asset.value().streams().size(), 2);
}

// Bytes this process has read from files so far.
qint64 bytesRead()
{
    // Linux's per-process I/O counters; where that file cannot be opened the function gives -1.
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    // The rchar line holds the count. MultilineOption makes ^ and $ anchor at each line of the
    // file's several lines.
    const QRegularExpressionMatch read = QRegularExpression(QStringLiteral("^rchar: (\\d+)$"), QRegularExpression::MultilineOption)
                                             .match(QString::fromLatin1(io.readAll()));
    // Gives -1 when no rchar line is found.
    return read.hasMatch() ? read.captured(1).toLongLong() : -1;
}

// An MPEG-TS file whose picture never shows a size: its program names an
// H.264 stream of which no packet is left (a recorder that lost its camera,
// a cut that kept only the sound), and a long stretch of sound.
bool writeTransportStreamWithoutPicturePackets(const QString& path, int seconds)
{
    // First writes a complete recording to a side file. Then it copies that file packet by packet
    // to the path, leaving out the picture's packets, and deletes the side file.
    const QString whole = path + QStringLiteral(".whole.ts");
    // mp2 at 384 kbit/s makes the sound bulky: 384 kbit/s for 600 s is about 28.8 MB. A whole-file
    // read then stands clearly apart from the quarter the later openings may read.
    if (!MediaFixtures::runFFmpeg({"-f", "lavfi", "-i", QStringLiteral("testsrc=size=64x36:rate=1:duration=%1").arg(seconds), "-f",
                                   "lavfi", "-i", QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), "-map", "0:v", "-map",
                                   "1:a", "-c:v", "libx264", "-c:a", "mp2", "-b:a", "384k", whole}))
        return false;
    QFile source(whole);
    QFile result(path);
    if (!source.open(QIODevice::ReadOnly) || !result.open(QIODevice::WriteOnly))
        return false;
    // The picture is the first stream: ffmpeg gives it the first elementary
    // stream identifier, 0x100.
    const QByteArray bytes = source.readAll();
    constexpr qsizetype packetBytes = 188;
    // Walks the file in 188-byte MPEG-TS packets; a shorter remainder at the end is not copied.
    for (qsizetype start = 0; start + packetBytes <= bytes.size(); start += packetBytes) {
        // The 13-bit packet identifier is the low five bits of the second byte followed by the
        // third byte. For example, bytes 0x41 0x00 give (0x01 << 8) | 0x00 = 0x100.
        const int identifier = ((uchar(bytes[start + 1]) & 0x1f) << 8) | uchar(bytes[start + 2]);
        // Only the picture's packets are dropped. The program tables stay, so the program still
        // names an H.264 stream that has no data left.
        if (identifier != 0x100)
            result.write(bytes.constData() + start, packetBytes);
    }
    // Leaves only the filtered file in the folder.
    source.remove();
    return true;
}

} // namespace

// The further look at a file whose picture shows no size in the usual look
// is made once for the file as it is: later openings take its answer and
// read no more than the usual look does; a file changed since is looked at
// anew, and the answer that the further look finds the size is kept too.
TEST_F(MediaAssetTest, TheFurtherLookAtAFileIsMadeOnceForTheFileAsItIs)
{
    const QString lecture = path(QStringLiteral("camera lost.ts"));
    // Ten minutes long, so the file is large enough for the read counts to tell a full read from a
    // partial one.
    ASSERT_TRUE(writeTransportStreamWithoutPicturePackets(lecture, 600));
    // The size of the filtered file, the yardstick for the read counts below.
    const qint64 fileBytes = QFileInfo(lecture).size();

    // Counts the bytes read during one opening alone, as the counter's value after the opening
    // minus its value before.
    const auto open = [&](qint64& read) {
        const qint64 before = bytesRead();
        MediaResult<MediaAsset> asset = MediaAsset::open(lecture);
        read = bytesRead() - before;
        return asset;
    };
    qint64 firstRead = 0;
    {
        // The first opening of the file as it is makes the further look. The stream is listed, but
        // its frame size stays empty because no picture packet exists.
        const MediaResult<MediaAsset> first = open(firstRead);
        ASSERT_TRUE(first.succeeded()) << first.error().detail().toStdString();
        ASSERT_EQ(first.value().videoStreams().size(), 1);
        EXPECT_TRUE(first.value().videoStreams().first().frameSize.isEmpty());
    }
    // The first opening made the further look, so it read at least as many bytes as the file
    // holds.
    EXPECT_GE(firstRead, fileBytes) << "the further look reads the whole file";
    // Three more openings of the unchanged file, each expected to take the kept answer.
    for (int opening = 0; opening < 3; ++opening) {
        qint64 read = 0;
        const MediaResult<MediaAsset> again = open(read);
        ASSERT_TRUE(again.succeeded()) << again.error().detail().toStdString();
        EXPECT_EQ(again.value().videoStreams().size(), 1);
        EXPECT_EQ(again.value().audioStreams().size(), 1);
        EXPECT_NEAR(again.value().durationSeconds(), 600, 1);
        // Openings are reported from 2 on, since the first one came before the loop.
        EXPECT_LT(read, fileBytes / 4) << "opening " << opening + 2 << " of " << fileBytes << " bytes";
    }

    // Replaced by a recording whose picture begins 8 s after the sound,
    // which the usual look misses and the further one finds.
    ASSERT_TRUE(QFile::remove(lecture));
    // Sound is input 0 and the picture input 1. setpts moves every picture time 8 s later, so in
    // this 20 s file the picture starts well after the sound.
    ASSERT_TRUE(MediaFixtures::runFFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=20", "-f", "lavfi", "-i",
                                          "testsrc=size=160x90:rate=25:duration=10", "-map", "0:a", "-map", "1:v", "-filter:v",
                                          "setpts=PTS+8/TB", "-c:v", "libx264", "-c:a", "aac", lecture}));
    // Two openings: the first makes the further look on the changed file, and the second must give
    // the same size from the kept answer.
    for (int opening = 0; opening < 2; ++opening) {
        const MediaResult<MediaAsset> changed = MediaAsset::open(lecture);
        ASSERT_TRUE(changed.succeeded()) << changed.error().detail().toStdString();
        ASSERT_EQ(changed.value().videoStreams().size(), 1);
        EXPECT_EQ(changed.value().videoStreams().first().frameSize, QSize(160, 90)) << "opening " << opening + 1;
    }
}
