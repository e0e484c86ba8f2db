#pragma once

#include <QList>
#include <QString>

#include <functional>

class QObject;

namespace vellumark::ui {

// The role of an alert button: the default action (Return), the cancel
// action (Escape) or a destructive action (shown as such).
enum class AlertButtonRole { defaultAction, cancel, destructive, other };

struct AlertButton
{
    QString text;
    AlertButtonRole role = AlertButtonRole::defaultAction;
};

// An alert as views describe it; an AlertPresenter shows it. Texts are
// already localised.
struct Alert
{
    enum class Severity { information, warning, critical };

    QString title;
    QString message;
    Severity severity = Severity::information;
    // In display order; an alert without buttons gets one "OK" button.
    QList<AlertButton> buttons;
    // Set by alerts whose texts follow the interface language while they are
    // shown: the presenter calls it once with the shown alert (which lives as
    // long as the alert is shown) and a function that puts new texts in
    // place, to be called whenever the texts change. The new alert has the
    // same buttons in the same order; only its texts are read.
    std::function<void(QObject* shown, std::function<void(const Alert& texts)> showTexts)> followTexts;
};

} // namespace vellumark::ui
