/*
 * A strip fixed at 28 px while idle and 2 px while active, with sizeHint reporting the same
 * heights. Idle it paints a faint 1 px line through its middle; hovered, an accent capsule with
 * the localized label between two accent lines; active, nothing. Hover is set on enter only while
 * idle and cleared on leave and on activation; a left release inside the strip while idle emits
 * activated.
 */
#include "panel/NoteInsertZone.h"

#include "library/LocalizationManager.h"
#include "platform/ui/KitColors.h"
#include "platform/ui/TextStyles.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace vellumark {

using ui::ColorToken;
using ui::KitColors;

NoteInsertZone::NoteInsertZone(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("noteInsertZone"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(28);
    setAttribute(Qt::WA_Hover);
    // The hover label is painted with the same text.
    followLanguage(this, [this] {
        setAccessibleName(localized(QStringLiteral("transcript.note.add")));
        update();
    });
}

QSize NoteInsertZone::sizeHint() const
{
    return {100, m_active ? 2 : 28};
}

void NoteInsertZone::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    setFixedHeight(active ? 2 : 28);
    // A pointer already inside gets no new enter event, so hover is dropped here to remove the
    // capsule and the pointing cursor; enter events while active are ignored.
    if (active)
        setHovered(false);
    update();
}

void NoteInsertZone::setHovered(bool hovered)
{
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    // A widget cursor, not a pushed one: it cannot stay stuck when the zone
    // turns active or goes away under the pointer.
    if (hovered)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    update();
}

void NoteInsertZone::enterEvent(QEnterEvent* event)
{
    if (!m_active)
        setHovered(true);
    QWidget::enterEvent(event);
}

void NoteInsertZone::leaveEvent(QEvent* event)
{
    setHovered(false);
    QWidget::leaveEvent(event);
}

void NoteInsertZone::mouseReleaseEvent(QMouseEvent* event)
{
    // The release must fall inside the strip, so a press dragged off before release does not
    // activate.
    if (!m_active && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT activated();
}

void NoteInsertZone::paintEvent(QPaintEvent*)
{
    if (m_active)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // At the idle height of 28 the line lies at y 14.
    const int middle = height() / 2;
    if (!m_hovered) {
        painter.fillRect(QRect(0, middle, width(), 1), KitColors::color(ColorToken::primary, 0.06));
        return;
    }
    QFont font = ui::TextStyles::font(ui::TextStyle::caption, QFont::DemiBold);
    font.setPixelSize(10);
    painter.setFont(font);
    const QString text = localized(QStringLiteral("transcript.note.add"));
    const QFontMetrics metrics(font);
    // The pill is the text plus 8 px on each side and 3 px above and below, centred in the strip
    // inset 8 px from both ends.
    const QRect label(0, 0, metrics.horizontalAdvance(text) + 16, metrics.height() + 6);
    const QRect content = rect().adjusted(8, 0, -8, 0);
    QRect pill = label;
    pill.moveCenter(content.center());
    const QColor accent = KitColors::color(ColorToken::accent);
    const QColor line = KitColors::color(ColorToken::accent, 0.5);
    // The lines stop 8 px short of the pill: at width 300 and a 60 px label, the pill spans x 112
    // to 187 and both lines are 96 px long.
    painter.fillRect(QRect(content.left(), middle, pill.left() - 8 - content.left(), 1), line);
    painter.fillRect(QRect(pill.right() + 8, middle, content.right() - pill.right() - 8, 1), line);
    QPainterPath capsule;
    // A radius of half the height gives fully round ends.
    capsule.addRoundedRect(pill, pill.height() / 2.0, pill.height() / 2.0);
    painter.fillPath(capsule, accent);
    painter.setPen(Qt::white);
    painter.drawText(pill, Qt::AlignCenter, text);
}

} // namespace vellumark
