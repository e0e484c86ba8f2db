/*
 * A frameless line edit for naming a folder in place. showEvent focuses it and selects all its
 * text after a short timer, and keyPressEvent turns Return or Enter into committed and Escape into
 * cancelled.
 */
#include "app/InlineNameEditor.h"

#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

namespace vellumark {

InlineNameEditor::InlineNameEditor(const QString& text, QWidget* parent)
    : QLineEdit(text, parent)
{
    setObjectName(QStringLiteral("inlineNameEditor"));
    setFrame(false);
}

void InlineNameEditor::showEvent(QShowEvent* event)
{
    QLineEdit::showEvent(event);
    // The timer's context is this, so the call is dropped if the editor is destroyed first.
    QTimer::singleShot(focusDelayMilliseconds, this, [this] {
        setFocus(Qt::OtherFocusReason);
        selectAll();
    });
}

void InlineNameEditor::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: Q_EMIT committed(text()); return;
    case Qt::Key_Escape: Q_EMIT cancelled(); return;
    default: QLineEdit::keyPressEvent(event);
    }
}

} // namespace vellumark
