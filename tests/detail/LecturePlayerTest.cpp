// The detail view's player with a sound device, on each media backend: a
// file that plays is played as it is, whatever is done with it and however
// busy the machine; audio files with a cover picture, names in any script
// and H.264 or HEVC in MPEG-TS play, with the times of their files; a file
// whose picture does not decode is
// told at once without filling the log; past the picture's end the time
// shown is where the sound is and the picture is the last frame; lectures
// selected one after another play at the first click and play on after
// every move while they play. The sound servers of cases run side by side
// keep apart.

#include "DetailViewUnderTest.h"
#include "FakePipelineServices.h"
#include "PlayerTestSupport.h"

#include "detail/LectureDetailView.h"
#include "detail/PipelineController.h"
#include "detail/PlayerRefusal.h"
#include "detail/PlayerTimeline.h"
#include "library/Lecture.h"
#include "library/LectureLiveStates.h"
#include "library/LocalizationManager.h"
#include "library/ProcessingState.h"

#include "TestPrinters.h"
#include "WaitUntil.h"
#include "Widgets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMediaPlayer>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSlider>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QVideoFrame>
#include <QVideoSink>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <list>
#include <random>

#include <unistd.h>

using namespace vellumark;
using namespace vellumark::test;

namespace {

// A lecture shown in a detail view of its own, as the window shows one.
class ShownLecture : public DetailViewUnderTest
{
public:
    explicit ShownLecture(const QString& path)
        : m_lecture(QFileInfo(path).completeBaseName(), path, std::nullopt)
    {
        show(m_lecture);
    }

    // Frames the player handed over since the last call.
    int framesHandedOver()
    {
        QVideoSink* sink = m_view.findChild<QVideoSink*>();
        if (sink != m_sink) {
            m_sink = sink;
            if (sink)
                QObject::connect(sink, &QVideoSink::videoFrameChanged, &m_view, [this](const QVideoFrame& frame) {
                    if (frame.isValid())
                        ++m_frames;
                });
        }
        return std::exchange(m_frames, 0);
    }

    // The time label, the slider and the transcript's time all show where
    // the player stands; at the media's end, within the slider's last
    // step, the slider stands at its end.
    bool showsThePlayersPosition() const
    {
        const qint64 position = this->position();
        const int tenths = slider()->value();
        const bool sliderThere = tenths == int(position / 100) || (tenths == slider()->maximum() && position >= (tenths - 1) * 100);
        return timeShown() == PlayerTimeline::formatPlayerTime(position / 1000.0) && sliderThere
            && std::abs(m_pipeline.states().shown().playerTime() * 1000 - double(position)) < 1;
    }

private:
    Lecture m_lecture;
    QPointer<QVideoSink> m_sink;
    int m_frames = 0;
};

// Runs the case in a child for each backend, each with a sound device.
class LecturePlayerTest : public PlayerCase
{
protected:
    static bool ffmpegBackend() { return qEnvironmentVariable("QT_MEDIA_BACKEND") == QLatin1String("ffmpeg"); }

    // An H.264 and AAC MP4 of a moving test picture and a tone.
    QString talk(const QString& name, QSize size, int seconds)
    {
        return made(name, {"-f", "lavfi", "-i",
                           QStringLiteral("testsrc2=size=%1x%2:rate=25:duration=%3").arg(size.width()).arg(size.height()).arg(seconds),
                           "-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), "-c:v", "libx264",
                           "-pix_fmt", "yuv420p", "-c:a", "aac"});
    }
};

} // namespace

// A file that plays is never taken for one the player cannot show, nor
// copied: whenever it is paused after Play, with a picture that begins a
// while after the sound and is only shown, or sought far from a keyframe
// on a busy machine, each for longer than a player takes to show a frame.
TEST_F(LecturePlayerTest, AFileThatPlaysIsNeverRefusedOrCopied)
{
    if (runsInEachBackendWithSound())
        return;
    const QStringList sound{"-f", "lavfi", "-i", "sine=frequency=440:duration=10.5"};
    const QString ordinary = made(QStringLiteral("ordinary.mp4"),
                                  sound + QStringList{"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=10.5", "-c:v",
                                                      "libx264", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac"});
    const auto latePicture = [&](const char* name, const char* offsetSeconds) {
        return made(QString::fromLatin1(name),
                    QStringList{"-f", "lavfi", "-i", "sine=frequency=440:duration=5", "-f", "lavfi", "-i",
                                "testsrc2=size=160x90:rate=25:duration=2", "-map", "0:a", "-map", "1:v", "-filter:v",
                                QStringLiteral("setpts=PTS+%1/TB").arg(QString::fromLatin1(offsetSeconds)), "-c:v", "libx264",
                                "-pix_fmt", "yuv420p", "-c:a", "aac"});
    };
    const QString lateBy1 = latePicture("late-by-1s.mp4", "1");
    const QString lateBy3 = latePicture("late-by-3s.mp4", "3");
    // 1080p with a keyframe every 10 s: a seek to 8 s decodes 80 frames.
    const QString sparseKeyframes = made(QStringLiteral("sparse-keyframes.mp4"),
                                         sound + QStringList{"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=10:duration=10.5",
                                                             "-c:v", "libx264", "-preset", "ultrafast", "-g", "100", "-pix_fmt",
                                                             "yuv420p", "-c:a", "aac"});
    for (const QString& path : {ordinary, lateBy1, lateBy3, sparseKeyframes})
        ASSERT_FALSE(path.isEmpty());

    std::list<ShownLecture> shown;
    for (const QString& path : {ordinary, lateBy1, lateBy3, sparseKeyframes})
        shown.emplace_back(path);
    ShownLecture& played = shown.front();
    ShownLecture& sought = shown.back();
    const auto refusedOrCopied = [&] {
        return std::any_of(shown.begin(), shown.end(), [](const ShownLecture& lecture) { return lecture.copiedOrRefused(); });
    };
    {
        const BusyProcessors busy;
        for (ShownLecture& lecture : shown)
            ASSERT_TRUE(waitUntil([&] { return lecture.isSeekable(); }, 60000)) << lecture.name();
        played.playOrPause();
        ASSERT_TRUE(waitUntil([&] { return played.position() >= 1000; })) << "at " << played.position() << " ms";
        played.playOrPause();
        sought.dragTo(80);
        EXPECT_TRUE(waitUntil([&] { return std::abs(sought.position() - 8000) <= 150 && sought.timeShown() == QStringLiteral("0:08"); }))
            << "at " << sought.position() << " ms";
    }
    // Paused, shown only, and sought: longer than a picture ever took to show.
    EXPECT_FALSE(waitUntil(refusedOrCopied, 10000));

    for (const int pausedAtMilliseconds : {3000, 6000, 9000}) {
        played.playOrPause();
        EXPECT_TRUE(waitUntil([&] { return played.position() >= pausedAtMilliseconds; }))
            << "at " << played.position() << " ms";
        played.playOrPause();
        EXPECT_TRUE(waitUntil([&] { return !played.isPlaying() && played.showsThePlayersPosition(); }))
            << "paused at " << played.position() << " ms, shown " << played.timeShown().toStdString();
        EXPECT_GE(played.position(), pausedAtMilliseconds);
    }
    // The pictures that begin late show once played to them.
    auto late = std::next(shown.begin());
    for (const qint64 pictureStartMilliseconds : {1000, 3000}) {
        late->framesHandedOver();
        late->playOrPause();
        int frames = 0;
        EXPECT_TRUE(waitUntil([&] {
            frames += late->framesHandedOver();
            return frames > 0 && late->position() >= pictureStartMilliseconds + 200;
        })) << late->name() << " at " << late->position() << " ms";
        late->playOrPause();
        ++late;
    }
    for (ShownLecture& lecture : shown) {
        EXPECT_TRUE(lecture.view().hasPlayer()) << lecture.name();
        EXPECT_FALSE(lecture.copiedOrRefused()) << lecture.name() << ": " << playerNote(lecture.view()).toStdString() << " "
                                                << lecture.services().calls.join(QLatin1Char(' ')).toStdString();
    }
}

// Files the player takes as they are play as they are: names in several
// scripts (the FFmpeg backend read them as Latin-1), H.264 and HEVC in
// MPEG-TS (whose stream tags are no codec names; the player is given them
// rewrapped, never encoded again), and audio files with a
// cover picture (which the FFmpeg backend's video output divided by the
// picture's frame rate of 0 at a seek).
TEST_F(LecturePlayerTest, EveryFileThatPlaysPlaysAsItIs)
{
    if (runsInEachBackendWithSound())
        return;
    const QStringList picture{"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=3", "-f", "lavfi", "-i",
                              "sine=frequency=440:duration=3", "-pix_fmt", "yuv420p", "-c:a", "aac"};
    const QStringList cover{"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-f", "lavfi", "-i",
                            "testsrc2=size=300x300:duration=0.04", "-map", "0:a", "-map", "1:v", "-disposition:v", "attached_pic"};
    const QString base = made(QStringLiteral("base.mp4"), picture + QStringList{"-c:v", "libx264"});
    ASSERT_FALSE(base.isEmpty());
    enum class Picture { moving, none };
    struct Case
    {
        QString path;
        Picture picture = Picture::moving;
    };
    QList<Case> cases;
    for (const QString& name : {QStringLiteral("Größe der Welt.mp4"), QStringLiteral("講義 😀.mp4"),
                                QStringLiteral("Лекция по физике.mp4"), QStringLiteral("محاضرة الفيزياء.mp4"),
                                QStringLiteral("%1é.mp4").arg(QString(180, QLatin1Char('a'))), QStringLiteral("plain ascii.mp4")}) {
        ASSERT_TRUE(QFile::copy(base, folder.filePath(name)));
        cases.append({folder.filePath(name)});
    }
    cases.append({made(QStringLiteral("talk.ts"), picture + QStringList{"-c:v", "libx264"})});
    cases.append({made(QStringLiteral("camcorder.m2ts"), picture + QStringList{"-c:v", "libx264", "-f", "mpegts"})});
    cases.append({made(QStringLiteral("talk-hevc.ts"), picture + QStringList{"-c:v", "libx265", "-x265-params", "log-level=none"})});
    cases.append({made(QStringLiteral("cover.mp3"), cover + QStringList{"-c:a", "libmp3lame", "-c:v", "mjpeg", "-id3v2_version", "3"}),
                  Picture::none});
    cases.append({made(QStringLiteral("cover.m4a"), cover + QStringList{"-c:a", "aac", "-c:v", "png"}), Picture::none});
    for (const Case& c : std::as_const(cases))
        ASSERT_FALSE(c.path.isEmpty());

    // One lecture shown at a time, as the window shows them.
    for (const Case& c : std::as_const(cases)) {
        auto lecture = std::make_unique<ShownLecture>(c.path);
        SCOPED_TRACE(lecture->name());
        EXPECT_TRUE(waitUntil([&] { return lecture->isSeekable() || lecture->copiedOrRefused(); }, 60000));
        EXPECT_FALSE(lecture->copiedOrRefused()) << playerNote(lecture->view()).toStdString();
        // Played, sought while it plays (the cover picture's end), paused.
        lecture->framesHandedOver();
        lecture->playOrPause();
        EXPECT_TRUE(waitUntil([&] { return lecture->position() >= 500; })) << "at " << lecture->position() << " ms";
        lecture->dragTo(15);
        EXPECT_TRUE(waitUntil([&] { return lecture->position() >= 2000; })) << "at " << lecture->position() << " ms";
        lecture->playOrPause();
        EXPECT_TRUE(waitUntil([&] { return !lecture->isPlaying() && lecture->showsThePlayersPosition(); }))
            << "at " << lecture->position() << " ms, shown " << lecture->timeShown().toStdString();
        if (c.picture == Picture::moving)
            EXPECT_GT(lecture->framesHandedOver(), 10);
        else
            EXPECT_EQ(lecture->view().findChild<QVideoSink*>(), nullptr) << "an audio file gets no video output";
        EXPECT_FALSE(lecture->copiedOrRefused()) << playerNote(lecture->view()).toStdString();
    }
}

// A lecture left while its sound plays or has just been paused never ends
// the program, however busy the machine (the sound device answers the
// player about sound it played after the view let the player go); the
// player and the file it read go soon after.
TEST_F(LecturePlayerTest, ALectureLeftWhileItsSoundEndsNeverEndsTheProgram)
{
    if (runsInEachBackendWithSound())
        return;
    // A name the FFmpeg backend is handed as the file held open.
    const QString path = talk(QStringLiteral("Vortrag über Wärme.mp4"), QSize(160, 90), 4);
    ASSERT_FALSE(path.isEmpty());
    QList<QPointer<QMediaPlayer>> players;
    {
        // A busy machine plays the sound in bursts: the device runs dry now
        // and then while it plays, and the player asks it to tell when it has.
        const BusyProcessors busy;
        enum class Leaving { paused, playing };
        for (int round = 0; round < 8; ++round) {
            for (const Leaving leaving : {Leaving::paused, Leaving::playing}) {
                auto lecture = std::make_unique<ShownLecture>(path);
                ASSERT_TRUE(waitUntil([&] { return lecture->isSeekable() || lecture->copiedOrRefused(); }, 60000));
                ASSERT_FALSE(lecture->copiedOrRefused()) << playerNote(lecture->view()).toStdString();
                players.append(lecture->player());
                lecture->playOrPause();
                ASSERT_TRUE(waitUntil([&] { return lecture->position() >= 800; })) << "at " << lecture->position() << " ms";
                if (leaving == Leaving::paused) {
                    lecture->playOrPause();
                    ASSERT_TRUE(waitUntil([&] { return !lecture->isPlaying(); }));
                }
            }
        }
    }
    const auto fileOpen = [&] {
        const QString file = QFileInfo(path).canonicalFilePath();
        const QDir descriptors(QStringLiteral("/proc/self/fd"));
        const QStringList entries = descriptors.entryList(QDir::Files | QDir::System);
        return std::any_of(entries.cbegin(), entries.cend(), [&](const QString& entry) {
            return QFileInfo(descriptors.filePath(entry)).symLinkTarget() == file;
        });
    };
    EXPECT_TRUE(waitUntil([&] {
        return std::all_of(players.cbegin(), players.cend(), [](const QPointer<QMediaPlayer>& player) { return player.isNull(); })
            && !fileOpen();
    })) << "the players or the file stay";
}

// A lecture left while its player still reads the first picture never
// holds the window. The player's picture output is set up in the window's
// thread: a player made to wait for that picture there would wait for
// itself, until the backend gives up after a second, says so, and leaves
// the output unstarted.
// Only the GStreamer backend sets the output up so; on the other, the case
// shows that a lecture left while it loads ends nothing.
TEST_F(LecturePlayerTest, ALectureLeftWhileItsPictureLoadsNeverHoldsTheWindow)
{
    if (runsInEachBackendWithSound())
        return;
    const QString path = talk(QStringLiteral("loading.mp4"), QSize(640, 360), 4);
    ASSERT_FALSE(path.isEmpty());
    static QAtomicInt held;
    static QtMessageHandler previous = nullptr;
    held.storeRelaxed(0);
    // The backend says so from its own thread.
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (text.contains(QLatin1String("main thread blocked")))
            held.fetchAndAddRelaxed(1);
        previous(type, context, text);
    });
    const auto restore = qScopeGuard([] { qInstallMessageHandler(previous); });
    enum class Leaving { whileTheWindowWasBusy, loaded };
    for (int round = 0; round < 6; ++round) {
        for (const Leaving leaving : {Leaving::whileTheWindowWasBusy, Leaving::loaded}) {
            auto lecture = std::make_unique<ShownLecture>(path);
            ASSERT_TRUE(waitUntil([&] { return lecture->player() != nullptr || lecture->copiedOrRefused(); }, 60000));
            ASSERT_FALSE(lecture->copiedOrRefused()) << playerNote(lecture->view()).toStdString();
            if (leaving == Leaving::loaded) {
                ASSERT_TRUE(waitUntil([&] { return lecture->isSeekable(); }, 60000));
            } else {
                // The window's thread is busy meanwhile (a long transcript
                // laid out, say): the player's request for its picture
                // output waits for it.
                QThread::msleep(500);
            }
            lecture.reset();
        }
    }
    EXPECT_EQ(held.loadRelaxed(), 0) << "the window held the player while its picture output was set up";
}

// A file whose picture is noise behind a readable header, which one backend
// reads and then shows black while its decoder complains of every packet,
// is told at once on each backend as one that cannot be played; the log
// takes each complaint once.
TEST_F(LecturePlayerTest, AFileWhosePictureDoesNotDecodeIsToldWithoutFillingTheLog)
{
    if (runsInEachBackendWithSound())
        return;
    const QString whole = talk(QStringLiteral("whole.mp4"), QSize(320, 180), 10);
    ASSERT_FALSE(whole.isEmpty());
    QFile wholeFile(whole);
    ASSERT_TRUE(wholeFile.open(QIODevice::ReadOnly));
    QByteArray bytes = wholeFile.readAll();
    const qsizetype mediaData = bytes.indexOf("mdat");
    const qsizetype header = bytes.indexOf("moov");
    ASSERT_GT(header, mediaData) << "the header follows the media data";
    std::mt19937 noise(7);
    for (qsizetype index = mediaData + 4; index < header - 4; ++index)
        bytes[index] = char(noise() & 0xff);
    const QString black = folder.filePath(QStringLiteral("black.mp4"));
    QFile blackFile(black);
    ASSERT_TRUE(blackFile.open(QIODevice::WriteOnly));
    blackFile.write(bytes);
    blackFile.close();

    // What the process writes to its log meanwhile.
    std::fflush(stderr);
    const int savedError = ::dup(STDERR_FILENO);
    const QString logPath = folder.filePath(QStringLiteral("log.txt"));
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    ::dup2(log.handle(), STDERR_FILENO);
    QString note;
    {
        ShownLecture shown(black);
        shown.services().copiesForPlayer = transcodedForPlayer;
        waitUntil([&] { return !playerNote(shown.view()).isEmpty(); }, 60000);
        note = playerNote(shown.view());
        EXPECT_EQ(shown.lecture().localFilePath(), black) << "the file stays the lecture's";
    }
    std::fflush(stderr);
    ::dup2(savedError, STDERR_FILENO);
    ::close(savedError);
    log.close();
    EXPECT_EQ(note, PlayerRefusal::sentence(PlayerRefusalReason::damagedOrNotConvertible));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const qsizetype decoderLines = std::count_if(lines.cbegin(), lines.cend(), [](const QString& line) {
        return line.contains(QRegularExpression(QStringLiteral("^\\[\\w+ @ 0x[0-9a-f]+\\]"))) || line.startsWith(QLatin1String("error in decoder"));
    });
    EXPECT_LT(decoderLines, 100) << lines.mid(0, 5).join(QLatin1Char('\n')).toStdString();
}

// Paused in the sound after the picture, the time shown (label, slider and
// the transcript's time) is where the sound stopped, and Play goes on from
// there; the picture is the last frame.
TEST_F(LecturePlayerTest, PausedInTheSoundAfterThePictureTheTimeShownIsWhereTheSoundStopped)
{
    if (runsInEachBackendWithSound())
        return;
    // Two seconds of red picture whose last frame is blue, under 8 s of sound.
    const QString video = made(QStringLiteral("short-picture.mp4"),
                               {"-f", "lavfi", "-i", "color=c=red:s=160x90:r=25:d=2", "-f", "lavfi", "-i",
                                "color=c=blue:s=160x90:r=25:d=1,trim=end_frame=1", "-f", "lavfi", "-i",
                                "sine=frequency=440:duration=8", "-filter_complex", "[0][1]concat=n=2:v=1:a=0[v]", "-map", "[v]",
                                "-map", "2:a", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"});
    ASSERT_FALSE(video.isEmpty());
    ShownLecture shown(video);
    ASSERT_TRUE(waitUntil([&] { return shown.isSeekable() && shown.view().lastFrameSeconds().has_value(); }));
    shown.dragTo(30);
    ASSERT_TRUE(waitUntil([&] { return shown.timeShown() == QStringLiteral("0:03") && shownColour(shown.area()) == QStringLiteral("blue"); }))
        << "at " << shown.position() << " ms, shown " << shownColour(shown.area()).toStdString();
    shown.playOrPause();
    ASSERT_TRUE(waitUntil([&] { return shown.position() >= 5000; })) << "at " << shown.position() << " ms";
    shown.playOrPause();
    EXPECT_TRUE(waitUntil([&] { return !shown.isPlaying() && shown.showsThePlayersPosition(); }))
        << "at " << shown.position() << " ms, shown " << shown.timeShown().toStdString();
    const qint64 stopped = shown.position();
    EXPECT_GE(stopped, 5000);
    QTest::qWait(300);
    EXPECT_TRUE(shown.showsThePlayersPosition()) << "shown " << shown.timeShown().toStdString() << " for " << stopped << " ms";
    EXPECT_EQ(shownColour(shown.area()), QStringLiteral("blue"));

    shown.playOrPause();
    EXPECT_TRUE(waitUntil([&] { return shown.position() >= stopped + 500; })) << "at " << shown.position() << " ms";
    EXPECT_GE(shown.position(), stopped);
}

// Played across the picture's end, the picture stops on the last frame and
// stays there while the sound goes on (GStreamer stops drawing a few frames
// early in Matroska files whose sound runs on long after the picture).
TEST_F(LecturePlayerTest, PlayedAcrossThePicturesEndThePictureStopsOnItsLastFrame)
{
    if (runsInEachBackendWithSound())
        return;
    // Three seconds of red picture whose last frame is blue, under 13 s of
    // sound (GStreamer draws Matroska's last frames where the sound runs on
    // some 10 s).
    const QStringList picture{"-f", "lavfi", "-i", "color=c=red:s=160x90:r=25:d=3", "-f", "lavfi", "-i",
                              "color=c=blue:s=160x90:r=25:d=1,trim=end_frame=1", "-f", "lavfi", "-i",
                              "sine=frequency=440:duration=13", "-filter_complex", "[0][1]concat=n=2:v=1:a=0,noise=alls=20:allf=t[v]",
                              "-map", "[v]", "-map", "2:a", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"};
    for (const QString& name : {QStringLiteral("lecture.mkv"), QStringLiteral("lecture.mp4")}) {
        const QString video = made(name, picture);
        ASSERT_FALSE(video.isEmpty());
        ShownLecture shown(video);
        SCOPED_TRACE(shown.name());
        // The FFmpeg backend does not seek in Matroska files: it plays them
        // from the start.
        const bool seeks = !(ffmpegBackend() && name.endsWith(QLatin1String(".mkv")));
        ASSERT_TRUE(waitUntil([&] {
            return shown.player() && (shown.isSeekable() || !seeks) && shown.view().lastFrameSeconds().has_value();
        }));
        if (seeks) {
            shown.dragTo(20);
            ASSERT_TRUE(waitUntil([&] { return shown.timeShown() == QStringLiteral("0:02"); }));
        }
        shown.playOrPause();
        EXPECT_TRUE(waitUntil([&] { return shown.position() >= 3500; }, 60000)) << "at " << shown.position() << " ms";
        EXPECT_TRUE(waitUntil([&] { return shownColour(shown.area()) == QStringLiteral("blue"); }, 1000))
            << "at " << shown.position() << " ms, shown " << shownColour(shown.area()).toStdString();
        EXPECT_TRUE(shown.isPlaying());
    }
}

namespace {

// A picture that tells its frame number: eight columns of 20 pixels across
// 160, white for a bit that is set, the lowest bit at the left.
const char* const numberedFrames = "color=c=black:s=160x90:r=25:d=6,geq=lum='255*mod(floor(N/pow(2\\,floor(X/20)))\\,2)':cb=128:cr=128";

int frameNumberIn(const QImage& picture, QRect shown)
{
    int number = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const QPoint middle(shown.left() + (bit * 20 + 10) * shown.width() / 160, shown.center().y());
        if (qGray(picture.pixel(middle)) > 128)
            number |= 1 << bit;
    }
    return number;
}

// The number of the frame the player area shows (fitted, centred).
int shownFrameNumber(QWidget* area)
{
    const QImage shown = area->grab().toImage();
    const QSize fitted = QSize(160, 90).scaled(shown.size(), Qt::KeepAspectRatio);
    return frameNumberIn(shown, QRect(QPoint((shown.width() - fitted.width()) / 2, (shown.height() - fitted.height()) / 2), fitted));
}

} // namespace

// An MPEG-TS file plays on the times of its file, from the media's start,
// as the application reads it, wherever its streams begin (1.4 s in, as
// ffmpeg writes them; 101 s in): a seek lands where asked within a frame,
// playing, the picture is where the position is (the players keep picture
// and sound together), and Add to Transcript takes the frame shown. Its
// lecture keeps naming it, and nothing is encoded again.
TEST_F(LecturePlayerTest, AnMPEGTSFilePlaysOnTheTimesOfItsFile)
{
    if (runsInEachBackendWithSound())
        return;
    const QStringList numbered{"-f", "lavfi", "-i", numberedFrames, "-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-c:v",
                               "libx264", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac"};
    for (const QString& path : {made(QStringLiteral("talk.ts"), numbered),
                                made(QStringLiteral("late.m2ts"), numbered + QStringList{"-output_ts_offset", "101", "-f", "mpegts"})}) {
        ASSERT_FALSE(path.isEmpty());
        ShownLecture shown(path);
        SCOPED_TRACE(shown.name());
        // The times of the frames as the application reads them.
        const PipelineServices::Frame first = frameReadFromFile(path, 0, QSize(160, 90));
        ASSERT_EQ(frameNumberIn(first.image, first.image.rect()), 0);
        const auto frameSeconds = [&](int number) { return first.timeSeconds + number / 25.0; };
        FakePipelineServices& services = shown.services();
        services.frames = [&services, path](double seconds, QSize maximumSize) {
            return frameReadFromFile(path, seconds, maximumSize, services.frameTolerances.last());
        };
        services.saveAtOnce = true;
        ASSERT_TRUE(waitUntil([&] { return shown.isSeekable() || shown.copiedOrRefused(); }, 60000));
        EXPECT_FALSE(shown.copiedOrRefused()) << playerNote(shown.view()).toStdString();
        EXPECT_EQ(shown.lecture().localFilePath(), path);

        // Within a frame of where it was asked: the frame shown then, or the
        // first one from then on.
        shown.dragTo(37);
        EXPECT_TRUE(waitUntil([&] { return std::abs(frameSeconds(shownFrameNumber(shown.area())) - 3.7) <= 0.041; }))
            << "frame " << shownFrameNumber(shown.area()) << " at " << shown.position() << " ms";
        EXPECT_EQ(shown.position(), 3700);
        EXPECT_EQ(shown.timeShown(), QStringLiteral("0:03"));

        const int frameShown = shownFrameNumber(shown.area());
        QTest::mouseClick(requireChild<QPushButton>(shown.view(), QStringLiteral("addToTranscriptButton")), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return shown.state().screenshots().size() == 1; }));
        const CapturedScreenshot added = shown.state().screenshots().first();
        EXPECT_EQ(frameNumberIn(added.image, added.image.rect()), frameShown);
        EXPECT_NEAR(added.timestamp, frameSeconds(frameShown), 0.001);

        // Played, the picture keeps to the position (a picture late by more
        // than a second was seen), and paused, it is the frame there.
        shown.playOrPause();
        ASSERT_TRUE(waitUntil([&] { return shown.position() >= 4200; })) << "at " << shown.position() << " ms";
        std::vector<double> apart;
        for (int sample = 0; sample < 8; ++sample) {
            apart.push_back(std::abs(frameSeconds(shownFrameNumber(shown.area())) - shown.position() / 1000.0));
            QTest::qWait(50);
        }
        std::nth_element(apart.begin(), apart.begin() + apart.size() / 2, apart.end());
        EXPECT_LT(apart[apart.size() / 2], 0.15) << "the picture is that far from the position";
        const auto pausedOnTheFrameThere = [&] {
            return !shown.isPlaying() && shown.showsThePlayersPosition()
                && std::abs(frameSeconds(shownFrameNumber(shown.area())) - shown.position() / 1000.0) <= 0.081;
        };
        shown.playOrPause();
        EXPECT_TRUE(waitUntil(pausedOnTheFrameThere)) << "frame " << shownFrameNumber(shown.area()) << " at " << shown.position() << " ms";

        // Sought while playing, it plays on from there, the picture with it.
        shown.playOrPause();
        ASSERT_TRUE(waitUntil([&] { return shown.isPlaying(); }));
        shown.dragTo(12);
        EXPECT_TRUE(waitUntil([&] {
            return shown.isPlaying() && shown.position() >= 1300 && shown.position() < 2500
                && std::abs(frameSeconds(shownFrameNumber(shown.area())) - shown.position() / 1000.0) < 0.15;
        })) << "frame " << shownFrameNumber(shown.area()) << " at " << shown.position() << " ms";
        shown.playOrPause();
        EXPECT_TRUE(waitUntil(pausedOnTheFrameThere)) << "frame " << shownFrameNumber(shown.area()) << " at " << shown.position() << " ms";

        // The end shows the last frame.
        QTest::keyClick(shown.slider(), Qt::Key_End);
        EXPECT_TRUE(waitUntil([&] { return shownFrameNumber(shown.area()) == 149 && shown.slider()->value() == shown.slider()->maximum(); }))
            << "frame " << shownFrameNumber(shown.area()) << " at " << shown.position() << " ms";
        EXPECT_EQ(shown.lecture().localFilePath(), path);
    }

    // Where no rewrap can be written (its cache folder is a file), the file
    // itself plays, as it did before.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/io.tessolin.Vellumark");
    ASSERT_TRUE(QDir().mkpath(cache));
    QDir(cache + QStringLiteral("/player")).removeRecursively();
    QFile blocking(cache + QStringLiteral("/player"));
    ASSERT_TRUE(blocking.open(QIODevice::WriteOnly));
    blocking.close();
    const QString path = folder.filePath(QStringLiteral("talk.ts"));
    ShownLecture shown(path);
    ASSERT_TRUE(waitUntil([&] { return shown.isSeekable() || shown.copiedOrRefused(); }, 60000));
    EXPECT_FALSE(shown.copiedOrRefused()) << playerNote(shown.view()).toStdString();
    // The player is given the file by its name or by a descriptor of it.
    const QString played = shown.player()->source().toLocalFile();
    EXPECT_EQ(QFileInfo(played).canonicalFilePath(), QFileInfo(path).canonicalFilePath()) << played.toStdString();
    shown.framesHandedOver();
    shown.playOrPause();
    int frames = 0;
    EXPECT_TRUE(waitUntil([&] {
        frames += shown.framesHandedOver();
        return frames > 10;
    })) << "at " << shown.position() << " ms, " << frames << " frames";
    QFile::remove(blocking.fileName());
}

namespace {

// The detail column of the window: one view, handed each lecture selected,
// as the window keeps it.
class DetailColumn : public DetailViewUnderTest
{
public:
    // Selects the lecture of the file; the lecture left stays as it was.
    void select(const QString& path) { show(m_lectures.emplace_back(QFileInfo(path).completeBaseName(), path, std::nullopt)); }

    // A click on the slider's track right of the knob: a step on, without a drag.
    void stepOn() { QTest::mouseClick(slider(), Qt::LeftButton, {}, QPoint(slider()->width() - 4, slider()->height() / 2)); }

private:
    // Kept while the view may point at them.
    std::list<Lecture> m_lectures;
};

} // namespace

// Lectures selected one after another in the window, each left while it
// plays or paused: the first click on each one's picture plays it, and
// while it plays, every move of the slider (a drag, a click on the track)
// plays on from the new place, sound only or with a picture, on a busy
// machine. (The GStreamer backend's sound sink used to stop the sound and
// the position for good after a few such moves, most often in media with
// only sound.)
TEST_F(LecturePlayerTest, EveryLectureSelectedPlaysAtTheFirstClickAndPlaysOnAfterEveryMove)
{
    if (runsInEachBackendWithSound())
        return;
    const QStringList tone{"-f", "lavfi", "-i", "sine=frequency=440:duration=20"};
    const QStringList talk = tone + QStringList{"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=20", "-c:v", "libx264",
                                                "-pix_fmt", "yuv420p", "-c:a", "aac"};
    const QStringList slides = tone + QStringList{"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=1:duration=20", "-c:v",
                                                  "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"};
    const QStringList files{made(QStringLiteral("voice.m4a"), tone + QStringList{"-c:a", "aac"}),
                            made(QStringLiteral("talk.mp4"), talk),
                            made(QStringLiteral("voice.mp3"), tone + QStringList{"-c:a", "libmp3lame"}),
                            made(QStringLiteral("recorder.mp4"), tone + QStringList{"-c:a", "aac"}),
                            made(QStringLiteral("slides.mp4"), slides),
                            made(QStringLiteral("memo.m4a"), tone + QStringList{"-c:a", "aac", "-b:a", "64k"})};
    for (const QString& path : files)
        ASSERT_FALSE(path.isEmpty());

    const BusyProcessors busy;
    DetailColumn column;
    // Where the drags go, in tenths of a second: ahead and back, each
    // followed by a step on.
    const int dragTargets[] = {140, 30, 100, 10, 70};
    enum class Leaving { playing, paused };
    for (qsizetype index = 0; index < files.size(); ++index) {
        const std::string name = QFileInfo(files[index]).fileName().toStdString();
        SCOPED_TRACE(name);
        column.select(files[index]);
        ASSERT_TRUE(waitUntil([&] { return column.isSeekable(); }, 60000));
        ASSERT_FALSE(column.isPlaying());

        column.playOrPause();
        EXPECT_TRUE(waitUntil([&] { return column.isPlaying() && column.position() >= 500; }))
            << "the first click: " << (column.isPlaying() ? "plays" : "does not play") << ", at " << column.position() << " ms";

        // Plays on from each new place.
        int moves = 0;
        const auto playsOnFrom = [&](qint64 milliseconds, const char* move) {
            ++moves;
            EXPECT_TRUE(waitUntil(
                [&] { return column.isPlaying() && column.position() >= milliseconds + 500 && column.position() < milliseconds + 5000; },
                15000))
                << move << " " << moves << " to " << milliseconds << " ms: at " << column.position() << " ms, "
                << (column.isPlaying() ? "playing" : "not playing");
        };
        for (const int tenths : dragTargets) {
            column.dragTo(tenths);
            playsOnFrom(tenths * 100, "drag");
            const int from = column.slider()->value();
            column.stepOn();
            playsOnFrom((from + column.slider()->pageStep()) * 100, "step");
        }
        EXPECT_EQ(moves, 10);

        const Leaving leaving = index % 2 == 0 ? Leaving::playing : Leaving::paused;
        if (leaving == Leaving::paused) {
            column.playOrPause();
            EXPECT_TRUE(waitUntil([&] { return !column.isPlaying(); }));
        }
    }
}

// A failure the player tells while a file it loaded plays (GStreamer told
// "Internal data stream error." minutes into an ordinary MP4 on a busy
// machine) is the player's, not the file's: nothing is copied, the lecture
// keeps its file, and a player made anew stands paused where the other
// stood, and plays on from there; so too for a failure while it is paused.
// A player made anew that fails again before it is played is not made anew
// once more: the view tells that it cannot show the file, or, where the
// file has gone, that the source is missing.
TEST_F(LecturePlayerTest, AFailureWhileALoadedFilePlaysMakesThePlayerAnewWhereItStood)
{
    if (runsInEachBackendWithSound())
        return;
    const QString path = talk(QStringLiteral("lecture.mp4"), QSize(160, 90), 8);
    ASSERT_FALSE(path.isEmpty());
    const QFileInfo original(path);
    const BusyProcessors busy;
    ShownLecture shown(path);
    ASSERT_TRUE(waitUntil([&] { return shown.isSeekable() || shown.copiedOrRefused(); }, 60000));
    ASSERT_FALSE(shown.copiedOrRefused()) << playerNote(shown.view()).toStdString();

    // As GStreamer tells it: the error, then the media as one it cannot play.
    const auto fail = [](QMediaPlayer* player) {
        Q_EMIT player->errorOccurred(QMediaPlayer::ResourceError, QStringLiteral("Internal data stream error."));
        Q_EMIT player->mediaStatusChanged(QMediaPlayer::InvalidMedia);
    };
    enum class Failing { whilePlaying, whilePaused };
    for (const Failing failing : {Failing::whilePlaying, Failing::whilePaused}) {
        SCOPED_TRACE(failing == Failing::whilePlaying ? "while playing" : "while paused");
        shown.playOrPause();
        const qint64 from = shown.position();
        ASSERT_TRUE(waitUntil([&] { return shown.position() >= from + 1500; })) << "at " << shown.position() << " ms";
        if (failing == Failing::whilePaused) {
            shown.playOrPause();
            ASSERT_TRUE(waitUntil([&] { return !shown.isPlaying() && shown.showsThePlayersPosition(); }));
        }
        QPointer<QMediaPlayer> failed = shown.player();
        const qint64 stood = shown.position();
        fail(failed);
        EXPECT_TRUE(waitUntil([&] {
            return shown.player() && shown.player() != failed && shown.isSeekable() && !shown.isPlaying()
                && std::abs(shown.position() - stood) <= 100 && shown.showsThePlayersPosition();
        })) << "failed at " << stood << " ms; now at " << shown.position() << " ms, shown " << shown.timeShown().toStdString();
        EXPECT_FALSE(shown.copiedOrRefused()) << playerNote(shown.view()).toStdString() << " "
                                              << shown.services().calls.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(shown.lecture().localFilePath(), path);
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("lecture.mp4")}) << "nothing is written beside it";
        const QFileInfo now(path);
        EXPECT_EQ(now.size(), original.size());
        EXPECT_EQ(now.lastModified(), original.lastModified());

        shown.playOrPause();
        EXPECT_TRUE(waitUntil([&] { return shown.isPlaying() && shown.position() >= stood + 1000; }))
            << "from " << stood << " ms: at " << shown.position() << " ms, " << (shown.isPlaying() ? "playing" : "not playing");
        shown.playOrPause();
        ASSERT_TRUE(waitUntil([&] { return !shown.isPlaying(); }));
        shown.dragTo(5);
        ASSERT_TRUE(waitUntil([&] { return shown.position() == 500; })) << "at " << shown.position() << " ms";
    }

    // The file goes (a drive taken away) while the player still reads it:
    // the player made anew cannot load it.
    const QString kept = folder.filePath(QStringLiteral("kept.mp4"));
    ASSERT_TRUE(QFile::rename(path, kept));
    fail(shown.player());
    EXPECT_TRUE(waitUntil([&] { return shown.view().isSourceVideoMissing() && !shown.view().hasPlayer(); }))
        << playerNote(shown.view()).toStdString();
    EXPECT_FALSE(waitUntil([&] { return shown.view().hasPlayer(); }, 1000)) << "no player is made anew again";
    EXPECT_EQ(shown.lecture().localFilePath(), path);
    EXPECT_FALSE(shown.copiedOrRefused()) << shown.services().calls.join(QLatin1Char(' ')).toStdString();

    // A player made anew fails again, before it is played.
    ShownLecture again(kept);
    ASSERT_TRUE(waitUntil([&] { return again.isSeekable(); }, 60000));
    QPointer<QMediaPlayer> first = again.player();
    fail(first);
    ASSERT_TRUE(waitUntil([&] { return again.player() && again.player() != first && again.isSeekable(); }));
    QPointer<QMediaPlayer> madeAnew = again.player();
    fail(madeAnew);
    EXPECT_TRUE(waitUntil([&] { return playerNote(again.view()) == PlayerRefusal::sentence(PlayerRefusalReason::notShown); }))
        << playerNote(again.view()).toStdString();
    EXPECT_EQ(again.player(), madeAnew.data()) << "no player is made anew once more";
    EXPECT_EQ(again.lecture().localFilePath(), kept);
    EXPECT_FALSE(again.services().calls.contains(QStringLiteral("copyForPlayer")));
    EXPECT_FALSE(again.services().calls.contains(QStringLiteral("ensurePlayableFile")));
}

// Each case's sound server keeps to its own message bus: two run side by
// side in one session (a second server on the session's bus gave up, its
// name taken, and its players had no sound device).
TEST(PlayerSoundServerTest, TwoRunSideBySideInOneSession)
{
    const SoundServer first;
    const SoundServer second;
    EXPECT_EQ(first.failure(), QString());
    EXPECT_EQ(second.failure(), QString());
}
