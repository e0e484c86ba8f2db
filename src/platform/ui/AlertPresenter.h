#pragma once

#include "platform/ui/Alert.h"

#include <functional>

class QWidget;

namespace vellumark::ui {

// Shows alerts. Views present through AlertPresenter::shared(); tests put a
// presenter of their own in its place and answer the alert themselves.
class AlertPresenter
{
public:
    // The index of the chosen button in the alert's list, or -1 when the alert
    // was dismissed without one.
    using Choice = std::function<void(int buttonIndex)>;

    virtual ~AlertPresenter();
    // Shows the alert without blocking; the choice arrives later.
    virtual void present(QWidget* parent, const Alert& alert, Choice onChoice) = 0;

    // The message-box presenter unless replaced.
    static AlertPresenter& shared();
    // Replaces the shared presenter (not owned); nullptr restores the default.
    static void setShared(AlertPresenter* presenter);
};

} // namespace vellumark::ui
