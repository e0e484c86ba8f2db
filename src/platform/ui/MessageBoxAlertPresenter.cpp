/*
 * Presents alerts through QMessageBox. makeMessageBox maps severity to an icon and each alert
 * button to a Qt role, tagging every added button with its position in the alert's list. present
 * opens the box window-modally without blocking and lets followTexts retitle it and its buttons by
 * that tag. When the box finishes, it reports the clicked button's position to the choice
 * callback. The box deletes itself on close.
 */
#include "platform/ui/MessageBoxAlertPresenter.h"

#include <QMessageBox>
#include <QPushButton>

namespace vellumark::ui {

namespace {

QMessageBox::ButtonRole buttonRole(AlertButtonRole role)
{
    switch (role) {
    case AlertButtonRole::defaultAction:
        return QMessageBox::AcceptRole;
    case AlertButtonRole::cancel:
        return QMessageBox::RejectRole;
    case AlertButtonRole::destructive:
        return QMessageBox::DestructiveRole;
    case AlertButtonRole::other:
        return QMessageBox::ActionRole;
    }
    // Reached only for a role value outside the enumerators.
    return QMessageBox::AcceptRole;
}

QMessageBox::Icon boxIcon(Alert::Severity severity)
{
    switch (severity) {
    case Alert::Severity::information:
        return QMessageBox::Information;
    case Alert::Severity::warning:
        return QMessageBox::Warning;
    case Alert::Severity::critical:
        return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

} // namespace

QMessageBox* MessageBoxAlertPresenter::makeMessageBox(QWidget* parent, const Alert& alert)
{
    auto* box = new QMessageBox(parent);
    box->setIcon(boxIcon(alert.severity));
    box->setText(alert.title);
    box->setInformativeText(alert.message);
    box->setWindowModality(Qt::WindowModal);
    if (alert.buttons.isEmpty()) {
        // An alert without buttons gets a single Ok button, which carries no index tag.
        box->addButton(QMessageBox::Ok);
        return box;
    }
    for (int index = 0; index < alert.buttons.size(); ++index) {
        const AlertButton& button = alert.buttons.at(index);
        QPushButton* added = box->addButton(button.text, buttonRole(button.role));
        added->setProperty("alertButtonIndex", index);
        // The first default action becomes the default button; with several cancel buttons, the
        // last becomes the escape button.
        if (button.role == AlertButtonRole::defaultAction && !box->defaultButton())
            box->setDefaultButton(added);
        if (button.role == AlertButtonRole::cancel)
            box->setEscapeButton(added);
    }
    return box;
}

void MessageBoxAlertPresenter::present(QWidget* parent, const Alert& alert, Choice onChoice)
{
    QMessageBox* box = makeMessageBox(parent, alert);
    if (alert.followTexts) {
        alert.followTexts(box, [box](const Alert& texts) {
            box->setText(texts.title);
            box->setInformativeText(texts.message);
            for (QAbstractButton* button : box->buttons()) {
                const QVariant index = button->property("alertButtonIndex");
                // Buttons whose index is beyond the new list keep their old text.
                if (index.isValid() && index.toInt() < texts.buttons.size())
                    button->setText(texts.buttons.at(index.toInt()).text);
            }
        });
    }
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [box, onChoice = std::move(onChoice)](int) {
        const QVariant index = box->clickedButton() ? box->clickedButton()->property("alertButtonIndex") : QVariant();
        if (onChoice)
            onChoice(index.isValid() ? index.toInt() : (box->clickedButton() ? 0 : -1));
    });
    box->open();
}

} // namespace vellumark::ui
