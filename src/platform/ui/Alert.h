#pragma once

#include <QList>
#include <QString>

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
};

} // namespace vellumark::ui
