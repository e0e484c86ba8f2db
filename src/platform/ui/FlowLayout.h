#pragma once

#include <QLayout>
#include <QList>

namespace vellumark::ui {

// Lays its items out in a row and moves those that do not fit onto further
// rows, so a row of buttons stays whole in a narrow pane. Rows are aligned
// to the leading or the trailing edge; the layout asks for the height its
// width needs.
class FlowLayout : public QLayout
{
public:
    explicit FlowLayout(QWidget* parent = nullptr);
    ~FlowLayout() override;

    void setHorizontalSpacing(int pixels) { m_horizontalSpacing = pixels; }
    void setVerticalSpacing(int pixels) { m_verticalSpacing = pixels; }
    // Qt::AlignLeft (the default) or Qt::AlignRight, as read in the layout's direction.
    void setRowAlignment(Qt::Alignment alignment) { m_rowAlignment = alignment; }

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the items in the rectangle (or only measures); the height used.
    int arrange(const QRect& rect, bool place) const;

    QList<QLayoutItem*> m_items;
    int m_horizontalSpacing = 10;
    int m_verticalSpacing = 8;
    Qt::Alignment m_rowAlignment = Qt::AlignLeft;
};

} // namespace vellumark::ui
