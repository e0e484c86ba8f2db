// The frame the detail view's player shows and the frame Add to Transcript
// takes, on each media backend with a sound device: after Play and Pause and
// after a drag both are the frame at the player's position (numbered frames,
// MP4, AVI with B-frames, Matroska), End shows its last frame; and MPEG-TS
// recordings whose picture a short look at the file does not find play,
// seek and move.

#include "DetailViewUnderTest.h"
#include "FakePipelineServices.h"
#include "PlayerTestSupport.h"

#include "detail/LectureDetailView.h"
#include "detail/PipelineController.h"
#include "detail/PlayerTimeline.h"
#include "library/Lecture.h"
#include "library/LectureLiveStates.h"
#include "library/ProcessingState.h"

#include "TestPrinters.h"
#include "WaitUntil.h"
#include "Widgets.h"

#include <QFileInfo>
#include <QLabel>
#include <QMediaPlayer>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QSlider>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace vellumark;
using namespace vellumark::test;

namespace {

// Pictures that tell their frame number: eight columns of 20 pixels across
// 160, white for a bit that is set, the lowest bit at the left.
QString numberedFrames(int framesPerSecond, int seconds)
{
    return QStringLiteral("color=c=black:s=160x90:r=%1:d=%2,geq=lum='255*mod(floor(N/pow(2\\,floor(X/20)))\\,2)':cb=128:cr=128")
        .arg(framesPerSecond)
        .arg(seconds);
}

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

// A lecture shown in a detail view of its own, as the window shows one; Add
// to Transcript reads the file as the application does.
class ShownLecture : public DetailViewUnderTest
{
public:
    explicit ShownLecture(const QString& path)
        : m_path(path)
        , m_lecture(QFileInfo(path).completeBaseName(), path, std::nullopt)
    {
        m_services.frames = [this](double seconds, QSize maximumSize) {
            return frameReadFromFile(m_path, seconds, maximumSize, m_services.frameTolerances.last());
        };
        m_services.saveAtOnce = true;
        show(m_lecture);
    }

    int frameShown() const { return shownFrameNumber(area()); }

    // The time label and the transcript's time show where the player stands.
    bool showsThePlayersPosition() const
    {
        const qint64 position = this->position();
        return timeShown() == PlayerTimeline::formatPlayerTime(position / 1000.0)
            && std::abs(m_pipeline.states().shown().playerTime() * 1000 - double(position)) < 1;
    }
    // Add to Transcript; the frame added, or none when none came.
    std::optional<CapturedScreenshot> addToTranscript()
    {
        const qsizetype before = state().screenshots().size();
        QTest::mouseClick(requireChild<QPushButton>(m_view, QStringLiteral("addToTranscriptButton")), Qt::LeftButton);
        if (!waitUntil([&] { return state().screenshots().size() > before; }))
            return std::nullopt;
        const QList<CapturedScreenshot> shots = state().screenshots();
        for (const CapturedScreenshot& shot : shots) {
            if (!m_added.contains(shot.id)) {
                m_added.insert(shot.id);
                return shot;
            }
        }
        return std::nullopt;
    }
    // Frames the player handed over since the last call, and how many of
    // them differ from the one before.
    struct Handed
    {
        int frames = 0;
        int changes = 0;
    };
    Handed framesHandedOver()
    {
        QVideoSink* sink = m_view.findChild<QVideoSink*>();
        if (sink != m_sink) {
            m_sink = sink;
            if (sink)
                QObject::connect(sink, &QVideoSink::videoFrameChanged, &m_view, [this](const QVideoFrame& frame) {
                    if (!frame.isValid())
                        return;
                    ++m_handed.frames;
                    const QImage picture = frame.toImage().scaled(160, 90);
                    const int number = frameNumberIn(picture, picture.rect());
                    if (number != m_lastHanded)
                        ++m_handed.changes;
                    m_lastHanded = number;
                });
        }
        return std::exchange(m_handed, Handed{});
    }

private:
    QString m_path;
    Lecture m_lecture;
    QSet<QUuid> m_added;
    QPointer<QVideoSink> m_sink;
    Handed m_handed;
    int m_lastHanded = -1;
};

class PlayerFrameTest : public PlayerCase
{
};

// The picture's size as ffprobe finds it with its usual look at the file.
QSize sizeFoundAtFirstLook(const QString& path)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "quiet", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of",
                                            "csv=p=0", path});
    probe.waitForFinished(60000);
    // The stream is told once in its program and once among the streams.
    const QStringList numbers = QString::fromLatin1(probe.readAllStandardOutput()).trimmed().section(QLatin1Char('\n'), 0, 0).split(QLatin1Char(','));
    return numbers.size() == 2 ? QSize(numbers[0].toInt(), numbers[1].toInt()) : QSize();
}

} // namespace

// After Play and Pause, and after a drag while paused, the picture shown and
// the frame Add to Transcript adds are one frame: the frame at the player's
// position (GStreamer showed the frame after it once paused, the FFmpeg
// backend added the frame after it). In an AVI, whose packets carry no
// presentation times, the frames keep their times through B-frames, and End
// shows and adds the last frame. In Matroska too (the FFmpeg backend's seeks
// there land at the start: a pause went back to 0:00, and End added the
// first frame while the last one showed).
TEST_F(PlayerFrameTest, ThePictureShownAndTheFrameAddedAreTheFrameAtThePosition)
{
    if (runsInEachBackendWithSound())
        return;
    struct Case
    {
        const char* fileName;
        int framesPerSecond;
        int seconds;
        QStringList codecs;
        // Where it is paused while it plays, and dragged to while paused
        // (tenths of a second).
        QList<qint64> pausesMilliseconds;
        QList<int> dragTenths;
    };
    const QStringList mp4{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"};
    const QStringList avi{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "libmp3lame"};
    const QStringList mkv{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"};
    const QList<Case> cases{
        {"two-a-second.mp4", 2, 20, mp4, {1700, 4300, 7800}, {37, 52, 119}},
        {"twenty-five-a-second.mp4", 25, 6, mp4, {1100, 2300, 3500}, {17, 33, 41}},
        {"two-a-second.avi", 2, 20, avi, {1700, 4300, 7800}, {37, 52, 119}},
        {"twenty-five-a-second.avi", 25, 6, avi, {1100, 2300, 3500}, {17, 33, 41}},
        // Matroska, where the FFmpeg backend's seeks land at the start (its
        // sound in PCM, which needs no time before the picture's first frame).
        {"twenty-five-a-second.mkv", 25, 6, mkv, {1100, 2300, 3500}, {17, 33, 41}},
    };
    for (const Case& c : cases) {
        const QString path = made(QString::fromLatin1(c.fileName),
                                  QStringList{"-f", "lavfi", "-i", numberedFrames(c.framesPerSecond, c.seconds), "-f", "lavfi", "-i",
                                              QStringLiteral("sine=frequency=440:duration=%1").arg(c.seconds)}
                                      + c.codecs);
        ASSERT_FALSE(path.isEmpty());
        ShownLecture shown(path);
        SCOPED_TRACE(shown.name());
        const int lastFrame = c.framesPerSecond * c.seconds - 1;
        const double frameSeconds = 1.0 / c.framesPerSecond;
        // The frame shown at a position: the last one begun by then.
        const auto frameAt = [&](qint64 positionMilliseconds) {
            return std::min(lastFrame, int(std::floor(positionMilliseconds / 1000.0 * c.framesPerSecond + 1e-9)));
        };
        // The frame at a position: the one begun by then; where a player
        // paused some milliseconds from a frame's start (a dozen seen), the
        // one it shows on its side of the start.
        const auto isFrameAt = [&](int frame, qint64 positionMilliseconds) {
            return frame >= frameAt(positionMilliseconds - 50) && frame <= frameAt(positionMilliseconds + 50);
        };
        ASSERT_TRUE(waitUntil([&] { return (shown.isSeekable() && shown.view().lastFrameSeconds()) || shown.copiedOrRefused(); }, 60000));
        ASSERT_FALSE(shown.copiedOrRefused()) << playerNote(shown.view()).toStdString();
        EXPECT_NEAR(*shown.view().lastFrameSeconds(), lastFrame * frameSeconds, 0.001);

        for (const qint64 pause : c.pausesMilliseconds) {
            shown.playOrPause();
            ASSERT_TRUE(waitUntil([&] { return shown.position() >= pause; })) << "at " << shown.position() << " ms";
            shown.playOrPause();
            ASSERT_TRUE(waitUntil([&] { return !shown.isPlaying() && shown.showsThePlayersPosition(); }));
            const qint64 position = shown.position();
            const bool onFFmpeg = qEnvironmentVariable("QT_MEDIA_BACKEND") == QLatin1String("ffmpeg");
            // A frame the player drew just before the pause may still be on
            // its way to the picture: the picture has settled once it shows
            // the frame the player drew last.
            const auto showsTheFrameDrawn = [&] {
                return !onFFmpeg
                    || std::abs(shown.player()->videoSink()->videoFrame().startTime() / 1e6 - shown.frameShown() * frameSeconds) < 0.001;
            };
            // A GStreamer player paused is sought where it stands, and then
            // shows the frame begun there; the frame it showed until that
            // frame is drawn may be the one before.
            const auto showsTheFrameAt = [&](qint64 positionMilliseconds) {
                return onFFmpeg ? isFrameAt(shown.frameShown(), positionMilliseconds) && showsTheFrameDrawn()
                                : shown.frameShown() == frameAt(positionMilliseconds);
            };
            EXPECT_TRUE(waitUntil([&] { return showsTheFrameAt(shown.position()); }, 5000))
                << "paused at " << shown.position() << " ms, frame " << shown.frameShown() << " shown";
            const int frameShown = shown.frameShown();
            // The player tells the time of the frame it drew.
            if (onFFmpeg) {
                const QVideoFrame drawn = shown.player()->videoSink()->videoFrame();
                EXPECT_NEAR(drawn.startTime() / 1e6, frameShown * frameSeconds, 0.001) << "paused at " << position << " ms";
            }
            const std::optional<CapturedScreenshot> added = shown.addToTranscript();
            ASSERT_TRUE(added);
            EXPECT_EQ(shown.position(), position) << "the player stays where it was paused";
            EXPECT_EQ(frameNumberIn(added->image, added->image.rect()), frameShown) << "paused at " << position << " ms";
            EXPECT_NEAR(added->timestamp, frameShown * frameSeconds, 0.001) << "paused at " << position << " ms";
            EXPECT_EQ(shown.frameShown(), frameShown) << "paused at " << position << " ms";
        }

        for (const int tenths : c.dragTenths) {
            shown.dragTo(tenths);
            ASSERT_TRUE(waitUntil([&] { return shown.position() == tenths * 100 && shown.showsThePlayersPosition(); }))
                << "at " << shown.position() << " ms";
            const int expected = frameAt(tenths * 100);
            // A drag lands inside a frame: the picture is that frame, or on a
            // backend that shows the first frame from a time on, the next.
            EXPECT_TRUE(waitUntil([&] {
                const int frame = shown.frameShown();
                return frame == expected || frame == expected + 1;
            }, 5000)) << "dragged to " << tenths * 100 << " ms, frame " << shown.frameShown() << " shown";
            QTest::qWait(200);
            const int frameShown = shown.frameShown();
            const std::optional<CapturedScreenshot> added = shown.addToTranscript();
            ASSERT_TRUE(added);
            EXPECT_EQ(frameNumberIn(added->image, added->image.rect()), frameShown) << "dragged to " << tenths * 100 << " ms";
            EXPECT_NEAR(added->timestamp, frameShown * frameSeconds, 0.001) << "dragged to " << tenths * 100 << " ms";
        }

        // The end shows the last frame, and that frame is added.
        QTest::keyClick(shown.slider(), Qt::Key_End);
        EXPECT_TRUE(waitUntil([&] { return shown.frameShown() == lastFrame && shown.slider()->value() == shown.slider()->maximum(); }))
            << "frame " << shown.frameShown() << " at " << shown.position() << " ms";
        const std::optional<CapturedScreenshot> added = shown.addToTranscript();
        ASSERT_TRUE(added);
        EXPECT_EQ(frameNumberIn(added->image, added->image.rect()), lastFrame);
        EXPECT_EQ(shown.frameShown(), lastFrame);
    }
}

// MPEG-TS recordings whose picture a short look at the file misses (its
// size unknown): a picture that begins 8 s or 30 s after the sound, and a
// recording joined inside a 10-s group of pictures, its first keyframe 9 s
// in. Each is rewrapped for the player like any MPEG-TS file, and plays,
// seeks and moves on each backend without ending the program.
TEST_F(PlayerFrameTest, AnMPEGTSRecordingWhosePictureAShortLookMissesPlaysAndSeeks)
{
    if (runsInEachBackendWithSound())
        return;
    const auto latePicture = [&](const QString& name, int offsetSeconds) {
        return made(name, {"-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:duration=%1").arg(offsetSeconds + 10), "-f", "lavfi",
                           "-i", numberedFrames(25, 10), "-map", "0:a", "-map", "1:v", "-filter:v",
                           QStringLiteral("setpts=PTS+%1/TB").arg(offsetSeconds), "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a",
                           "aac"});
    };
    struct Case
    {
        QString path;
        int framesPerSecond;
        // Where a drag takes it, into the picture (tenths of a second).
        int dragTenths;
    };
    QList<Case> cases{{latePicture(QStringLiteral("picture-from-8s.ts"), 8), 25, 120},
                      {latePicture(QStringLiteral("picture-from-30s.ts"), 30), 25, 330}};
    // A minute with a keyframe every 10 s, joined 1 s in: its first
    // keyframe comes 9 s after the start.
    const QString whole = made(QStringLiteral("whole.ts"), {"-f", "lavfi", "-i", numberedFrames(4, 60), "-f", "lavfi", "-i",
                                                            "sine=frequency=440:duration=60", "-c:v", "libx264", "-g", "40",
                                                            "-keyint_min", "40", "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a",
                                                            "aac"});
    ASSERT_FALSE(whole.isEmpty());
    {
        QFile source(whole);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QByteArray bytes = source.readAll();
        // Whole transport packets of 188 bytes, about a second's worth.
        const qsizetype cut = bytes.size() / 60 / 188 * 188;
        QFile joined(folder.filePath(QStringLiteral("joined.ts")));
        ASSERT_TRUE(joined.open(QIODevice::WriteOnly));
        joined.write(bytes.mid(cut));
        cases.append({joined.fileName(), 4, 120});
    }
    for (const Case& c : std::as_const(cases)) {
        ASSERT_FALSE(c.path.isEmpty());
        ASSERT_EQ(sizeFoundAtFirstLook(c.path), QSize(0, 0)) << "the short look misses the picture";
    }

    for (const Case& c : std::as_const(cases)) {
        auto shown = std::make_unique<ShownLecture>(c.path);
        SCOPED_TRACE(shown->name());
        // The frames as the application reads them: the first one that
        // decodes, and the times of the others from it.
        const PipelineServices::Frame first = frameReadFromFile(c.path, 0, QSize(160, 90));
        const int firstNumber = frameNumberIn(first.image, first.image.rect());
        const auto frameAt = [&](double seconds) {
            return firstNumber + int(std::floor((seconds - first.timeSeconds) * c.framesPerSecond + 1e-9));
        };
        ASSERT_TRUE(waitUntil([&] { return shown->isSeekable() || shown->copiedOrRefused(); }, 60000));
        EXPECT_FALSE(shown->copiedOrRefused()) << playerNote(shown->view()).toStdString();
        EXPECT_EQ(shown->lecture().localFilePath(), c.path);
        EXPECT_NE(QFileInfo(shown->player()->source().toLocalFile()).suffix(), QStringLiteral("ts")) << "the player plays the rewrap";

        // Sought while paused into the picture: the time and the frame there.
        shown->dragTo(c.dragTenths);
        EXPECT_TRUE(waitUntil([&] {
            return std::abs(shown->position() - c.dragTenths * 100) <= 100
                && std::abs(shown->frameShown() - frameAt(c.dragTenths / 10.0)) <= 1;
        })) << "at " << shown->position() << " ms, frame " << shown->frameShown() << " for " << frameAt(c.dragTenths / 10.0);

        // Played from there: the time runs and the picture moves with it.
        shown->framesHandedOver();
        shown->playOrPause();
        ShownLecture::Handed handed;
        EXPECT_TRUE(waitUntil([&] {
            const ShownLecture::Handed more = shown->framesHandedOver();
            handed.frames += more.frames;
            handed.changes += more.changes;
            return shown->position() >= c.dragTenths * 100 + 1500 && handed.changes >= c.framesPerSecond;
        })) << "at " << shown->position() << " ms, " << handed.changes << " frames of " << handed.frames << " differ";
        shown->playOrPause();
        EXPECT_TRUE(waitUntil([&] {
            return !shown->isPlaying() && std::abs(shown->frameShown() - frameAt(shown->position() / 1000.0)) <= 1;
        })) << "at " << shown->position() << " ms, frame " << shown->frameShown();

        // Sought back to the start, before the picture, and played: the time runs.
        shown->dragTo(5);
        ASSERT_TRUE(waitUntil([&] { return std::abs(shown->position() - 500) <= 100; })) << "at " << shown->position() << " ms";
        shown->playOrPause();
        EXPECT_TRUE(waitUntil([&] { return shown->position() >= 1500; })) << "at " << shown->position() << " ms";
        shown->playOrPause();
        EXPECT_FALSE(shown->copiedOrRefused()) << playerNote(shown->view()).toStdString();
    }
}
