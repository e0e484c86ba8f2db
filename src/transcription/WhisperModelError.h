#pragma once

#include "platform/errors/ServiceError.h"

#include <QString>

namespace vellumark {

// A model that the user has not downloaded yet, in the domain
// "WhisperModelManager" (code 1).
class WhisperModelError : public ServiceError
{
public:
    enum class Kind { notDownloaded = 1 };

    explicit WhisperModelError(Kind kind = Kind::notDownloaded);

    Kind kind() const { return m_kind; }
    QString domain() const override { return QStringLiteral("WhisperModelManager"); }
    int code() const override { return static_cast<int>(m_kind); }
    QString localizedDescription() const override;

private:
    Kind m_kind;
};

} // namespace vellumark
