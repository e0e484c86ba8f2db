/*
 * Lists the browsers offered for signed-in downloads, finds one of them by identifier, and
 * title-cases an identifier string.
 */
#include "import/SignInBrowser.h"

namespace vellumark {

// The list is rebuilt on each call; each entry holds an identifier, a text key and a display name.
QList<SignInBrowser> SignInBrowser::all()
{
    // Chromium, the browser the system itself ships, comes first; yt-dlp reads
    // the other browsers' cookies from their usual profile folders.
    return {
        {QStringLiteral("chromium"), QStringLiteral("import.signin.use.chromium"), QStringLiteral("Chromium")},
        {QStringLiteral("chrome"), QStringLiteral("import.signin.use.chrome"), QStringLiteral("Google Chrome")},
        {QStringLiteral("firefox"), QStringLiteral("import.signin.use.firefox"), QStringLiteral("Firefox")},
        {QStringLiteral("brave"), QStringLiteral("import.signin.use.brave"), QStringLiteral("Brave")},
        {QStringLiteral("edge"), QStringLiteral("import.signin.use.edge"), QStringLiteral("Microsoft Edge")},
    };
}

std::optional<SignInBrowser> SignInBrowser::withIdentifier(const QString& identifier)
{
    // A linear, case-sensitive search, so "Firefox" finds nothing while "firefox" does.
    for (const SignInBrowser& browser : all()) {
        if (browser.identifier == identifier)
            return browser;
    }
    return std::nullopt;
}

QString SignInBrowser::capitalized(const QString& identifier)
{
    // Lowercasing first makes the result independent of the input's case, for example
    // "MICROSOFT-edge" becomes "Microsoft-Edge".
    QString result = identifier.toLower();
    bool wordStart = true;
    for (QChar& character : result) {
        // Digits also end a word start without changing, so "2fa" stays "2fa".
        if (character.isLetterOrNumber()) {
            if (wordStart)
                character = character.toUpper();
            wordStart = false;
        } else {
            wordStart = true;
        }
    }
    return result;
}

} // namespace vellumark
