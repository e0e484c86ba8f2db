#pragma once

#include "library/Lecture.h"
#include "panel/PanelContentModel.h"

#include <QDialog>
#include <QSet>

class QLabel;
class QPushButton;
class QSlider;

namespace vellumark {

class PanelContentView;
class ProcessingState;

namespace ui {
class SegmentedControl;
}

// The panel's content in a large, resizable sheet with an adjustable text
// size (12 to 22, kept in "expandedPanelFontSize"). It keeps its own tab,
// notes text, editors and timeline, and writes to the same lecture and
// state as the panel, under the session the panel had when it opened.
class PanelExpandedSheet : public QDialog
{
    Q_OBJECT

public:
    PanelExpandedSheet(Lecture* lecture, ProcessingState* state, int sessionID, PanelTab initialTab,
                       QWidget* parent = nullptr);

    void setUndecodableFields(const QSet<LectureField>& fields);

    PanelContentModel* model() const { return m_model; }
    PanelContentView* content() const { return m_content; }
    QSlider* fontSizeSlider() const { return m_slider; }
    QPushButton* doneButton() const { return m_done; }

    static double storedFontSize();
    static constexpr double defaultFontSize = 14.0;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshHeader();
    void setFontSize(int size);

    PanelContentModel* m_model;
    QLabel* m_title;
    ui::SegmentedControl* m_tabPicker;
    QSlider* m_slider;
    QPushButton* m_done;
    QWidget* m_banner;
    PanelContentView* m_content;
    bool m_appeared = false;
};

} // namespace vellumark
