/*
 * Ensures one running instance per user over a local socket. A launch first tries to reach a
 * running instance through handOver, which sends the arguments as one compact JSON object and
 * closes. If no one answers, it removes any leftover socket and listens, becoming primary. The
 * primary's acceptConnection drains pending connections, buffers each one's bytes until the peer
 * disconnects, then decodes them and emits argumentsReceived. Both sides check the peer's user id
 * through SO_PEERCRED, and a message that grows past maximumMessageBytes is dropped.
 */
#include "app/SingleInstanceGuard.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

#include <sys/socket.h>
#include <unistd.h>

namespace vellumark {

namespace {

// Reads the connecting process's credentials from the kernel; if getsockopt fails the peer counts
// as a stranger, so an unknown peer is refused rather than trusted.
bool peerIsThisUser(const QLocalSocket& socket)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == getuid();
}

// Wire format is {"arguments":[...]} in compact JSON; decodeArguments reads exactly this shape
// back.
QByteArray encodeArguments(const QStringList& arguments)
{
    QJsonObject message;
    message.insert(QStringLiteral("arguments"), QJsonArray::fromStringList(arguments));
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

// Rejects the whole message if the JSON is invalid, the root is not an object, "arguments" is not
// an array, or any element is not a string; an empty array decodes to an empty list, which still
// emits.
std::optional<QStringList> decodeArguments(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue list = document.object().value(QLatin1String("arguments"));
    if (!list.isArray())
        return std::nullopt;
    QStringList arguments;
    for (const QJsonValue& value : list.toArray()) {
        if (!value.isString())
            return std::nullopt;
        arguments.append(value.toString());
    }
    return arguments;
}

} // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString& serverName, QObject* parent)
    : QObject(parent)
    , m_serverName(serverName)
{
    // UserAccessOption limits the socket file to the current user; the peer credential check adds
    // a second test per connection.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstanceGuard::acceptConnection);
}

QString SingleInstanceGuard::defaultServerName()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // A name under the runtime folder is absolute, so claim places the lock file beside it;
    // otherwise the user id keeps names of different users apart.
    if (!runtime.isEmpty())
        return QDir(runtime).filePath(QStringLiteral("io.tessolin.Vellumark.instance"));
    return QStringLiteral("io.tessolin.Vellumark.instance-%1").arg(getuid());
}

SingleInstanceGuard::Role SingleInstanceGuard::claim(const QStringList& arguments, std::chrono::milliseconds timeout)
{
    // Two launches at the same moment must not both remove and re-create the socket.
    const QString lockPath = (QFileInfo(m_serverName).isAbsolute() ? m_serverName : QDir::tempPath() + "/" + m_serverName)
                             + QStringLiteral(".lock");
    // The lock covers both the hand-off attempt and the remove-then-listen step and is released
    // when claim returns.
    QLockFile lock(lockPath);
    lock.tryLock(int(timeout.count()));

    // A true result means every byte reached the primary, so this launch is secondary and should
    // end.
    if (handOver(arguments, timeout))
        return Role::secondary;

    // Nobody answers: a socket left by a crashed instance is stale.
    QLocalServer::removeServer(m_serverName);
    if (!m_server.listen(m_serverName))
        qWarning("[Vellumark] Cannot listen for later launches: %s", qPrintable(m_server.errorString()));
    return Role::primary;
}

// Returns false when nothing listens within the timeout, when the listener belongs to another
// user, or when writing stalls; each false makes claim take the primary role.
bool SingleInstanceGuard::handOver(const QStringList& arguments, std::chrono::milliseconds timeout)
{
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(int(timeout.count())))
        return false;
    // Arguments go only to an instance of this same user.
    if (!peerIsThisUser(socket))
        return false;
    socket.write(encodeArguments(arguments));
    socket.flush();
    // flush may leave bytes queued, so the loop waits, up to the timeout each round, until nothing
    // is left to write.
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(timeout.count())))
            return false;
    }
    // Disconnecting marks the end of the message, since the primary decodes only on disconnected.
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(int(timeout.count()));
    return true;
}

void SingleInstanceGuard::acceptConnection()
{
    // Drains every pending connection, because a single newConnection signal can stand for
    // several.
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The buffer is shared by both lambdas and freed only in the disconnected handler, after
        // the last read.
        auto* received = new QByteArray();
        connect(socket, &QLocalSocket::readyRead, socket, [socket, received] {
            received->append(socket->readAll());
            // Aborting stops further growth; the size is checked again on disconnect so an
            // oversized buffer is never decoded.
            if (received->size() > maximumMessageBytes)
                socket->abort();
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, received] {
            received->append(socket->readAll());
            const std::optional<QStringList> arguments =
                received->size() <= maximumMessageBytes ? decodeArguments(*received) : std::nullopt;
            delete received;
            socket->deleteLater();
            if (arguments)
                Q_EMIT argumentsReceived(*arguments);
        });
    }
}

} // namespace vellumark
