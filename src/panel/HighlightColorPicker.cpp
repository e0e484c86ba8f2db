/*
 * Lays out a caption and one clickable round swatch per colour of TextHighlight::allColors(), in
 * that order, and emits picked() with the colour of the swatch clicked. m_swatches is filled in
 * the same order, and swatch() relies on that to map a colour back to its button.
 */
#include "panel/HighlightColorPicker.h"

#include "panel/PanelStyle.h"
#include "platform/ui/KitColors.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace vellumark {

namespace {

class Swatch : public QAbstractButton
{
public:
    Swatch(const QColor& color, QWidget* parent)
        : QAbstractButton(parent)
        , m_color(color)
    {
        setFixedSize(28, 28);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(m_color);
        // The outline is 1 px in the secondary colour at 25 %. While the swatch has keyboard
        // focus, a 2 px accent ring inset by 2 px is added.
        painter.setPen(QPen(ui::KitColors::color(ui::ColorToken::secondary, 0.25), 1));
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        if (hasFocus()) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(ui::KitColors::color(ui::ColorToken::accent), 2));
            painter.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
        }
    }

private:
    QColor m_color;
};

} // namespace

HighlightColorPicker::HighlightColorPicker(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);
    layout->addWidget(PanelStyle::localizedLabel(QStringLiteral("transcript.highlight.colour"), ui::TextStyle::caption2,
                                                 ui::ColorToken::tertiary));
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    for (TextHighlight::HighlightColor color : TextHighlight::allColors()) {
        auto* swatch = new Swatch(TextHighlight::swatchColor(color), this);
        QString name = TextHighlight::rawValue(color);
        // Only the first letter is capitalised, for the tooltip and accessible name; the object
        // name below keeps the raw value.
        name[0] = name[0].toUpper();
        swatch->setToolTip(name);
        swatch->setAccessibleName(name);
        swatch->setObjectName(QStringLiteral("swatch-") + TextHighlight::rawValue(color));
        // The lambda captures this swatch's colour, so each button reports its own colour.
        connect(swatch, &QAbstractButton::clicked, this, [this, color] { Q_EMIT picked(color); });
        row->addWidget(swatch);
        m_swatches.append(swatch);
    }
    // The trailing stretch keeps the swatches packed at the left.
    row->addStretch(1);
    layout->addLayout(row);
}

QAbstractButton* HighlightColorPicker::swatch(TextHighlight::HighlightColor color) const
{
    // A colour not in allColors() gives index -1, and QList::value() then returns nullptr instead
    // of reading out of range.
    return m_swatches.value(int(TextHighlight::allColors().indexOf(color)));
}

} // namespace vellumark
