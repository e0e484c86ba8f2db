#pragma once

#include <QString>

#include <exception>

namespace vellumark {

// A failure of the export, thrown by the operations that can fail. File
// system failures carry the domain "FileSystem" with the path involved in
// the description; the audio export's own failure has the domain
// "ExportManager" and code 10.
class ExportError : public std::exception
{
public:
    ExportError(QString domain, int code, QString description)
        : m_domain(std::move(domain))
        , m_code(code)
        , m_description(std::move(description))
        , m_what(m_description.toUtf8())
    {
    }

    static ExportError fileSystem(const QString& description) { return ExportError(QStringLiteral("FileSystem"), 1, description); }
    static constexpr int audioSessionCode = 10;
    static ExportError audioSession()
    {
        return ExportError(QStringLiteral("ExportManager"), audioSessionCode, QStringLiteral("Could not create audio export session."));
    }

    QString domain() const { return m_domain; }
    int code() const { return m_code; }
    QString localizedDescription() const { return m_description; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_domain;
    int m_code = 0;
    QString m_description;
    QByteArray m_what;
};

} // namespace vellumark
