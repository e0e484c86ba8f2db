#pragma once

#include "platform/ui/AlertPresenter.h"

#include <QList>

namespace vellumark::test {

// The alerts the program presents, recorded instead of shown; the last
// one's choice is made by calling choice. The shared presenter while it
// lives.
class RecordingAlerts : public ui::AlertPresenter
{
public:
    RecordingAlerts() { ui::AlertPresenter::setShared(this); }
    ~RecordingAlerts() override { ui::AlertPresenter::setShared(nullptr); }
    void present(QWidget*, const ui::Alert& alert, Choice onChoice) override
    {
        alerts.append(alert);
        choice = std::move(onChoice);
    }
    QList<ui::Alert> alerts;
    Choice choice;
};

} // namespace vellumark::test
