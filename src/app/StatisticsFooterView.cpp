/*
 * Builds the sidebar footer: a top rule, a two-by-two grid of statistic cells split by a fainter
 * rule, another rule, then the flat community button. makeCell creates each cell and records its
 * widget in m_cells in creation order, and the grid placement reads those indices. Text changes go
 * through updateTexts, which sets each FittedLabel and refits it at once, while resizes switch the
 * cells' padding in updateCellMargins. FittedLabel draws its own shrunken or elided copy of its
 * text, so QLabel's own painting is never used.
 */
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
#include <QPainter>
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

// A one-pixel-high filled frame in grey at the given opacity, used as a horizontal rule.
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

// A one-line text that shrinks to 80 % of its font's size to fit its width,
// then is cut short with an ellipsis; cut short, its tooltip holds the text.
class FittedLabel : public QLabel
{
public:
    explicit FittedLabel(QWidget* parent)
        : QLabel(parent)
    {
        // An Ignored horizontal policy lets the layout give any width, down to zero; refit then
        // adjusts the text to that width.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }

    // The preferred width is the whole text at the unshrunk font, so the layout asks for room to
    // show it in full.
    QSize sizeHint() const override
    {
        return {QFontMetrics(font()).horizontalAdvance(text()), QFontMetrics(font()).height()};
    }
    QSize minimumSizeHint() const override { return {0, QFontMetrics(font()).height()}; }

    // Tries the font at 100 %, 95 %, 90 %, 85 % and 80 % and keeps the first size whose text fits;
    // if none fits, the 80 % font stays and the text is elided. For a 13-point font the smallest
    // tried is 10.4 points.
    void refit()
    {
        QFont fitted = font();
        // Fonts set in pixels have no point size, so the pixel size is scaled and rounded instead.
        const double size = font().pointSizeF() > 0 ? font().pointSizeF() : font().pixelSize();
        const auto setSize = [&fitted, this](double value) {
            if (font().pointSizeF() > 0)
                fitted.setPointSizeF(value);
            else
                fitted.setPixelSize(qRound(value));
        };
        // The small epsilon keeps the 0.8 step despite the floating-point drift from repeated
        // subtraction.
        for (double scale = 1.0; scale >= 0.8 - 1e-9; scale -= 0.05) {
            setSize(size * scale);
            if (QFontMetrics(fitted).horizontalAdvance(text()) <= width())
                break;
        }
        m_font = fitted;
        m_shown = QFontMetrics(fitted).elidedText(text(), Qt::ElideRight, width());
        // The tooltip is set only when elision cut the text, and cleared otherwise.
        setToolTip(m_shown == text() ? QString() : text());
        update();
    }

protected:
    // The width changes here, so the fitted font and elided text are recomputed.
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        refit();
    }
    void changeEvent(QEvent* event) override
    {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange)
            refit();
    }
    // Paints m_shown in m_font instead of QLabel's text, so the label's own font stays the
    // unshrunk base for the next refit.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setFont(m_font);
        painter.setPen(palette().color(foregroundRole()));
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, m_shown);
    }

private:
    // The shrunken font and elided text from the last refit; paintEvent reads only these.
    QFont m_font;
    QString m_shown;
};

// Below this width two cells side by side take the tighter padding.
constexpr int designedPaddingMinimumWidth = 232;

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
    // makeCell appends to m_cells, so this call order fixes indices 0 to 3 used in the grid below.
    m_lectures = makeCell(m_grid, QStringLiteral("film.stack"), QStringLiteral("lectures"));
    m_duration = makeCell(m_grid, QStringLiteral("clock"), QStringLiteral("duration"));
    m_words = makeCell(m_grid, QStringLiteral("text.alignleft"), QStringLiteral("words"));
    m_screenshots = makeCell(m_grid, QStringLiteral("camera"), QStringLiteral("screenshots"));
    // Two rows of two, each cell half the width, whatever the width.
    grid->addWidget(m_cells[0], 0, 0);
    grid->addWidget(m_cells[1], 0, 1);
    grid->addWidget(line(m_grid, 0.14), 1, 0, 1, 2);
    grid->addWidget(m_cells[2], 2, 0);
    grid->addWidget(m_cells[3], 2, 1);
    // Equal stretches together with the cells' Ignored horizontal policy keep both columns at half
    // the width, whatever the texts.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    layout->addWidget(m_grid);
    layout->addWidget(line(this, 0.14));

    m_community = new QPushButton(this);
    m_community->setObjectName(QStringLiteral("communityLink"));
    m_community->setFlat(true);
    m_community->setCursor(Qt::PointingHandCursor);
    auto* link = new QHBoxLayout(m_community);
    link->setContentsMargins(18, 9, 18, 9);
    link->setSpacing(8);
    auto* bubbles = new QLabel(m_community);
    bubbles->setPixmap(Symbols::pixmap(QStringLiteral("bubble.left.and.bubble.right"), 12, KitColors::color(ColorToken::secondary)));
    auto* text = new FittedLabel(m_community);
    m_communityText = text;
    text->setFont(TextStyles::font(TextStyle::subheadline));
    // Clicks pass through the label to the button underneath.
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    KitColors::applyTextColor(text, ColorToken::secondary);
    auto* arrow = new QLabel(m_community);
    arrow->setPixmap(Symbols::pixmap(QStringLiteral("arrow.up.right"), 10, KitColors::color(ColorToken::tertiary)));
    link->addWidget(bubbles);
    link->addWidget(text, 1);
    link->addWidget(arrow);
    // The button's own size hint does not count the layout installed inside it, so its height is
    // taken from that layout.
    m_community->setMinimumHeight(link->sizeHint().height());
    connect(m_community, &QPushButton::clicked, this, &StatisticsFooterView::communityRequested);
    layout->addWidget(m_community);

    updateTexts();
}

// Acts only when the width crosses 232 px. m_compact starts false, matching the designed margins
// makeCell sets, so nothing changes until the footer is narrower than that. At 200 px each cell
// gets margins 10, 10, 4, 10 and spacing 6.
void StatisticsFooterView::updateCellMargins()
{
    const bool compact = width() < designedPaddingMinimumWidth;
    if (compact == m_compact)
        return;
    m_compact = compact;
    for (QWidget* cell : std::as_const(m_cells)) {
        // Each cell's layout is the QHBoxLayout installed in makeCell.
        auto* row = static_cast<QHBoxLayout*>(cell->layout());
        row->setContentsMargins(compact ? 10 : 18, compact ? 10 : 12, compact ? 4 : 8, compact ? 10 : 12);
        row->setSpacing(compact ? 6 : 14);
    }
}

void StatisticsFooterView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateCellMargins();
}

StatisticsFooterView::Cell StatisticsFooterView::makeCell(QWidget* parent, const QString& symbol, const QString& objectName)
{
    auto* cell = new QWidget(parent);
    cell->setObjectName(objectName);
    cell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(18, 12, 8, 12);
    row->setSpacing(14);
    Cell made;
    made.icon = new QLabel(cell);
    made.icon->setFixedWidth(16);
    made.icon->setAlignment(Qt::AlignCenter);
    made.icon->setPixmap(Symbols::pixmap(symbol, 13, KitColors::color(ColorToken::tertiary)));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    // Figures use a monospaced font so digits keep a steady width as values change.
    made.value = new FittedLabel(cell);
    made.value->setObjectName(objectName + QStringLiteral("Value"));
    made.value->setFont(TextStyles::monospacedFont(TextStyle::body, QFont::DemiBold));
    made.label = new FittedLabel(cell);
    made.label->setObjectName(objectName + QStringLiteral("Label"));
    made.label->setFont(TextStyles::font(TextStyle::caption));
    KitColors::applyTextColor(made.label, ColorToken::secondary);
    texts->addWidget(made.value);
    texts->addWidget(made.label);
    row->addWidget(made.icon, 0, Qt::AlignVCenter);
    row->addLayout(texts, 1);
    m_cells.append(cell);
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
    // Every label passed here is created as a FittedLabel in this class, and refit runs right
    // after setText because a text change alone does not trigger one.
    const auto show = [](QLabel* label, const QString& text) {
        label->setText(text);
        static_cast<FittedLabel*>(label)->refit();
    };
    show(m_communityText, localized(QStringLiteral("sidebar.community")));
    m_community->setAccessibleName(m_communityText->text());
    m_community->setToolTip(localized(QStringLiteral("sidebar.community.tooltip")));
    show(m_lectures.value, StatisticsFormat::formattedCount(m_figures.lectureCount));
    // Only exactly one lecture takes the singular key; zero uses the plural.
    show(m_lectures.label, localized(m_figures.lectureCount == 1 ? QStringLiteral("sidebar.stats.lecture.singular")
                                                                 : QStringLiteral("sidebar.stats.lecture.plural")));
    show(m_duration.value, StatisticsFormat::formattedDuration(m_figures.totalDuration));
    show(m_duration.label, localized(QStringLiteral("sidebar.stats.duration")));
    show(m_words.value, StatisticsFormat::formattedWords(m_figures.totalWords));
    show(m_words.label, localized(QStringLiteral("sidebar.stats.words")));
    show(m_screenshots.value, StatisticsFormat::formattedCount(m_figures.screenshotCount));
    show(m_screenshots.label, localized(QStringLiteral("sidebar.stats.screenshots")));
}

} // namespace vellumark
