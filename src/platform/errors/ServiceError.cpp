/*
 * Implements CancellationError. Its English what() text is fixed at construction from the English
 * strings, while localizedDescription() looks up the same key in the interface language on each
 * call.
 */
#include "ServiceError.h"

#include "library/LocalizationManager.h"

namespace vellumark {

namespace {
const QString cancelledKey = QStringLiteral("error.cancelled");
} // namespace

CancellationError::CancellationError()
{
    setEnglishText(LocalizationManager::string(cancelledKey, {}, LocalizationManager::Language::english));
}

QString CancellationError::cancellationDomain()
{
    return QStringLiteral("Cancellation");
}

QString CancellationError::localizedDescription() const
{
    return localized(cancelledKey);
}

} // namespace vellumark
