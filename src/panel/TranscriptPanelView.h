#pragma once

#include "panel/PanelContentModel.h"

#include <QSet>

#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vellumark {

class Lecture;
class PanelContentView;
class PanelExpandedSheet;
class ProcessingState;

namespace ui {
class SegmentedControl;
}

// The transcript and notes panel beside the player: a header with the tab
// switch (when the lecture has notes), the processing log while the lecture
// is processed, and the transcript or notes tab; its enlarge button opens
// the same content in PanelExpandedSheet.
//
// Inputs: the app shell calls setSelection() with the selected lecture and
// the session number of the ProcessingState it filled for it; the detail
// view writes ProcessingState::playerTime, which the panel polls every 0.1 s.
class TranscriptPanelView : public QWidget
{
    Q_OBJECT

public:
    explicit TranscriptPanelView(ProcessingState* state, QWidget* parent = nullptr);
    ~TranscriptPanelView() override;

    void setSelection(Lecture* lecture, int sessionID);
    // The annotation fields of the selected lecture whose stored lists did
    // not decode when the state was filled: they are never overwritten.
    void setUndecodableFields(const QSet<LectureField>& fields);

    PanelContentModel* model() const { return m_model; }
    PanelContentView* content() const { return m_content; }
    PanelExpandedSheet* expandedSheet() const;
    QToolButton* enlargeButton() const { return m_enlarge; }

    // Opens the enlarged sheet on the current tab.
    void openExpandedSheet();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshHeader();
    void refreshLog();
    void refreshBody();

    ProcessingState* m_state;
    PanelContentModel* m_model;
    QLabel* m_title;
    ui::SegmentedControl* m_tabPicker;
    QProgressBar* m_progress;
    QToolButton* m_enlarge;
    QStackedWidget* m_body;
    QWidget* m_placeholder;
    QWidget* m_lecturePage;
    QWidget* m_logSection;
    QScrollArea* m_logScroll;
    QVBoxLayout* m_logLayout;
    PanelContentView* m_content;
    QPointer<PanelExpandedSheet> m_sheet;
    QMetaObject::Connection m_statusConnection;
    bool m_appeared = false;
};

} // namespace vellumark
