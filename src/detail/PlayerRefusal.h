#pragma once

#include <QString>

namespace vellumark {

// Why the shown media cannot be played, as its reader is told: in plain
// words of the chosen language. What the player or the converter reported
// goes to the log only.
enum class PlayerRefusalReason {
    damagedOrNotConvertible, // the converter could not make a copy of it
    converterMissing,        // there is no converter to make a copy with
    copyNotSaved,            // the copy was made but could not be kept
    notShown,                // the player reads it (or its copy) but shows nothing
};

class PlayerRefusal
{
public:
    // The line under the picture, in the current language.
    static QString sentence(PlayerRefusalReason reason);
    // The interface-text key of the reason alone.
    static QString reasonKey(PlayerRefusalReason reason);
};

} // namespace vellumark
