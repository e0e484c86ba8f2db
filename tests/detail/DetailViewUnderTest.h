#pragma once

#include "FakePipelineServices.h"

#include "detail/LectureDetailView.h"
#include "detail/PipelineController.h"
#include "library/Lecture.h"
#include "library/LectureLiveStates.h"
#include "library/ProcessingState.h"

#include <QString>

#include <optional>
#include <string>

class QMediaPlayer;
class QSlider;
class QWidget;

namespace vellumark::test {

// A detail view of its own, shown as the window shows one, with a pipeline
// whose services the test plays, and its player's controls as a user
// reaches them.
class DetailViewUnderTest
{
public:
    DetailViewUnderTest();
    DetailViewUnderTest(const DetailViewUnderTest&) = delete;
    DetailViewUnderTest& operator=(const DetailViewUnderTest&) = delete;

    // Shows the lecture as the window does when it is selected; the lecture
    // shown before stays as it was. The lecture outlives the view's use of
    // it.
    void show(Lecture& lecture);

    LectureDetailView& view() { return m_view; }
    FakePipelineServices& services() { return m_services; }
    // The lecture shown, and its state.
    Lecture& lecture() { return *m_shown; }
    ProcessingState& state() { return m_pipeline.states().shown(); }
    // The name of the file the lecture shown had when it was shown.
    std::string name() const;

    QMediaPlayer* player() const;
    QWidget* area() const;
    QSlider* slider() const;
    QString timeShown() const;
    bool isSeekable() const;
    bool isPlaying() const;
    qint64 position() const;
    // The click on the picture that plays or pauses.
    void playOrPause();
    // The slider dragged to a tenth of a second.
    void dragTo(int tenths);
    // A copy for the player was asked for, the view told it cannot play
    // the lecture shown, or the lecture names another file than when it
    // was shown.
    bool copiedOrRefused() const;

protected:
    FakePipelineServices m_services;
    PipelineController m_pipeline{m_services};
    LectureDetailView m_view{m_pipeline, m_services};

private:
    Lecture* m_shown = nullptr;
    std::optional<QString> m_shownPath;
};

} // namespace vellumark::test
