#pragma once

#include "app/WelcomeDrop.h"

#include <QObject>

class QWidget;

namespace vellumark {

// Makes a widget (the welcome view) a drop target for one video file:
// follows the drag with droppingChanged() for the highlight and reports the
// video of an accepted drop.
class WelcomeDropFilter : public QObject
{
    Q_OBJECT

public:
    explicit WelcomeDropFilter(QWidget* target);

    bool isDroppingFile() const { return m_dropping; }

Q_SIGNALS:
    void droppingChanged(bool dropping);
    void videoDropped(const vellumark::WelcomeDrop::DroppedVideo& video);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setDropping(bool dropping);
    bool m_dropping = false;
};

} // namespace vellumark
