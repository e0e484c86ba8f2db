// The detail view's player as heard at the sound server's output, on each
// media backend on a busy machine: a lecture played after a run moved its
// paused player along the transcription sounds as soon as one freshly
// selected, where the run left it and after a seek; and recordings whose
// picture begins after their sound play from 0:00 with the time counting
// from there, the picture and the sound together.

#include "DetailViewUnderTest.h"
#include "FakePipelineServices.h"
#include "PlayerTestSupport.h"

#include "detail/LectureDetailView.h"
#include "detail/PipelineController.h"
#include "detail/PipelinePresentation.h"
#include "library/Lecture.h"
#include "library/LectureLiveStates.h"
#include "library/ProcessingState.h"

#include "TestPrinters.h"
#include "WaitUntil.h"
#include "Widgets.h"

#include <QFileInfo>
#include <QLabel>
#include <QMediaPlayer>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

using namespace vellumark;
using namespace vellumark::test;
using Clock = SinkRecording::Clock;

namespace {

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// A lecture selected in a detail view of its own, as the window shows one,
// with a pipeline whose runs the test drives.
class SelectedLecture : public DetailViewUnderTest
{
public:
    explicit SelectedLecture(const QString& path)
        : m_lecture(QFileInfo(path).completeBaseName(), path, std::nullopt)
    {
        m_services.saveAtOnce = true;
        show(m_lecture);
    }

    double transcriptTime() { return state().playerTime(); }

    // A whole run, its transcription moving the paused player the given
    // number of times, every 3 s of transcribed time as a run does; each
    // move lands before the transcription goes on. The run then ends
    // (no speech found), which gives the player its sound back.
    void runMovingThePlayer(int moves)
    {
        auto* begin = m_view.findChild<QPushButton*>(
            QStringLiteral("action%1").arg(int(PipelinePresentation::Action::beginProcessing)));
        ASSERT_NE(begin, nullptr);
        QTest::mouseClick(begin, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return m_services.transcription.isOpen(); }));
        for (int move = 0; move < moves; ++move) {
            const double seconds = 1.5 + 3.0 * move;
            m_services.transcriptionCallbacks.onTime(seconds);
            ASSERT_TRUE(waitUntil([&] { return std::abs(position() - seconds * 1000) < 100; }))
                << "move " << move << " to " << seconds << " s: at " << position() << " ms";
            // Transcribed time between moves.
            m_services.transcriptionCallbacks.onTime(seconds + 1.5);
        }
        m_services.transcription.succeed(QList<TranscriptSegment>{});
        ASSERT_TRUE(waitUntil([&] { return m_services.capture.wasCalled(); }));
        m_services.capture.succeed(QList<CapturedScreenshot>{});
        m_services.audio.succeed();
        ASSERT_TRUE(waitUntil([&] { return m_services.exporting.isOpen(); }));
        m_services.exporting.succeed();
        ASSERT_TRUE(waitUntil([&] { return !m_pipeline.isActive(m_lecture.id()); }));
        ASSERT_FALSE(isPlaying());
    }

private:
    Lecture m_lecture;
};

// Frames as the player's video output gets them: when, and their number.
class FramesHandedOver
{
public:
    struct Frame
    {
        Clock::time_point when;
        int number = -1;
    };

    // Follows the view's video output, in whichever thread hands the frames
    // over.
    explicit FramesHandedOver(const LectureDetailView& view)
    {
        QVideoSink* sink = view.findChild<QVideoSink*>();
        if (!sink)
            return;
        QObject::connect(
            sink, &QVideoSink::videoFrameChanged, sink,
            [this](const QVideoFrame& frame) {
                const Clock::time_point when = Clock::now();
                const int number = numberOf(frame);
                if (number < 0)
                    return;
                const std::lock_guard lock(m_mutex);
                m_frames.push_back({when, number});
            },
            Qt::DirectConnection);
    }

    std::vector<Frame> frames() const
    {
        const std::lock_guard lock(m_mutex);
        return m_frames;
    }

private:
    // The number a picture of numbered frames tells (eight columns of 20
    // pixels across 160, bright for a bit that is set, the lowest at the
    // left), read from its brightness.
    static int numberOf(QVideoFrame frame)
    {
        if (!frame.isValid() || frame.width() != 160 || !frame.map(QVideoFrame::ReadOnly))
            return -1;
        int number = -1;
        switch (frame.pixelFormat()) {
        case QVideoFrameFormat::Format_YUV420P:
        case QVideoFrameFormat::Format_YV12:
        case QVideoFrameFormat::Format_NV12:
        case QVideoFrameFormat::Format_NV21:
        case QVideoFrameFormat::Format_IMC1:
        case QVideoFrameFormat::Format_YUV422P: {
            number = 0;
            const uchar* row = frame.bits(0) + frame.bytesPerLine(0) * (frame.height() / 2);
            for (int bit = 0; bit < 8; ++bit) {
                if (row[bit * 20 + 10] > 128)
                    number |= 1 << bit;
            }
            break;
        }
        default:
            break;
        }
        frame.unmap();
        return number;
    }

    mutable std::mutex m_mutex;
    std::vector<Frame> m_frames;
};

class PlayerSoundTest : public PlayerCase
{
protected:
    // Recordings whose picture begins the seconds given after their sound,
    // in the containers given (MPEG-TS plays from a rewrap), played from
    // 0:00: the time (the label and the transcript's follow point) counts
    // from 0:00 with the sound, a Pause before the picture keeps it, and
    // once the picture begins the sound is where the picture is, within a
    // fifth of a second.
    void playsFromZeroWithThePictureWhereTheSoundIs(int pictureSeconds, const QStringList& containers);
};

} // namespace

// A lecture kept paused while its run moves the player along the
// transcription (10 and 40 moves), then played where the run left it or
// after a seek: its time moves and its sound reaches the output as soon as
// the same lecture's does when freshly selected and played. (GStreamer
// played such a lecture silent for as long as it had stood paused since it
// loaded; one without a picture stood still meanwhile.)
TEST_F(PlayerSoundTest, ALectureShownThroughARunSoundsAsSoonAsOneFreshlySelected)
{
    if (runsInEachBackendWithSound())
        return;
    const QStringList tone{"-f", "lavfi", "-i", "sine=frequency=440:duration=130"};
    const QString talk = made(QStringLiteral("talk.mp4"), tone + QStringList{"-f", "lavfi", "-i",
                                                                             "testsrc2=size=160x90:rate=25:duration=130", "-c:v",
                                                                             "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                                                             "-c:a", "aac"});
    const QString voice = made(QStringLiteral("voice.m4a"), tone + QStringList{"-c:a", "aac"});
    ASSERT_FALSE(talk.isEmpty());
    ASSERT_FALSE(voice.isEmpty());

    SinkRecording recording;
    ASSERT_EQ(recording.failure(), QString());
    const BusyProcessors busy;
    // Played by a click: how long until the sound reached the output, after
    // the time had moved on by a second from where it stood.
    const auto play = [&](SelectedLecture& lecture) -> std::optional<double> {
        // The sound of the lecture played before has ended.
        EXPECT_TRUE(waitUntil([&] { return recording.isQuietFor(std::chrono::milliseconds(300)); }));
        const qint64 from = lecture.position();
        const Clock::time_point clicked = Clock::now();
        lecture.playOrPause();
        std::optional<Clock::time_point> heard;
        const bool moved = waitUntil([&] { return lecture.position() >= from + 1000; }, 10000);
        waitUntil([&] { return (heard = recording.soundFrom(clicked)).has_value(); }, 5000);
        EXPECT_TRUE(moved) << "the time stands at " << lecture.position() << " ms, played from " << from << " ms";
        lecture.playOrPause();
        EXPECT_TRUE(waitUntil([&] { return !lecture.isPlaying(); }));
        if (!heard)
            return std::nullopt;
        return secondsBetween(clicked, *heard);
    };
    enum class Then { playWhereItStands, seekAndPlay };
    const struct
    {
        int moves;
        Then then;
    } runs[] = {{10, Then::playWhereItStands}, {40, Then::seekAndPlay}};
    for (const QString& path : {talk, voice}) {
        SCOPED_TRACE(QFileInfo(path).fileName().toStdString());
        std::optional<double> fresh;
        {
            SelectedLecture lecture(path);
            ASSERT_TRUE(waitUntil([&] { return lecture.isSeekable(); }, 60000));
            fresh = play(lecture);
            ASSERT_TRUE(fresh.has_value()) << "freshly selected, no sound came";
            EXPECT_LT(*fresh, 1.0) << "freshly selected, the sound came late";
        }
        for (const auto& run : runs) {
            SCOPED_TRACE(run.moves);
            SelectedLecture lecture(path);
            ASSERT_TRUE(waitUntil([&] { return lecture.isSeekable(); }, 60000));
            lecture.runMovingThePlayer(run.moves);
            if (run.then == Then::seekAndPlay) {
                lecture.dragTo(100);
                ASSERT_TRUE(waitUntil([&] { return std::abs(lecture.position() - 10000) < 100; }));
            }
            const std::optional<double> afterRun = play(lecture);
            ASSERT_TRUE(afterRun.has_value()) << "no sound came within 5 s; freshly selected: " << *fresh << " s";
            EXPECT_LT(*afterRun, *fresh + 0.5) << "freshly selected: " << *fresh << " s";
        }
    }
}

void PlayerSoundTest::playsFromZeroWithThePictureWhereTheSoundIs(int pictureSeconds, const QStringList& containers)
{
    // A tone for the first second, then quiet but for two beeps after the
    // picture begins; the picture's frames tell their number. (GStreamer
    // takes a picture shorter than a fifth of the media for a preview image
    // and leaves it out.)
    const int pictureLength = std::max(4, pictureSeconds / 3);
    const QString sound = QStringLiteral("aevalsrc='0.3*sin(2*PI*440*t)*lt(t\\,1)"
                                         "+0.5*sin(2*PI*1000*t)*(between(t\\,%1\\,%2)+between(t\\,%3\\,%4))':s=44100:d=%5")
                              .arg(pictureSeconds + 0.5)
                              .arg(pictureSeconds + 0.6)
                              .arg(pictureSeconds + 2.0)
                              .arg(pictureSeconds + 2.1)
                              .arg(pictureSeconds + pictureLength);
    const QString picture =
        QStringLiteral("color=c=black:s=160x90:r=25:d=%1,geq=lum='255*mod(floor(N/pow(2\\,floor(X/20)))\\,2)':cb=128:cr=128")
            .arg(pictureLength);
    const QStringList arguments{"-f", "lavfi", "-i", sound, "-f", "lavfi", "-i", picture, "-map", "0:a", "-map", "1:v",
                                "-filter:v", QStringLiteral("setpts=PTS+%1/TB").arg(pictureSeconds), "-c:v", "libx264",
                                "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac"};
    QStringList paths;
    for (const QString& container : containers) {
        const QString format = container == QLatin1String("ts") ? QStringLiteral("mpegts") : container;
        paths.append(made(QStringLiteral("late.") + container, arguments + QStringList{"-f", format}));
    }

    SinkRecording heard;
    ASSERT_EQ(heard.failure(), QString());
    const BusyProcessors busy;
    for (const QString& path : paths) {
        ASSERT_FALSE(path.isEmpty());
        SCOPED_TRACE(QFileInfo(path).fileName().toStdString());
        SelectedLecture lecture(path);
        ASSERT_TRUE(waitUntil([&] { return lecture.isSeekable(); }, 60000));
        FramesHandedOver frames(lecture.view());
        ASSERT_TRUE(waitUntil([&] { return heard.isQuietFor(std::chrono::milliseconds(300)); }));

        // For two seconds after the click, the time shown is no further
        // than the time since, and it counts.
        const Clock::time_point clicked = Clock::now();
        lecture.playOrPause();
        std::optional<std::string> ahead;
        double shown = 0;
        waitUntil([&] {
            const double elapsed = secondsBetween(clicked, Clock::now());
            shown = lecture.transcriptTime();
            if (!ahead && (shown > elapsed + 0.3 || std::floor(shown) != std::floor(lecture.view().currentTimeSeconds())))
                ahead = std::to_string(elapsed) + " s after Play the time shown is " + lecture.timeShown().toStdString();
            return elapsed >= 2.0;
        });
        EXPECT_FALSE(ahead.has_value()) << *ahead;
        EXPECT_GE(shown, 0.7) << "the time stands at " << lecture.timeShown().toStdString();
        const std::optional<Clock::time_point> firstSound = heard.soundFrom(clicked);
        ASSERT_TRUE(firstSound.has_value()) << "no sound from the first Play";
        EXPECT_LT(secondsBetween(clicked, *firstSound), 1.0);

        // Paused there, it stays there, and plays on from there.
        lecture.playOrPause();
        ASSERT_TRUE(waitUntil([&] { return !lecture.isPlaying(); }));
        const double pausedAt = lecture.view().currentTimeSeconds();
        EXPECT_LT(pausedAt, 3.0) << lecture.timeShown().toStdString();
        EXPECT_FALSE(waitUntil([&] { return std::abs(lecture.view().currentTimeSeconds() - pausedAt) > 0.3; }, 1000))
            << "paused at " << pausedAt << " s, the time shown is " << lecture.timeShown().toStdString();
        lecture.playOrPause();

        // Once the picture begins.
        ASSERT_TRUE(waitUntil([&] { return lecture.position() >= (pictureSeconds + 2.6) * 1000; }, (pictureSeconds + 30) * 1000))
            << "at " << lecture.position() << " ms";
        const Clock::time_point played = Clock::now();
        ASSERT_TRUE(waitUntil([&] { return heard.hasReached(played); }));
        lecture.playOrPause();
        // The frames tell when each time of the media was due: no later
        // than any of them came (a busy window's thread takes some late,
        // none early).
        std::vector<double> frameOffsets;
        for (const FramesHandedOver::Frame& frame : frames.frames()) {
            if (frame.number >= 5 && frame.number <= 60)
                frameOffsets.push_back(secondsBetween(clicked, frame.when) - (pictureSeconds + frame.number / 25.0));
        }
        ASSERT_GE(frameOffsets.size(), 20u) << "the picture did not play";
        const double pictureOffset = *std::min_element(frameOffsets.begin(), frameOffsets.end());
        const auto due = [&](double mediaSeconds) {
            return clicked + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(pictureOffset + mediaSeconds));
        };
        // The beeps sound where the picture has them, and nothing else does
        // from the picture's start on (a sound that lags plays its first
        // second there).
        const std::vector<Clock::time_point> beeps = heard.soundStartsBetween(due(pictureSeconds + 0.1), due(pictureSeconds + 2.5));
        ASSERT_EQ(beeps.size(), 2u) << "sounds heard where the picture's first 2.5 s are";
        EXPECT_NEAR(secondsBetween(due(pictureSeconds + 0.5), beeps[0]), 0, 0.2)
            << "the picture is due " << pictureOffset << " s after its time since the click";
        EXPECT_NEAR(secondsBetween(due(pictureSeconds + 2.0), beeps[1]), 0, 0.2)
            << "the picture is due " << pictureOffset << " s after its time since the click";
    }
}

// (GStreamer showed the picture's start from the first Play until the sound
// reached it, and a Pause there moved the player to the picture's start.)
TEST_F(PlayerSoundTest, ARecordingWhosePictureBegins8sLatePlaysFromZeroWithThePictureWhereTheSoundIs)
{
    if (runsInEachBackendWithSound())
        return;
    playsFromZeroWithThePictureWhereTheSoundIs(8, {"ts", "mp4"});
}

// Half a minute in real time each: one container a case.
TEST_F(PlayerSoundTest, AnMPEGTSRecordingWhosePictureBegins30sLatePlaysFromZeroWithThePictureWhereTheSoundIs)
{
    if (runsInEachBackendWithSound())
        return;
    playsFromZeroWithThePictureWhereTheSoundIs(30, {"ts"});
}

TEST_F(PlayerSoundTest, AnMP4RecordingWhosePictureBegins30sLatePlaysFromZeroWithThePictureWhereTheSoundIs)
{
    if (runsInEachBackendWithSound())
        return;
    playsFromZeroWithThePictureWhereTheSoundIs(30, {"mp4"});
}
