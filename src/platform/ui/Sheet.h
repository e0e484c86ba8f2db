#pragma once

class QDialog;
class QWidget;

namespace vellumark::ui {

// Sheets are window-modal dialogs opened with open(), never exec(), so the
// event loop of the caller keeps running. The dialog is deleted when it
// closes unless keepAfterClose is set.
class Sheet
{
public:
    enum class Lifetime { deleteOnClose, keepAfterClose };

    static void present(QDialog* sheet, QWidget* parentWindow, Lifetime lifetime = Lifetime::deleteOnClose);
};

} // namespace vellumark::ui
