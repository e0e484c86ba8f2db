#pragma once

#include "app/WelcomeDrop.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace vellumark {

// The detail pane while no lecture is selected: a greeting and a button that
// opens the import sheet. A video file dropped on it is handed on; the view
// is outlined while a file is dragged over it.
class WelcomeView : public QWidget
{
    Q_OBJECT

public:
    explicit WelcomeView(QWidget* parent = nullptr);

    QPushButton* importButton() const { return m_import; }
    bool isDropHighlighted() const { return m_dropHighlighted; }
    void retranslate();

Q_SIGNALS:
    void importRequested();
    void videoDropped(const vellumark::WelcomeDrop::DroppedVideo& video);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_title;
    QLabel* m_subtitle;
    QPushButton* m_import;
    bool m_dropHighlighted = false;
};

} // namespace vellumark
