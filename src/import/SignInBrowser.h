#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace vellumark {

// A browser whose sign-in cookies yt-dlp can read on this system, as the
// import sheet offers it: in the sign-in dialog after a download was refused,
// and in the browser menu of the sign-in choice.
struct SignInBrowser
{
    QString identifier;       // handed to yt-dlp's cookie option: "chromium", ...
    QString dialogButtonKey;  // "import.signin.use.chromium", ...
    QString menuName;         // the fixed name in the browser menu: "Google Chrome", ...

    // chromium, chrome, firefox, brave, edge: the order of every offer.
    static QList<SignInBrowser> all();
    static std::optional<SignInBrowser> withIdentifier(const QString& identifier);
    // The identifier with the first letter of each word in upper case and
    // the rest in lower case: "firefox" gives "Firefox".
    static QString capitalized(const QString& identifier);
};

} // namespace vellumark
