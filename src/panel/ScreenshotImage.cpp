/*
 * Shows a screenshot scaled to the available width with its aspect ratio kept, centred, capped at
 * a maximum width and clipped to rounded corners. Hovering darkens the image and reveals two
 * painted overlay buttons: a title-image button covering the whole image and a trash button in its
 * bottom-right corner. placeButtons lays both out over imageRect on every resize and hover change.
 * A null image shows a localized message instead, 80 px tall, with no title-image button.
 * setFlashing adds a yellow outline.
 */
#include "panel/ScreenshotImage.h"

#include "panel/PanelStyle.h"
#include "platform/ui/KitColors.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/TextStyles.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QAbstractButton>

namespace vellumark {

using ui::ColorToken;
using ui::KitColors;

namespace {

// The two hover actions, painted here: the title-image label on its accent
// plate (the button covers the whole image), and the trash on its red plate.
class OverlayButton : public QAbstractButton
{
public:
    // titleImage paints a centred accent plate with a sparkles icon and its text; remove paints a
    // 26 px red plate with a trash symbol.
    enum class Role { titleImage, remove };

    OverlayButton(Role role, QWidget* parent)
        : QAbstractButton(parent)
        , m_role(role)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        if (role == Role::titleImage)
            ui::TextStyles::apply(this, ui::TextStyle::callout, QFont::DemiBold);
        else
            setFixedSize(26, 26);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (m_role == Role::remove) {
            QPainterPath plate;
            plate.addRoundedRect(QRectF(rect()), 6, 6);
            painter.fillPath(plate, KitColors::color(ColorToken::red, 0.75));
            // A 7 px inset centres the 12 px symbol in the 26 px plate: 7 + 12 + 7 = 26.
            painter.drawPixmap(QRect(7, 7, 12, 12),
                               ui::Symbols::pixmap(QStringLiteral("trash"), 12, QColor(255, 255, 255, 230), devicePixelRatioF()));
            return;
        }
        const QFontMetrics metrics(font());
        const int iconSize = 14;
        const int contentWidth = iconSize + 6 + metrics.horizontalAdvance(text());
        // The plate is the content plus 14 px padding on each side and 8 px above and below.
        // Example: text 100 px wide gives 14 + 6 + 100 + 28 = 148 px.
        QRectF plate(0, 0, contentWidth + 28, qMax(metrics.height(), iconSize) + 16);
        plate.moveCenter(QRectF(rect()).center());
        QPainterPath path;
        path.addRoundedRect(plate, 8, 8);
        painter.fillPath(path, KitColors::color(ColorToken::accent));
        const QRectF content = plate.adjusted(14, 8, -14, -8);
        // The icon is centred vertically on the content, and the text starts after the icon plus a
        // 6 px gap.
        painter.drawPixmap(QRectF(content.left(), content.center().y() - iconSize / 2.0, iconSize, iconSize).toRect(),
                           ui::Symbols::pixmap(QStringLiteral("sparkles"), iconSize, Qt::white, devicePixelRatioF()));
        painter.setPen(Qt::white);
        painter.drawText(content.adjusted(iconSize + 6, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    Role m_role;
};

} // namespace

ScreenshotImage::ScreenshotImage(const QImage& image, QWidget* parent)
    : QWidget(parent)
    , m_image(image)
{
    setAttribute(Qt::WA_Hover);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Height-for-width makes layouts ask heightForWidth, so the widget keeps the image's aspect
    // ratio as it is resized.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    m_titleImage = new OverlayButton(OverlayButton::Role::titleImage, this);
    m_titleImage->setObjectName(QStringLiteral("makeTitleImage"));
    PanelStyle::localizeText(m_titleImage, QStringLiteral("transcript.screenshot.make.title.image"));
    m_remove = new OverlayButton(OverlayButton::Role::remove, this);
    m_remove->setObjectName(QStringLiteral("removeScreenshot"));
    m_titleImage->hide();
    m_remove->hide();
    // The message label is created only for a null image, so m_unreadable also marks a box without
    // a picture.
    if (m_image.isNull()) {
        m_unreadable = PanelStyle::localizedLabel(QStringLiteral("transcript.screenshot.unreadable"),
                                                  ui::TextStyle::callout, ColorToken::secondary, std::nullopt, this);
        m_unreadable->setObjectName(QStringLiteral("unreadableScreenshot"));
        m_unreadable->setAlignment(Qt::AlignCenter);
        m_unreadable->setWordWrap(true);
        // Mouse events pass through the label to the widget, so hover still works; lowering it
        // keeps the overlay buttons above it.
        m_unreadable->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_unreadable->lower();
    }
}

void ScreenshotImage::setMaxWidth(int width)
{
    // A zero or negative width removes the cap.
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
    // A 64-bit product avoids int overflow, and qMax(1, …) guards a zero width. Example: 300 px
    // shown of a 1200×800 image gives 200 px.
    const int height = int(qint64(width) * m_image.height() / qMax(1, m_image.width()));
    return QRect((this->width() - width) / 2, 0, width, height);
}

int ScreenshotImage::heightForWidth(int width) const
{
    // A box without a picture keeps a fixed 80 px height for its message.
    if (m_image.isNull())
        return 80;
    const int shown = qMin(width, m_maxWidth);
    return int(qint64(shown) * m_image.height() / qMax(1, m_image.width()));
}

QSize ScreenshotImage::sizeHint() const
{
    // The widget prefers 360 px, or less when a smaller cap is set.
    const int width = qMin(360, m_maxWidth);
    return {width, heightForWidth(width)};
}

void ScreenshotImage::placeButtons()
{
    const QRect area = imageRect();
    if (m_unreadable)
        m_unreadable->setGeometry(area.adjusted(12, 8, -12, -8));
    m_titleImage->setGeometry(area);
    // The trash button sits 6 px inside the bottom-right corner; the +1 is needed because
    // QRect::right() and bottom() are one less than left + width.
    m_remove->move(area.right() - 6 - m_remove->width() + 1, area.bottom() - 6 - m_remove->height() + 1);
    // It is raised above the title-image button, which covers the whole area, so the trash button
    // receives its own clicks.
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
    // A box without a picture has none to make the title image from.
    m_titleImage->setVisible(hovered && !m_unreadable);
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
    // The half-pixel inset keeps the 0.5 px outline drawn inside the widget.
    shape.addRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.save();
    painter.setClipPath(shape);
    painter.drawImage(area, m_image);
    // A 45% black wash is drawn on hover, clipped to the rounded shape like the image.
    if (m_hovered)
        painter.fillRect(area, QColor(0, 0, 0, int(0.45 * 255)));
    painter.restore();
    painter.setPen(QPen(KitColors::color(ColorToken::separator), 0.5));
    painter.drawPath(shape);
    // The flashing outline is drawn on top of the separator outline, along the same path.
    if (m_flashing) {
        painter.setPen(QPen(KitColors::color(ColorToken::yellow), 2));
        painter.drawPath(shape);
    }
}

} // namespace vellumark
