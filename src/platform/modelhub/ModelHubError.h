#pragma once

#include "platform/errors/ServiceError.h"

#include <QString>
#include <QStringList>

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

// What went wrong talking to the model hub, in the domain "ModelHub" (code:
// the kind's position, counted from 1). The text is a localisation key of
// the "modelhub" string table with its arguments; what() gives the English
// text.
class ModelHubError : public ServiceError
{
public:
    ModelHubError(ModelHubErrorKind kind, QStringList arguments = {}, int httpStatus = 0);

    static QString modelHubDomain();

    ModelHubErrorKind kind() const { return m_kind; }
    int httpStatus() const { return m_httpStatus; }
    QString localizationKey() const;
    const QStringList& arguments() const { return m_arguments; }

    QString domain() const override { return modelHubDomain(); }
    int code() const override { return static_cast<int>(m_kind) + 1; }
    // In the interface language.
    QString localizedDescription() const override;
    // In the language whose code is given.
    QString localizedDescription(const QString& languageCode) const;
    bool isCancellation() const override { return m_kind == ModelHubErrorKind::Cancelled; }

private:
    ModelHubErrorKind m_kind;
    QStringList m_arguments;
    int m_httpStatus = 0;
};

} // namespace vellumark
