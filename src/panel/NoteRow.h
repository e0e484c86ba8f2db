#pragma once

#include "library/UserNote.h"

#include <QWidget>

class QToolButton;

namespace vellumark {

// One inline note among the items: a note symbol in the leading column and
// the text in italics; pencil and trash show while the pointer is over it.
class NoteRow : public QWidget
{
    Q_OBJECT

public:
    explicit NoteRow(const UserNote& note, QWidget* parent = nullptr);

    const UserNote& note() const { return m_note; }
    QToolButton* editButton() const { return m_edit; }
    QToolButton* deleteButton() const { return m_delete; }

Q_SIGNALS:
    void editRequested();
    void deleteRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovered(bool hovered);

    UserNote m_note;
    QToolButton* m_edit;
    QToolButton* m_delete;
    bool m_hovered = false;
};

} // namespace vellumark
