#include "app/StatisticsFooterView.h"

#include "app/StatisticsFormat.h"
#include "library/LocalizationManager.h"
#include "platform/ui/KitColors.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/TextStyles.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace vellumark {

using ui::ColorToken;
using ui::KitColors;
using ui::Symbols;
using ui::TextStyle;
using ui::TextStyles;

namespace {

QFrame* line(QWidget* parent, double opacity)
{
    auto* frame = new QFrame(parent);
    frame->setFixedHeight(1);
    frame->setAutoFillBackground(true);
    QPalette palette = frame->palette();
    palette.setColor(QPalette::Window, KitColors::color(ColorToken::grey, opacity));
    frame->setPalette(palette);
    return frame;
}

} // namespace

StatisticsFooterView::StatisticsFooterView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("statisticsFooter"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(line(this, 0.4));

    m_grid = new QWidget(this);
    auto* grid = new QGridLayout(m_grid);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    m_lectures = makeCell(m_grid, QStringLiteral("film.stack"), QStringLiteral("lectures"));
    m_duration = makeCell(m_grid, QStringLiteral("clock"), QStringLiteral("duration"));
    m_words = makeCell(m_grid, QStringLiteral("text.alignleft"), QStringLiteral("words"));
    m_screenshots = makeCell(m_grid, QStringLiteral("camera"), QStringLiteral("screenshots"));
    m_middleLine = line(m_grid, 0.14);
    layout->addWidget(m_grid);
    layout->addWidget(line(this, 0.14));

    m_community = new QPushButton(this);
    m_community->setObjectName(QStringLiteral("communityLink"));
    m_community->setFlat(true);
    m_community->setCursor(Qt::PointingHandCursor);
    m_community->setToolTip(QStringLiteral("Join the Vellumark Discord community"));
    auto* link = new QHBoxLayout(m_community);
    link->setContentsMargins(18, 9, 18, 9);
    link->setSpacing(8);
    auto* bubbles = new QLabel(m_community);
    bubbles->setPixmap(Symbols::pixmap(QStringLiteral("bubble.left.and.bubble.right"), 12, KitColors::color(ColorToken::secondary)));
    auto* text = new QLabel(QStringLiteral("Join the Community"), m_community);
    text->setFont(TextStyles::font(TextStyle::subheadline));
    KitColors::applyTextColor(text, ColorToken::secondary);
    auto* arrow = new QLabel(m_community);
    arrow->setPixmap(Symbols::pixmap(QStringLiteral("arrow.up.right"), 10, KitColors::color(ColorToken::tertiary)));
    link->addWidget(bubbles);
    link->addWidget(text);
    link->addStretch(1);
    link->addWidget(arrow);
    m_community->setMinimumHeight(link->sizeHint().height());
    m_community->setAccessibleName(text->text());
    connect(m_community, &QPushButton::clicked, this, &StatisticsFooterView::communityRequested);
    layout->addWidget(m_community);

    updateTexts();
}

void StatisticsFooterView::arrangeCells()
{
    const QList<QWidget*> cells{m_lectures.icon->parentWidget(), m_duration.icon->parentWidget(),
                                m_words.icon->parentWidget(), m_screenshots.icon->parentWidget()};
    int widestCell = 0;
    for (QWidget* cell : cells)
        widestCell = std::max(widestCell, cell->sizeHint().width());
    const int columns = width() >= 2 * widestCell ? 2 : 1;
    if (columns == m_columns)
        return;
    m_columns = columns;
    auto* grid = static_cast<QGridLayout*>(m_grid->layout());
    for (QWidget* cell : cells)
        grid->removeWidget(cell);
    grid->removeWidget(m_middleLine);
    if (columns == 2) {
        grid->addWidget(cells[0], 0, 0);
        grid->addWidget(cells[1], 0, 1);
        grid->addWidget(m_middleLine, 1, 0, 1, 2);
        grid->addWidget(cells[2], 2, 0);
        grid->addWidget(cells[3], 2, 1);
        grid->setColumnStretch(1, 1);
    } else {
        for (int index = 0; index < cells.size(); ++index)
            grid->addWidget(cells[index], index, 0);
        grid->setColumnStretch(1, 0);
    }
    grid->setColumnStretch(0, 1);
    m_middleLine->setVisible(columns == 2);
}

void StatisticsFooterView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrangeCells();
}

StatisticsFooterView::Cell StatisticsFooterView::makeCell(QWidget* parent, const QString& symbol, const QString& objectName)
{
    auto* cell = new QWidget(parent);
    cell->setObjectName(objectName);
    auto* row = new QHBoxLayout(cell);
    // The sidebar can be narrow: tight margins, and labels wrap rather than clip.
    row->setContentsMargins(12, 10, 4, 10);
    row->setSpacing(8);
    Cell made;
    made.icon = new QLabel(cell);
    made.icon->setFixedWidth(16);
    made.icon->setAlignment(Qt::AlignCenter);
    made.icon->setPixmap(Symbols::pixmap(symbol, 13, KitColors::color(ColorToken::tertiary)));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    made.value = new QLabel(cell);
    made.value->setObjectName(objectName + QStringLiteral("Value"));
    QFont valueFont = TextStyles::monospacedFont(TextStyle::body, QFont::DemiBold);
    made.value->setFont(valueFont);
    made.label = new QLabel(cell);
    made.label->setObjectName(objectName + QStringLiteral("Label"));
    made.label->setFont(TextStyles::font(TextStyle::caption));
    made.label->setWordWrap(true);
    KitColors::applyTextColor(made.label, ColorToken::secondary);
    texts->addWidget(made.value);
    texts->addWidget(made.label);
    row->addWidget(made.icon);
    row->addLayout(texts, 1);
    return made;
}

void StatisticsFooterView::setFigures(const Figures& figures)
{
    m_figures = figures;
    updateTexts();
}

void StatisticsFooterView::setShowsGrid(bool shows)
{
    m_grid->setVisible(shows);
}

void StatisticsFooterView::retranslate()
{
    updateTexts();
}

void StatisticsFooterView::updateTexts()
{
    m_lectures.value->setText(StatisticsFormat::formattedCount(m_figures.lectureCount));
    m_lectures.label->setText(localized(m_figures.lectureCount == 1 ? QStringLiteral("sidebar.stats.lecture.singular")
                                                                    : QStringLiteral("sidebar.stats.lecture.plural")));
    m_duration.value->setText(StatisticsFormat::formattedDuration(m_figures.totalDuration));
    m_duration.label->setText(localized(QStringLiteral("sidebar.stats.duration")));
    m_words.value->setText(StatisticsFormat::formattedWords(m_figures.totalWords));
    m_words.label->setText(localized(QStringLiteral("sidebar.stats.words")));
    m_screenshots.value->setText(StatisticsFormat::formattedCount(m_figures.screenshotCount));
    m_screenshots.label->setText(localized(QStringLiteral("sidebar.stats.screenshots")));
    m_columns = 0;
    arrangeCells();
}

} // namespace vellumark
