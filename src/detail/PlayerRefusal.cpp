/*
 * Turns a refusal reason into its interface-text key, and that key's localized text into the
 * player's refusal sentence.
 */
#include "detail/PlayerRefusal.h"

#include "library/LocalizationManager.h"

namespace vellumark {

QString PlayerRefusal::reasonKey(PlayerRefusalReason reason)
{
    switch (reason) {
    case PlayerRefusalReason::damagedOrNotConvertible: return QStringLiteral("player.reason.damaged");
    case PlayerRefusalReason::converterMissing: return QStringLiteral("player.reason.no.converter");
    case PlayerRefusalReason::copyNotSaved: return QStringLiteral("player.reason.copy.not.saved");
    case PlayerRefusalReason::notShown: return QStringLiteral("player.reason.not.shown");
    }
    // Reached only by a value outside the four enumerators, which then reads as notShown.
    return QStringLiteral("player.reason.not.shown");
}

QString PlayerRefusal::sentence(PlayerRefusalReason reason)
{
    // The reason is localized first and filled into the general sentence as its argument.
    return localized(QStringLiteral("player.cannot.play"), {localized(reasonKey(reason))});
}

} // namespace vellumark
