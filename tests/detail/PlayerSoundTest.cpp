// The detail view's player as heard at the sound server's output, on each
// media backend on a busy machine: a lecture played after a run moved its
// paused player along the transcription sounds as soon as one freshly
// selected, where the run left it and after a seek.

#include "FakePipelineServices.h"
#include "MediaFixtures.h"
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

#include <QAudioDevice>
#include <QFileInfo>
#include <QLabel>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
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
class SelectedLecture
{
public:
    explicit SelectedLecture(const QString& path)
        : m_lecture(QFileInfo(path).completeBaseName(), path, std::nullopt)
    {
        m_services.saveAtOnce = true;
        m_view.resize(640, 900);
        m_view.show();
        m_pipeline.states().show(m_lecture.id());
        m_view.setLecture(&m_lecture, std::nullopt);
    }

    LectureDetailView& view() { return m_view; }
    QMediaPlayer* player() const { return m_view.findChild<QMediaPlayer*>(); }
    QSlider* slider() const { return requireChild<QSlider>(m_view, QStringLiteral("scrubSlider")); }
    QString timeShown() const { return requireChild<QLabel>(m_view, QStringLiteral("currentTimeLabel"))->text(); }
    double transcriptTime() { return m_pipeline.states().shown().playerTime(); }
    bool isSeekable() const { return player() && player()->isSeekable(); }
    bool isPlaying() const { return player() && player()->playbackState() == QMediaPlayer::PlayingState; }
    qint64 position() const { return player() ? player()->position() : -1; }
    void playOrPause() { QTest::mouseClick(requireChild<QWidget>(m_view, QStringLiteral("playerArea")), Qt::LeftButton); }
    void dragTo(int tenths)
    {
        slider()->setSliderDown(true);
        slider()->setValue(tenths);
        slider()->setSliderDown(false);
    }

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
    FakePipelineServices m_services;
    PipelineController m_pipeline{m_services};
    LectureDetailView m_view{m_pipeline, m_services};
    Lecture m_lecture;
};

class PlayerSoundTest : public ::testing::Test
{
protected:
    bool runsInEachBackendWithSound()
    {
        if (!qEnvironmentVariableIsSet("VELLUMARK_BACKEND_CHILD")) {
            SoundServer sound;
            EXPECT_EQ(sound.failure(), QString());
            return runsInEachBackend([&](QProcessEnvironment& environment) {
                sound.addTo(environment);
                // What a failing case says is not lost among the backends' notes.
                environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false"));
            });
        }
        EXPECT_FALSE(QMediaDevices::defaultAudioOutput().isNull()) << "the case runs with a sound device";
        return false;
    }

    QString made(const QString& name, const QStringList& arguments)
    {
        const QString path = folder.filePath(name);
        return MediaFixtures::runFFmpeg(arguments + QStringList{path}) ? path : QString();
    }


    QTemporaryDir folder;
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
    const QString talk = made(QStringLiteral("talk.mp4"), tone + QStringList{"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=130",
                                                                             "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                                                             "yuv420p", "-c:a", "aac"});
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

