#pragma once

#include <QWidget>

class QButtonGroup;
class QHBoxLayout;
class QToolButton;

namespace vellumark::ui {

// A row of joined, mutually exclusive segments (a picker in segmented style).
// Each segment shows a text, a symbol or both; exactly one is selected once
// any segment exists.
class SegmentedControl : public QWidget
{
    Q_OBJECT

public:
    explicit SegmentedControl(QWidget* parent = nullptr);

    // Returns the index of the new segment. The symbol is tinted to the text
    // colour; pass an empty name for a text-only segment.
    int addSegment(const QString& text, const QString& symbol = QString());
    void setSegmentText(int index, const QString& text);
    int count() const;

    int currentIndex() const;
    void setCurrentIndex(int index);

    QToolButton* segment(int index) const;

Q_SIGNALS:
    // The user or setCurrentIndex() selected another segment.
    void currentIndexChanged(int index);

private:
    QHBoxLayout* m_layout;
    QButtonGroup* m_group;
};

} // namespace vellumark::ui
