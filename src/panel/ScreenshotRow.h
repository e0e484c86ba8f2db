#pragma once

#include "screenshots/CapturedScreenshot.h"

#include <QWidget>

class QAbstractButton;

namespace vellumark {

class ScreenshotImage;

// One screenshot of the timeline: its time, then the image, fitted to the
// width up to the image width limit. While the pointer is over the image it
// is dimmed and offers "make title image" (the whole image) and remove (the
// trash in its corner). A yellow border flashes for 0.6 s once the title
// image was stored.
class ScreenshotRow : public QWidget
{
    Q_OBJECT

public:
    ScreenshotRow(const CapturedScreenshot& shot, const QString& timestamp, QWidget* parent = nullptr);

    const CapturedScreenshot& shot() const { return m_shot; }
    void setImageMaxWidth(int width);
    // The title image was stored: flash the border.
    void flashKeyframe();
    bool isFlashing() const;
    QAbstractButton* titleImageButton() const;
    QAbstractButton* removeButton() const;

Q_SIGNALS:
    void setKeyframeRequested();
    void removeRequested();

private:
    CapturedScreenshot m_shot;
    ScreenshotImage* m_image;
};

} // namespace vellumark
