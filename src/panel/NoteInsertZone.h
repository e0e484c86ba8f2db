#pragma once

#include <QWidget>

namespace vellumark {

// The strip between two items of a list. Hovered, it shows the label
// "transcript.note.add" between two accent lines and the pointing hand; a
// click asks the owner to open the new-note editor here. Active (the editor
// is open below it) it is a 2 px spacer that takes no input.
class NoteInsertZone : public QWidget
{
    Q_OBJECT

public:
    explicit NoteInsertZone(QWidget* parent = nullptr);

    bool isActive() const { return m_active; }
    void setActive(bool active);
    bool isHovered() const { return m_hovered; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void activated();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setHovered(bool hovered);

    bool m_active = false;
    bool m_hovered = false;
};

} // namespace vellumark
