#pragma once

#include <QList>
#include <QString>

namespace vellumark {

class Lecture;

// What one of the import sheet's two confirmation dialogs shows: a title and
// a message (keys of the interface texts) and its buttons in order. A
// presenter draws it; the sheet acts on the button chosen.
struct ImportDialog
{
    enum class Kind {
        duplicate, // the chosen file or address is already in the library
        signIn,    // the site wants a signed-in viewer
    };

    enum class ButtonRole {
        plain,       // no particular role
        destructive, // changes or replaces what is there
        cancel,      // leaves everything as it is; also the answer to Escape
    };

    enum class Action {
        openExisting,
        redownloadAndReprocess,
        reprocess,
        signIn, // with the browser of the button
        cancel,
    };

    struct Button
    {
        QString key;
        ButtonRole role = ButtonRole::plain;
        Action action = Action::cancel;
        QString browser; // signIn only: the browser identifier

        bool operator==(const Button&) const = default;
    };

    Kind kind = Kind::duplicate;
    QString titleKey;
    QString messageKey;
    QList<Button> buttons;

    // The dialog for a lecture found again. A lecture with a source address,
    // even an empty one, can be downloaded again; one without can only be
    // processed again.
    static ImportDialog duplicate(const Lecture& lecture);
    // The dialog offering a retry with the cookies of a signed-in browser.
    static ImportDialog signInRequired();
};

} // namespace vellumark
