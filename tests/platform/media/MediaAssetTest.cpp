#include "MediaFixtures.h"
#include "TestPrinters.h"

#include "platform/media/MediaAsset.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace vellumark;
using vellumark::test::MediaFixtures;

namespace {

class MediaAssetTest : public ::testing::Test
{
public:
    QString path(const QString& name) const { return m_folder.filePath(name); }

    void writeText(const QString& name, const QByteArray& text) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

protected:
    QTemporaryDir m_folder;
};

struct OpenFailureCase
{
    const char* name;
    // Prepares the folder and returns the file name to open.
    std::function<QString(MediaAssetTest&)> prepare;
    MediaErrorKind expectedKind;
};

void PrintTo(const OpenFailureCase& value, std::ostream* stream)
{
    *stream << value.name;
}

class MediaAssetOpenFailureTest : public MediaAssetTest, public ::testing::WithParamInterface<OpenFailureCase>
{
};

// Files that reference other files or addresses are refused before any of
// their entries is read; other unusable files give a clear kind.
TEST_P(MediaAssetOpenFailureTest, GivesAClearErrorInsteadOfAnAsset)
{
    // A playable file for the crafted files to point at.
    ASSERT_TRUE(MediaFixtures::runFFmpeg(MediaFixtures::toneInput(440, 1.0) + QStringList{path(QStringLiteral("target.wav"))}));
    const QString name = GetParam().prepare(*this);

    const auto asset = MediaAsset::open(name.isEmpty() ? QString() : path(name));

    ASSERT_FALSE(asset.succeeded());
    EXPECT_EQ(asset.error().kind(), GetParam().expectedKind) << asset.error().detail().toStdString();
    EXPECT_FALSE(asset.error().descriptionKey().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MediaAssetOpenFailureTest,
    ::testing::Values(
        OpenFailureCase{"MissingFile", [](MediaAssetTest&) { return QStringLiteral("absent.mp4"); }, MediaErrorKind::fileNotFound},
        OpenFailureCase{"EmptyPath", [](MediaAssetTest&) { return QString(); }, MediaErrorKind::fileNotFound},
        OpenFailureCase{"Folder",
                        [](MediaAssetTest& test) {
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
                            test.writeText(QStringLiteral("lecture.mp4"),
                                           "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n"
                                           + QFile::encodeName(test.path(QStringLiteral("target.wav"))) + "\n#EXT-X-ENDLIST\n");
                            return QStringLiteral("lecture.mp4");
                        },
                        MediaErrorKind::refusedExternalReferences},
        OpenFailureCase{"PlaylistOfANetworkAddress",
                        [](MediaAssetTest& test) {
                            test.writeText(QStringLiteral("lecture.m3u8"),
                                           "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nhttp://127.0.0.1:9/segment.ts\n#EXT-X-ENDLIST\n");
                            return QStringLiteral("lecture.m3u8");
                        },
                        MediaErrorKind::refusedExternalReferences},
        OpenFailureCase{"ConcatenationList",
                        [](MediaAssetTest& test) {
                            test.writeText(QStringLiteral("lecture.ffconcat"), "ffconcat version 1.0\nfile target.wav\n");
                            return QStringLiteral("lecture.ffconcat");
                        },
                        MediaErrorKind::refusedExternalReferences}),
    [](const ::testing::TestParamInfo<OpenFailureCase>& info) { return std::string(info.param.name); });

TEST_F(MediaAssetTest, ListsTheStreamsAndDurationOfAVideoWithTwoSoundTracks)
{
    // A colon in the name must not be taken for a protocol.
    const QString video = path(QStringLiteral("talk: part 1.mkv"));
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
    EXPECT_EQ(audios[0].channelCount, 1);
}

TEST_F(MediaAssetTest, CoverArtOfAnAudioFileIsNotAVideo)
{
    const QString cover = path(QStringLiteral("cover.png"));
    ASSERT_TRUE(MediaFixtures::runFFmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("color=c=red:size=64x64"),
                                          QStringLiteral("-frames:v"), QStringLiteral("1"), cover}));
    const QString audio = path(QStringLiteral("episode.m4a"));
    ASSERT_TRUE(MediaFixtures::runFFmpeg(MediaFixtures::toneInput(440, 1.0)
                                         + QStringList{QStringLiteral("-i"), cover, QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"),
                                                       QStringLiteral("1"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-c:v"),
                                                       QStringLiteral("png"), QStringLiteral("-disposition:v"), QStringLiteral("attached_pic"), audio}));

    const auto asset = MediaAsset::open(audio);

    ASSERT_TRUE(asset.succeeded()) << asset.error().detail().toStdString();
    EXPECT_EQ(asset.value().audioStreams().size(), 1);
    EXPECT_TRUE(asset.value().videoStreams().isEmpty());
    EXPECT_EQ(asset.value().streams().size(), 2);
}

} // namespace
