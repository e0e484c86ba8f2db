#pragma once

#include <QString>
#include <QStringList>

#include <exception>
#include <string>

namespace vellumark {

enum class RecognizerErrorKind {
    UnknownModel,
    NotDownloaded,
    ModelUnreadable,
    InvalidAudio,
    RecognitionFailed,
    Cancelled,
};

// A failure of the speech recognizer. The text is a localisation key of the
// "recognizer" string table with its arguments; what() gives the English
// text. Download failures are thrown as ModelHubError.
class RecognizerError : public std::exception
{
public:
    RecognizerError(RecognizerErrorKind kind, QStringList arguments = {});

    RecognizerErrorKind kind() const { return m_kind; }
    QString localizationKey() const;
    const QStringList& arguments() const { return m_arguments; }
    // In the interface language, or in the language whose code is given.
    QString localizedDescription(const QString& languageCode = QString()) const;
    const char* what() const noexcept override { return m_englishText.c_str(); }

private:
    RecognizerErrorKind m_kind;
    QStringList m_arguments;
    std::string m_englishText;
};

} // namespace vellumark
