/*
 * Implements the file chooser with a QFileDialog. makeDialog maps a request kind to file and
 * accept modes and applies filters, suggested name and accept label. choose then shows the dialog
 * window-modally without blocking. The dialog deletes itself on close, and its finished signal
 * hands the selected paths, or an empty list on cancel, to the completion. When the request
 * follows the interface language, the dialog is handed back through followTexts with a function
 * that retitles it in place.
 */
#include "platform/ui/DialogFileChooser.h"

#include <QFileDialog>

namespace vellumark::ui {

QFileDialog* DialogFileChooser::makeDialog(QWidget* parent, const FileChooserRequest& request)
{
    auto* dialog = new QFileDialog(parent, request.title, request.directory);
    dialog->setWindowModality(Qt::WindowModal);
    switch (request.kind) {
    case FileChooserRequest::Kind::openFile:
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        break;
    case FileChooserRequest::Kind::openFiles:
        dialog->setFileMode(QFileDialog::ExistingFiles);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        break;
    case FileChooserRequest::Kind::folder:
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        break;
    case FileChooserRequest::Kind::saveFile:
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        if (!request.suggestedName.isEmpty())
            dialog->selectFile(request.suggestedName);
        break;
    }
    if (!request.nameFilters.isEmpty())
        dialog->setNameFilters(request.nameFilters);
    if (!request.acceptLabel.isEmpty())
        dialog->setLabelText(QFileDialog::Accept, request.acceptLabel);
    return dialog;
}

void DialogFileChooser::choose(QWidget* parent, const FileChooserRequest& request, Completion onChosen)
{
    QFileDialog* dialog = makeDialog(parent, request);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (request.followTexts) {
        request.followTexts(dialog, [dialog](const FileChooserRequest& texts) {
            dialog->setWindowTitle(texts.title);
            if (dialog->nameFilters() != texts.nameFilters) {
                // The same filter stays chosen under its new name.
                const qsizetype chosen = dialog->nameFilters().indexOf(dialog->selectedNameFilter());
                dialog->setNameFilters(texts.nameFilters);
                if (chosen >= 0 && chosen < texts.nameFilters.size())
                    dialog->selectNameFilter(texts.nameFilters.at(chosen));
            }
            if (!texts.acceptLabel.isEmpty())
                dialog->setLabelText(QFileDialog::Accept, texts.acceptLabel);
        });
    }
    // The dialog is the connection's context, so the handler goes with the dialog when it is
    // deleted on close.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, onChosen = std::move(onChosen)](int result) {
        if (onChosen)
            onChosen(result == QDialog::Accepted ? dialog->selectedFiles() : QStringList());
    });
    dialog->open();
}

} // namespace vellumark::ui
