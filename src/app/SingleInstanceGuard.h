#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>

#include <chrono>

namespace vellumark {

// Keeps one running application per user. The first launch listens on a
// local socket in the user's runtime folder; a later launch hands its
// command-line arguments to it and ends. Connections from other users are
// refused, and a hand-off is limited in size.
class SingleInstanceGuard : public QObject
{
    Q_OBJECT

public:
    enum class Role { primary, secondary };

    static constexpr qint64 maximumMessageBytes = 64 * 1024;

    explicit SingleInstanceGuard(const QString& serverName = defaultServerName(), QObject* parent = nullptr);

    static QString defaultServerName();

    // Becomes the primary instance, or hands the arguments to the running one.
    Role claim(const QStringList& arguments,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

    bool isListening() const { return m_server.isListening(); }


Q_SIGNALS:
    // Arguments handed over by a later launch (the program name excluded).
    void argumentsReceived(const QStringList& arguments);

private:
    bool handOver(const QStringList& arguments, std::chrono::milliseconds timeout);
    void acceptConnection();

    QString m_serverName;
    QLocalServer m_server;
};

} // namespace vellumark
