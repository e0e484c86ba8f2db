/*
 * Builds the two confirmation dialogs as plain data. The duplicate dialog's buttons depend on
 * whether the lecture has a source address. The sign-in dialog has one button per known browser,
 * and both end with the shared cancel button.
 */
#include "import/ImportDialog.h"

#include "import/SignInBrowser.h"
#include "library/Lecture.h"

namespace vellumark {

namespace {

ImportDialog::Button cancelButton()
{
    // The sign-in dialog shares the duplicate dialog's cancel text.
    return {QStringLiteral("import.duplicate.cancel"), ImportDialog::ButtonRole::cancel, ImportDialog::Action::cancel, {}};
}

} // namespace

ImportDialog ImportDialog::duplicate(const Lecture& lecture)
{
    // has_value() alone decides, so a lecture whose address is empty still gets the download-again
    // button.
    const bool hasSourceAddress = lecture.sourceURL().has_value();
    ImportDialog dialog;
    dialog.kind = Kind::duplicate;
    dialog.titleKey = QStringLiteral("import.duplicate.title");
    dialog.messageKey = hasSourceAddress ? QStringLiteral("import.duplicate.message.url")
                                         : QStringLiteral("import.duplicate.message.file");
    // The buttons keep this order, which is the index the presenter answers with: open, then
    // redownload or reprocess, then cancel.
    dialog.buttons.append({QStringLiteral("import.duplicate.open.existing"), ButtonRole::plain, Action::openExisting, {}});
    if (hasSourceAddress)
        dialog.buttons.append({QStringLiteral("import.duplicate.redownload.reprocess"), ButtonRole::destructive,
                               Action::redownloadAndReprocess, {}});
    else
        dialog.buttons.append({QStringLiteral("import.duplicate.reprocess"), ButtonRole::destructive, Action::reprocess, {}});
    dialog.buttons.append(cancelButton());
    return dialog;
}

ImportDialog ImportDialog::signInRequired()
{
    ImportDialog dialog;
    dialog.kind = Kind::signIn;
    dialog.titleKey = QStringLiteral("import.signin.required.title");
    dialog.messageKey = QStringLiteral("import.signin.required.message");
    // Each browser button carries its identifier, which answerDialog() passes on to
    // retryDownload().
    for (const SignInBrowser& browser : SignInBrowser::all())
        dialog.buttons.append({browser.dialogButtonKey, ButtonRole::plain, Action::signIn, browser.identifier});
    dialog.buttons.append(cancelButton());
    return dialog;
}

} // namespace vellumark
