#pragma once

#include <QString>
#include <QStringList>

#include <exception>
#include <string>

namespace vellumark {

enum class ModelHubErrorKind {
    NoConnection,  // refused, unreachable host, connection lost
    TimedOut,      // the hub stopped answering
    NotFound,      // 404, or a file the repository does not list
    ServerError,   // any other unexpected HTTP status
    BadResponse,   // an answer that cannot be read or followed
    HashMismatch,  // the downloaded bytes differ from the published checksum
    DiskFull,
    WriteFailed,
    Cancelled,
    InvalidName,   // a repository, variant or file name that is not a plain name
};

// What went wrong talking to the model hub. The text is a localisation key
// of the "modelhub" string table with its arguments; what() gives the
// English text.
class ModelHubError : public std::exception
{
public:
    ModelHubError(ModelHubErrorKind kind, QStringList arguments = {}, int httpStatus = 0);

    ModelHubErrorKind kind() const { return m_kind; }
    int httpStatus() const { return m_httpStatus; }
    QString localizationKey() const;
    const QStringList& arguments() const { return m_arguments; }
    // In the interface language, or in the language whose code is given.
    QString localizedDescription(const QString& languageCode = QString()) const;
    const char* what() const noexcept override { return m_englishText.c_str(); }

private:
    ModelHubErrorKind m_kind;
    QStringList m_arguments;
    int m_httpStatus = 0;
    std::string m_englishText;
};

} // namespace vellumark
