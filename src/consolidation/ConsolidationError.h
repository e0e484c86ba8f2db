#pragma once

#include <QString>

#include <exception>

namespace vellumark {

// A failed consolidation. The kinds of the subsystem carry fixed English
// descriptions (not translated); transportFailed is a failure of the network
// transfer itself, passed on with the network layer's description and a
// platform code (61 for a refused connection, which callers test).
class ConsolidationError : public std::exception
{
public:
    enum class Kind {
        networkError,
        apiError,
        emptyTranscript,
        missingAPIKey,
        missingOllamaModel,
        invalidOllamaEndpoint,
        unexpectedResponse,
        transportFailed,
    };

    static constexpr int connectionRefusedCode = 61;

    explicit ConsolidationError(Kind kind, QString message = QString(), int platformCode = 0);

    Kind kind() const { return m_kind; }
    QString message() const { return m_message; }
    // The code of a transport failure, 0 for the other kinds.
    int platformCode() const { return m_platformCode; }
    QString description() const;

    const char* what() const noexcept override;

private:
    Kind m_kind;
    QString m_message;
    int m_platformCode;
    QByteArray m_what;
};

} // namespace vellumark
