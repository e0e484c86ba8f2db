#pragma once

#include "platform/ui/FileChooser.h"

class QFileDialog;

namespace vellumark::ui {

// Asks through a window-modal file dialog opened with open().
class DialogFileChooser : public FileChooser
{
public:
    void choose(QWidget* parent, const FileChooserRequest& request, Completion onChosen) override;

    // The configured dialog, not yet shown.
    static QFileDialog* makeDialog(QWidget* parent, const FileChooserRequest& request);
};

} // namespace vellumark::ui
