#pragma once

#include "platform/ui/CardStyle.h"

#include <QWidget>

class QHBoxLayout;

namespace vellumark {

// The frame shared by the margin-note and highlight chips: a one-line,
// rounded, tinted strip whose buttons show while the pointer is over it and
// whose click (outside the buttons) calls clicked().
class AnnotationChip : public QWidget
{
    Q_OBJECT

public:
    AnnotationChip(const QColor& fill, const QColor& border, QWidget* parent = nullptr);

    bool isHovered() const { return m_hovered; }

Q_SIGNALS:
    void clicked();

protected:
    QHBoxLayout* contentLayout() const { return m_layout; }
    // Widgets shown only while hovered.
    void addHoverWidget(QWidget* widget);
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setHovered(bool hovered);

    QColor m_fill;
    QColor m_border;
    QHBoxLayout* m_layout;
    QList<QWidget*> m_hoverWidgets;
    bool m_hovered = false;
};

} // namespace vellumark
