#pragma once

#include "library/LocalizationManager.h"

#include <QString>

namespace vellumark {

// The welcome sheet's stored state and texts, without widgets.
class WelcomeSheetModel
{
public:
    static QString hasSeenWelcomeSheetKey() { return QStringLiteral("hasSeenWelcomeSheet"); }
    static QString showWelcomeSheetNotification() { return QStringLiteral("io.tessolin.Vellumark.showWelcomeSheet"); }

    // Whether the shell shows the sheet at start-up: the flag is false or absent.
    static bool shouldShowAtStartup();
    // The get-started action: records that the sheet is not to be shown
    // again only when the checkbox is on; otherwise the flag is left as it is.
    static void getStarted(bool dontShowAgain);
    // What "Show Welcome Screen…" does before asking for the sheet.
    static void forgetSeen();
    // The menu command "Show Welcome Screen…": forgets that the sheet was
    // seen, then posts "io.tessolin.Vellumark.showWelcomeSheet" for the main
    // window to show it.
    static void showWelcomeScreen();

    // The flag of the language ("🇩🇪"), or its two letters ("DE") when no
    // colour emoji font can draw flags.
    static QString flag(LocalizationManager::Language language, bool emojiFlags);
    // Whether the system has a font that draws flag emoji.
    static bool hasEmojiFlagFont();
};

} // namespace vellumark
