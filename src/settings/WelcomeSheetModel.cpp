/*
 * Reads and writes the welcome sheet's one stored flag and builds the short label shown for each
 * interface language. shouldShowAtStartup, getStarted and forgetSeen all work on the key
 * hasSeenWelcomeSheetKey in the shared StoredSettings. showWelcomeScreen clears that key before it
 * posts the show notification. flag and hasEmojiFlagFont keep no state: flag takes the font answer
 * as a parameter rather than asking for it.
 */
#include "settings/WelcomeSheetModel.h"

#include "library/NotificationCenter.h"
#include "library/StoredSettings.h"

#include <QFontDatabase>

namespace vellumark {

namespace {

// Maps each language to the region whose flag stands for it, with English using GB. The return
// after the switch covers a value outside the listed enumerators.
QString regionLetters(LocalizationManager::Language language)
{
    switch (language) {
    case LocalizationManager::Language::english: return QStringLiteral("GB");
    case LocalizationManager::Language::spanish: return QStringLiteral("ES");
    case LocalizationManager::Language::french: return QStringLiteral("FR");
    case LocalizationManager::Language::italian: return QStringLiteral("IT");
    case LocalizationManager::Language::german: return QStringLiteral("DE");
    }
    return QStringLiteral("GB");
}

} // namespace

bool WelcomeSheetModel::shouldShowAtStartup()
{
    // An absent key gives an invalid QVariant, whose toBool() is false, so a first start shows the
    // sheet.
    return !StoredSettings::shared().value(hasSeenWelcomeSheetKey()).toBool();
}

void WelcomeSheetModel::getStarted(bool dontShowAgain)
{
    if (dontShowAgain)
        StoredSettings::shared().setValue(hasSeenWelcomeSheetKey(), true);
}

void WelcomeSheetModel::forgetSeen()
{
    StoredSettings::shared().remove(hasSeenWelcomeSheetKey());
}

void WelcomeSheetModel::showWelcomeScreen()
{
    forgetSeen();
    NotificationCenter::shared().post(showWelcomeSheetNotification());
}

QString WelcomeSheetModel::flag(LocalizationManager::Language language, bool emojiFlags)
{
    const QString letters = regionLetters(language);
    if (!emojiFlags)
        return letters == QLatin1String("GB") ? QStringLiteral("EN") : letters;
    QString flag;
    for (const QChar letter : letters) {
        // Each letter A to Z maps to the regional indicator symbol at the same offset from
        // U+1F1E6, and a pair of them renders as a flag. For DE, D gives 0x1F1E9 and E gives
        // 0x1F1EA.
        const char32_t indicator = 0x1F1E6 + (letter.unicode() - u'A');
        flag += QString::fromUcs4(&indicator, 1);
    }
    return flag;
}

bool WelcomeSheetModel::hasEmojiFlagFont()
{
    // This is judged only by family name: any installed family whose name contains Emoji, in any
    // case, counts.
    const QStringList families = QFontDatabase::families();
    for (const QString& family : families) {
        if (family.contains(QStringLiteral("Emoji"), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace vellumark
