#pragma once

#include "library/LocalizationManager.h"

namespace vellumark::test {

// Puts the interface back in English when the scope ends, whatever language a
// case left, for the next case of the process.
struct EnglishAfterwards
{
    ~EnglishAfterwards() { LocalizationManager::shared().setCurrentLanguage(LocalizationManager::Language::english); }
};

} // namespace vellumark::test
