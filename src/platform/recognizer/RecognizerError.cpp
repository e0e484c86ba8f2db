/*
 * Gives recognizer errors their domain, a localisation key for each kind, and their text in the
 * interface language or a chosen one. The English text is fixed once, when the error is built.
 */
#include "RecognizerError.h"

#include "library/LocalizationManager.h"

namespace vellumark {

RecognizerError::RecognizerError(RecognizerErrorKind kind, QStringList arguments)
    : m_kind(kind)
    , m_arguments(std::move(arguments))
{
    setEnglishText(localizedDescription(QStringLiteral("en")));
}

QString RecognizerError::recognizerDomain()
{
    return QStringLiteral("SpeechRecognizer");
}

QString RecognizerError::localizationKey() const
{
    switch (m_kind) {
    case RecognizerErrorKind::UnknownModel: return QStringLiteral("recognizer.error.unknown_model");
    case RecognizerErrorKind::NotDownloaded: return QStringLiteral("recognizer.error.not_downloaded");
    case RecognizerErrorKind::ModelUnreadable: return QStringLiteral("recognizer.error.model_unreadable");
    case RecognizerErrorKind::InvalidAudio: return QStringLiteral("recognizer.error.invalid_audio");
    case RecognizerErrorKind::RecognitionFailed: return QStringLiteral("recognizer.error.recognition_failed");
    case RecognizerErrorKind::Cancelled: return QStringLiteral("recognizer.error.cancelled");
    }
    // Reached only for a value outside the enumerators, for example one cast from an integer,
    // which is reported as a recognition failure.
    return QStringLiteral("recognizer.error.recognition_failed");
}

QString RecognizerError::localizedDescription() const
{
    return localized(localizationKey(), m_arguments);
}

QString RecognizerError::localizedDescription(const QString& languageCode) const
{
    // A language code that the localisation manager does not recognise falls back to English.
    return LocalizationManager::string(localizationKey(), m_arguments,
                                       LocalizationManager::languageFromCode(languageCode)
                                           .value_or(LocalizationManager::Language::english));
}

} // namespace vellumark
