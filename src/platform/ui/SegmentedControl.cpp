/*
 * Builds the control as a row of checkable tool buttons in one exclusive button group, where each
 * button's group id is its segment index. The group's idToggled signal, kept only for the checked
 * side, becomes currentIndexChanged. The first segment added is checked automatically.
 */
#include "platform/ui/SegmentedControl.h"

#include "platform/ui/KitColors.h"
#include "platform/ui/Symbols.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>

namespace vellumark::ui {

SegmentedControl::SegmentedControl(QWidget* parent)
    : QWidget(parent)
    , m_layout(new QHBoxLayout(this))
    , m_group(new QButtonGroup(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_group->setExclusive(true);
    // An exclusive change fires idToggled twice, once to uncheck the old button and once to check
    // the new one; filtering on checked gives one signal per change.
    connect(m_group, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            Q_EMIT currentIndexChanged(id);
    });
}

int SegmentedControl::addSegment(const QString& text, const QString& symbol)
{
    // The index is the count before adding, so ids run 0, 1, 2 with no gaps.
    const int index = count();
    auto* button = new QToolButton(this);
    button->setCheckable(true);
    button->setText(text);
    button->setAccessibleName(text);
    button->setAutoRaise(false);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (!symbol.isEmpty()) {
        // The icon is tinted once, with the primary colour of the palette in force when the
        // segment is added.
        button->setIcon(Symbols::icon(symbol, KitColors::color(ColorToken::primary, palette())));
        button->setToolButtonStyle(text.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    } else {
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    }
    m_group->addButton(button, index);
    m_layout->addWidget(button);
    // Checking the first segment already emits currentIndexChanged(0) through the group
    // connection.
    if (index == 0)
        button->setChecked(true);
    return index;
}

void SegmentedControl::setSegmentText(int index, const QString& text)
{
    // An unknown index gives a null button, so nothing changes.
    if (QToolButton* button = segment(index)) {
        button->setText(text);
        button->setAccessibleName(text);
    }
}

int SegmentedControl::count() const
{
    return m_group->buttons().size();
}

int SegmentedControl::currentIndex() const
{
    // checkedId() is -1 while there are no segments.
    return m_group->checkedId();
}

void SegmentedControl::setCurrentIndex(int index)
{
    if (QToolButton* button = segment(index))
        button->setChecked(true);
}

QToolButton* SegmentedControl::segment(int index) const
{
    return qobject_cast<QToolButton*>(m_group->button(index));
}

} // namespace vellumark::ui
