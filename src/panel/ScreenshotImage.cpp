#include "panel/ScreenshotImage.h"

#include "library/LocalizationManager.h"
#include "panel/PanelStyle.h"
#include "platform/ui/KitColors.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/TextStyles.h"

#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>

namespace vellumark {

using ui::ColorToken;
using ui::KitColors;

ScreenshotImage::ScreenshotImage(const QImage& image, QWidget* parent)
    : QWidget(parent)
    , m_image(image)
{
    setAttribute(Qt::WA_Hover);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    m_titleImage = new QPushButton(this);
    m_titleImage->setObjectName(QStringLiteral("makeTitleImage"));
    m_titleImage->setAutoDefault(false);
    m_titleImage->setFlat(true);
    m_titleImage->setCursor(Qt::PointingHandCursor);
    m_titleImage->setText(localized(QStringLiteral("transcript.screenshot.make.title.image")));
    m_titleImage->setIcon(ui::Symbols::icon(QStringLiteral("sparkles"), Qt::white, 14));
    ui::TextStyles::apply(m_titleImage, ui::TextStyle::callout, QFont::DemiBold);
    m_titleImage->setStyleSheet(QStringLiteral("QPushButton { color: white; border: none; background: transparent; }"));

    m_remove = PanelStyle::borderlessButton(QStringLiteral("trash"), QString(), ColorToken::primary, 1.0, 12);
    m_remove->setObjectName(QStringLiteral("removeScreenshot"));
    m_remove->setIcon(ui::Symbols::icon(QStringLiteral("trash"), QColor(255, 255, 255, 230), 12));
    m_remove->setAutoRaise(false);
    m_remove->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 6px; padding: 7px; }")
                                .arg(KitColors::color(ColorToken::red, 0.75).name(QColor::HexArgb)));
    m_titleImage->hide();
    m_remove->hide();
}

void ScreenshotImage::setMaxWidth(int width)
{
    m_maxWidth = width > 0 ? width : QWIDGETSIZE_MAX;
    updateGeometry();
    update();
}

void ScreenshotImage::setFlashing(bool flashing)
{
    m_flashing = flashing;
    update();
}

QRect ScreenshotImage::imageRect() const
{
    if (m_image.isNull())
        return rect();
    const int width = qMin(this->width(), m_maxWidth);
    const int height = int(qint64(width) * m_image.height() / qMax(1, m_image.width()));
    return QRect((this->width() - width) / 2, 0, width, height);
}

int ScreenshotImage::heightForWidth(int width) const
{
    if (m_image.isNull())
        return 80;
    const int shown = qMin(width, m_maxWidth);
    return int(qint64(shown) * m_image.height() / qMax(1, m_image.width()));
}

QSize ScreenshotImage::sizeHint() const
{
    const int width = qMin(360, m_maxWidth);
    return {width, heightForWidth(width)};
}

void ScreenshotImage::placeButtons()
{
    const QRect area = imageRect();
    m_titleImage->setGeometry(area);
    m_remove->adjustSize();
    m_remove->move(area.right() - 6 - m_remove->width() + 1, area.bottom() - 6 - m_remove->height() + 1);
    m_remove->raise();
}

void ScreenshotImage::resizeEvent(QResizeEvent*)
{
    placeButtons();
}

void ScreenshotImage::setHovered(bool hovered)
{
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    m_titleImage->setVisible(hovered);
    m_remove->setVisible(hovered);
    placeButtons();
    update();
}

void ScreenshotImage::enterEvent(QEnterEvent* event)
{
    setHovered(true);
    QWidget::enterEvent(event);
}

void ScreenshotImage::leaveEvent(QEvent* event)
{
    setHovered(false);
    QWidget::leaveEvent(event);
}

void ScreenshotImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF area = imageRect();
    QPainterPath shape;
    shape.addRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.save();
    painter.setClipPath(shape);
    painter.drawImage(area, m_image);
    if (m_hovered) {
        painter.fillRect(area, QColor(0, 0, 0, int(0.45 * 255)));
        // The title-image label sits on an accent plate in the centre.
        const QFontMetrics metrics(m_titleImage->font());
        const QString text = m_titleImage->text();
        QRectF plate(0, 0, metrics.horizontalAdvance(text) + 28 + 20, metrics.height() + 16);
        plate.moveCenter(area.center());
        QPainterPath platePath;
        platePath.addRoundedRect(plate, 8, 8);
        painter.fillPath(platePath, KitColors::color(ColorToken::accent));
    }
    painter.restore();
    painter.setPen(QPen(KitColors::color(ColorToken::separator), 0.5));
    painter.drawPath(shape);
    if (m_flashing) {
        painter.setPen(QPen(KitColors::color(ColorToken::yellow), 2));
        painter.drawPath(shape);
    }
}

} // namespace vellumark
