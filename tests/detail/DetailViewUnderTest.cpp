/*
 * Test driver for a detail view: it shows the view at a fixed size and hands it a lecture. It
 * finds the player as a child and finds the player area, scrub slider and time label by object
 * name. Actions imitate the user: a click on the area toggles playback, and pressing, setting and
 * releasing the slider imitates a drag. copiedOrRefused tells whether the view asked for a copy or
 * a playable file, showed a player note, or changed the lecture's local path.
 */
#include "DetailViewUnderTest.h"

#include "PlayerTestSupport.h"
#include "Widgets.h"

#include <QFileInfo>
#include <QLabel>
#include <QMediaPlayer>
#include <QSlider>
#include <QTest>

namespace vellumark::test {

DetailViewUnderTest::DetailViewUnderTest()
{
    m_view.resize(640, 900);
    m_view.show();
}

void DetailViewUnderTest::show(Lecture& lecture)
{
    // The path is recorded before setLecture so copiedOrRefused can later detect whether the view
    // changed it.
    m_shown = &lecture;
    m_shownPath = lecture.localFilePath();
    m_pipeline.states().show(lecture.id());
    m_view.setLecture(&lecture);
}

std::string DetailViewUnderTest::name() const
{
    return QFileInfo(m_shownPath.value_or(QString())).fileName().toStdString();
}

QMediaPlayer* DetailViewUnderTest::player() const
{
    return m_view.findChild<QMediaPlayer*>();
}

QWidget* DetailViewUnderTest::area() const
{
    return requireChild<QWidget>(m_view, QStringLiteral("playerArea"));
}

QSlider* DetailViewUnderTest::slider() const
{
    return requireChild<QSlider>(m_view, QStringLiteral("scrubSlider"));
}

QString DetailViewUnderTest::timeShown() const
{
    return requireChild<QLabel>(m_view, QStringLiteral("currentTimeLabel"))->text();
}

bool DetailViewUnderTest::isSeekable() const
{
    return player() && player()->isSeekable();
}

bool DetailViewUnderTest::isPlaying() const
{
    return player() && player()->playbackState() == QMediaPlayer::PlayingState;
}

qint64 DetailViewUnderTest::position() const
{
    // Returns -1 when no player exists, which keeps it distinct from a real position of 0.
    return player() ? player()->position() : -1;
}

void DetailViewUnderTest::playOrPause()
{
    QTest::mouseClick(area(), Qt::LeftButton);
}

void DetailViewUnderTest::dragTo(int tenths)
{
    // Holding the slider down around the value change makes the pressed, value and released
    // signals arrive in the order of a real drag.
    slider()->setSliderDown(true);
    slider()->setValue(tenths);
    slider()->setSliderDown(false);
}

bool DetailViewUnderTest::copiedOrRefused() const
{
    // Any one of the four signs is enough, and a lecture whose local path now differs from the one
    // recorded at show counts as copied.
    return m_services.calls.contains(QStringLiteral("copyForPlayer")) || m_services.calls.contains(QStringLiteral("ensurePlayableFile"))
        || !playerNote(m_view).isEmpty() || (m_shown && m_shown->localFilePath() != m_shownPath);
}

} // namespace vellumark::test
