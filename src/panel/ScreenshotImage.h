#pragma once

#include <QImage>
#include <QWidget>

class QAbstractButton;
class QLabel;

namespace vellumark {

// The image of a screenshot row with its hover actions and flash border;
// its height follows its width by the image's aspect ratio. A screenshot
// without a picture (its saved file could not be read) shows a box that
// says so, with the same actions, so that the user can remove it.
class ScreenshotImage : public QWidget
{
    Q_OBJECT

public:
    explicit ScreenshotImage(const QImage& image, QWidget* parent = nullptr);

    void setMaxWidth(int width);
    void setFlashing(bool flashing);
    bool isFlashing() const { return m_flashing; }
    QAbstractButton* titleImageButton() const { return m_titleImage; }
    QAbstractButton* removeButton() const { return m_remove; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QRect imageRect() const;
    void setHovered(bool hovered);
    void placeButtons();

    QImage m_image;
    int m_maxWidth = QWIDGETSIZE_MAX;
    bool m_hovered = false;
    bool m_flashing = false;
    QAbstractButton* m_titleImage;
    QAbstractButton* m_remove;
    QLabel* m_unreadable = nullptr;
};

} // namespace vellumark
