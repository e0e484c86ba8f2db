/*
 * Builds one timeline row for a screenshot: a time label at the top left beside a ScreenshotImage
 * that takes the remaining width. The row passes the width limit and the flash state on to the
 * image widget. It re-emits that widget's title-image and remove button clicks as its own signals.
 */
#include "panel/ScreenshotRow.h"

#include "panel/PanelStyle.h"
#include "panel/ScreenshotImage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QAbstractButton>
#include <QTimer>
#include <QVBoxLayout>

namespace vellumark {

// The picture shown is shot.nsImage, or shot.image when nsImage is null.
ScreenshotRow::ScreenshotRow(const CapturedScreenshot& shot, const QString& timestamp, QWidget* parent)
    : QWidget(parent)
    , m_shot(shot)
    , m_image(new ScreenshotImage(shot.nsImage.isNull() ? shot.image : shot.nsImage, this))
{
    setObjectName(QStringLiteral("screenshotRow"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(12);
    auto* time = PanelStyle::timeLabel(timestamp, this);
    time->setContentsMargins(0, 6, 0, 0);
    layout->addWidget(time, 0, Qt::AlignTop);
    layout->addWidget(m_image, 1);
    // The row reports height-for-width so that its layout asks for the height at the given width,
    // which the image derives from its aspect ratio.
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    connect(m_image->titleImageButton(), &QAbstractButton::clicked, this, &ScreenshotRow::setKeyframeRequested);
    connect(m_image->removeButton(), &QAbstractButton::clicked, this, &ScreenshotRow::removeRequested);
}

void ScreenshotRow::setImageMaxWidth(int width)
{
    m_image->setMaxWidth(width);
}

void ScreenshotRow::flashKeyframe()
{
    m_image->setFlashing(true);
    // The flash ends 600 ms later; the timer is bound to this row, so it never fires after the row
    // is destroyed.
    QTimer::singleShot(600, this, [this] { m_image->setFlashing(false); });
}

bool ScreenshotRow::isFlashing() const
{
    return m_image->isFlashing();
}

QAbstractButton* ScreenshotRow::titleImageButton() const
{
    return m_image->titleImageButton();
}

QAbstractButton* ScreenshotRow::removeButton() const
{
    return m_image->removeButton();
}

} // namespace vellumark
