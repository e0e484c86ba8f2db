/*
 * Builds one chip per highlight on AnnotationChip: a dot in the highlight's swatch colour, the
 * quoted anchor phrase, and a trash button shown only under the pointer. The chip changes nothing
 * itself. A click on its body becomes selectRequested() and a trash click becomes
 * deleteRequested(), and the owning row acts on them.
 */
#include "panel/HighlightChip.h"

#include "panel/PanelStyle.h"
#include "platform/ui/KitColors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace vellumark {

using ui::ColorToken;

namespace {

QColor withAlpha(QColor color, double opacity)
{
    // The colour is taken by value, so the caller's colour is untouched; the opacity runs from 0
    // to 1.
    color.setAlphaF(float(opacity));
    return color;
}

class ColorDot : public QWidget
{
public:
    ColorDot(const QColor& color, int diameter, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_color(color)
    {
        setFixedSize(diameter, diameter);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }

private:
    QColor m_color;
};

} // namespace

HighlightChip::HighlightChip(const TextHighlight& highlight, QWidget* parent)
    : AnnotationChip(withAlpha(TextHighlight::swatchColor(highlight.color), 0.22),
                     withAlpha(TextHighlight::swatchColor(highlight.color), 0.55), parent)
    , m_highlight(highlight)
{
    setObjectName(QStringLiteral("highlightChip"));
    QHBoxLayout* layout = contentLayout();
    layout->addWidget(new ColorDot(TextHighlight::swatchColor(highlight.color), 10));
    auto* anchor = PanelStyle::label(QString(), ui::TextStyle::caption2, ColorToken::secondary);
    // The ignored horizontal policy with a 40 px minimum lets a long phrase be cut off rather than
    // widen the chip.
    anchor->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    anchor->setMinimumWidth(40);
    // simplified() folds newlines and runs of whitespace into single spaces, so the phrase fits on
    // one line.
    anchor->setText(QLatin1Char('"') + highlight.anchorText.simplified() + QLatin1Char('"'));
    layout->addWidget(anchor, 1);
    m_delete = PanelStyle::borderlessButton(QStringLiteral("trash"), QString(), ColorToken::red, 0.75, 10);
    m_delete->setObjectName(QStringLiteral("highlightDelete"));
    layout->addWidget(m_delete);
    addHoverWidget(m_delete);
    connect(this, &AnnotationChip::clicked, this, &HighlightChip::selectRequested);
    connect(m_delete, &QToolButton::clicked, this, &HighlightChip::deleteRequested);
}

} // namespace vellumark
