#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace vellumark {

// The sidebar's footer: lectures, total time, words transcribed and
// screenshots in a two-by-two grid at every width (hidden while the library
// is empty), and the community link, which asks its owner to open the page.
// Each figure and label keeps to one line: it shrinks to 80 % of its size to
// fit, then is cut short with its whole text as tooltip.
class StatisticsFooterView : public QWidget
{
    Q_OBJECT

public:
    struct Figures
    {
        int lectureCount = 0;
        double totalDuration = 0;
        int totalWords = 0;
        int screenshotCount = 0;
    };

    explicit StatisticsFooterView(QWidget* parent = nullptr);

    void setFigures(const Figures& figures);
    // The grid shows only while the library holds lectures.
    void setShowsGrid(bool shows);
    void retranslate();

Q_SIGNALS:
    void communityRequested();

private:
    struct Cell
    {
        QLabel* icon = nullptr;
        QLabel* value = nullptr;
        QLabel* label = nullptr;
    };
    Cell makeCell(QWidget* parent, const QString& symbol, const QString& objectName);
    void updateTexts();
    // The cells' padding: as designed where half the width leaves room for
    // the figures, tighter in a narrow sidebar.
    void updateCellMargins();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    Figures m_figures;
    QWidget* m_grid = nullptr;
    Cell m_lectures;
    Cell m_duration;
    Cell m_words;
    Cell m_screenshots;
    QList<QWidget*> m_cells;
    bool m_compact = false;
    QPushButton* m_community = nullptr;
    QLabel* m_communityText = nullptr;
};

} // namespace vellumark
