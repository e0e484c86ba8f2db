#pragma once

#include "platform/ui/AlertPresenter.h"

class QMessageBox;

namespace vellumark::ui {

// Shows alerts as window-modal message boxes opened with open().
class MessageBoxAlertPresenter : public AlertPresenter
{
public:
    void present(QWidget* parent, const Alert& alert, Choice onChoice) override;

    // The message box for the alert, not yet shown (for the gallery and tests).
    static QMessageBox* makeMessageBox(QWidget* parent, const Alert& alert);
};

} // namespace vellumark::ui
