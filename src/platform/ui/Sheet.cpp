/*
 * Reparents the dialog to the given window when needed, makes it window-modal, sets deletion on
 * close from the lifetime, and opens it without blocking.
 */
#include "platform/ui/Sheet.h"

#include <QDialog>

namespace vellumark::ui {

void Sheet::present(QDialog* sheet, QWidget* parentWindow, Lifetime lifetime)
{
    if (parentWindow && sheet->parentWidget() != parentWindow)
        sheet->setParent(parentWindow, sheet->windowFlags() | Qt::Dialog);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose, lifetime == Lifetime::deleteOnClose);
    sheet->open();
}

} // namespace vellumark::ui
