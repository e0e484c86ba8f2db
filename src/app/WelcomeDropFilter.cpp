/*
 * Event filter that makes its target widget a drop target, tracks the highlight state across drag
 * enter, leave and drop, and emits the dropped video when there is one.
 */
#include "app/WelcomeDropFilter.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

namespace vellumark {

// Parented to the target, so the filter lives exactly as long as the widget it watches.
WelcomeDropFilter::WelcomeDropFilter(QWidget* target)
    : QObject(target)
{
    target->setAcceptDrops(true);
    target->installEventFilter(this);
}

bool WelcomeDropFilter::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto* enter = static_cast<QDragEnterEvent*>(event);
        if (!enter->mimeData() || !WelcomeDrop::acceptsDrag(*enter->mimeData()))
            return false;
        enter->acceptProposedAction();
        setDropping(true);
        return true;
    }
    case QEvent::DragLeave:
        // Returning false lets the target see the leave event too.
        setDropping(false);
        return false;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // The highlight ends before any check, so even a rejected drop clears it.
        setDropping(false);
        if (!drop->mimeData() || !WelcomeDrop::acceptsDrag(*drop->mimeData()))
            return false;
        // A drop of a non-video local file is still accepted and consumed, but emits nothing.
        drop->acceptProposedAction();
        if (const std::optional<WelcomeDrop::DroppedVideo> video = WelcomeDrop::droppedVideo(drop->mimeData()->urls()))
            Q_EMIT videoDropped(*video);
        return true;
    }
    default: return QObject::eventFilter(watched, event);
    }
}

void WelcomeDropFilter::setDropping(bool dropping)
{
    // Emits only on a real change, so repeated enters or leaves send one signal each way.
    if (m_dropping == dropping)
        return;
    m_dropping = dropping;
    Q_EMIT droppingChanged(dropping);
}

} // namespace vellumark
