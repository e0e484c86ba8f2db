/*
 * Turns a model-hub failure kind into a localisation key under "modelhub.error." and into message
 * text, using the arguments kept with the error. The English text is stored once at construction.
 * The description functions then pass the same key and arguments to LocalizationManager, either in
 * the interface language or in a language given by its code.
 */
#include "ModelHubError.h"

#include "library/LocalizationManager.h"

namespace vellumark {

ModelHubError::ModelHubError(ModelHubErrorKind kind, QStringList arguments, int httpStatus)
    : m_kind(kind)
    , m_arguments(std::move(arguments))
    , m_httpStatus(httpStatus)
{
    // The English text is built from the same key and arguments as the localised forms, so it
    // always says the same thing whatever the interface language is.
    setEnglishText(localizedDescription(QStringLiteral("en")));
}

QString ModelHubError::modelHubDomain()
{
    return QStringLiteral("ModelHub");
}

QString ModelHubError::localizationKey() const
{
    switch (m_kind) {
    case ModelHubErrorKind::NoConnection: return QStringLiteral("modelhub.error.no_connection");
    case ModelHubErrorKind::TimedOut: return QStringLiteral("modelhub.error.timed_out");
    case ModelHubErrorKind::NotFound: return QStringLiteral("modelhub.error.not_found");
    case ModelHubErrorKind::ServerError: return QStringLiteral("modelhub.error.server_error");
    case ModelHubErrorKind::BadResponse: return QStringLiteral("modelhub.error.bad_response");
    case ModelHubErrorKind::HashMismatch: return QStringLiteral("modelhub.error.hash_mismatch");
    case ModelHubErrorKind::DiskFull: return QStringLiteral("modelhub.error.disk_full");
    case ModelHubErrorKind::WriteFailed: return QStringLiteral("modelhub.error.write_failed");
    case ModelHubErrorKind::Cancelled: return QStringLiteral("modelhub.error.cancelled");
    case ModelHubErrorKind::InvalidName: return QStringLiteral("modelhub.error.invalid_name");
    }
    // Reached only by a value outside the listed kinds, such as one produced by a cast; such an
    // error reads as a bad response.
    return QStringLiteral("modelhub.error.bad_response");
}

QString ModelHubError::localizedDescription() const
{
    return localized(localizationKey(), m_arguments);
}

QString ModelHubError::localizedDescription(const QString& languageCode) const
{
    // A language code that languageFromCode does not know falls back to English, so an unknown
    // code such as "xx" gives the same text as "en".
    return LocalizationManager::string(localizationKey(), m_arguments,
                                       LocalizationManager::languageFromCode(languageCode)
                                           .value_or(LocalizationManager::Language::english));
}

} // namespace vellumark
