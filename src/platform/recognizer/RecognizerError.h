#pragma once

#include "platform/errors/ServiceError.h"

#include <QString>
#include <QStringList>

namespace vellumark {

enum class RecognizerErrorKind {
    UnknownModel,
    NotDownloaded,
    ModelUnreadable,
    InvalidAudio,
    RecognitionFailed,
    Cancelled,
};

// A failure of the speech recognizer, in the domain "SpeechRecognizer" (code:
// the kind's position, counted from 1). The text is a localisation key of
// the "recognizer" string table with its arguments; what() gives the
// English text. Download failures are thrown as ModelHubError.
class RecognizerError : public ServiceError
{
public:
    RecognizerError(RecognizerErrorKind kind, QStringList arguments = {});

    static QString recognizerDomain();

    RecognizerErrorKind kind() const { return m_kind; }
    QString localizationKey() const;
    const QStringList& arguments() const { return m_arguments; }

    QString domain() const override { return recognizerDomain(); }
    int code() const override { return static_cast<int>(m_kind) + 1; }
    // In the interface language.
    QString localizedDescription() const override;
    // In the language whose code is given.
    QString localizedDescription(const QString& languageCode) const;
    bool isCancellation() const override { return m_kind == RecognizerErrorKind::Cancelled; }

private:
    RecognizerErrorKind m_kind;
    QStringList m_arguments;
};

} // namespace vellumark
