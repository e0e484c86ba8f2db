/*
 * Sends each received-message line either to the system log or to standard error, as chosen once
 * at construction. openlog and closelog act on the process's single log connection, so with
 * systemLog that connection is open for as long as the object lives.
 */
#include "extension/NativeHostLog.h"

#include <QByteArray>

#include <cstdio>

#include <syslog.h>

namespace vellumark {

NativeHostLog::NativeHostLog(Destination destination)
    : m_destination(destination)
{
    if (m_destination == Destination::systemLog)
        openlog("vellumark-native-host", LOG_PID, LOG_USER);
}

NativeHostLog::~NativeHostLog()
{
    if (m_destination == Destination::systemLog)
        closelog();
}

NativeHostLog::Destination NativeHostLog::destinationFromEnvironment()
{
    // Any value other than exactly "stderr", including an unset variable, selects the system log.
    return qEnvironmentVariable(environmentVariable) == QLatin1String("stderr") ? Destination::standardError
                                                                                 : Destination::systemLog;
}

void NativeHostLog::receivedMessage(const QString& messageText, const QString& profile) const
{
    const QByteArray message = messageText.toUtf8();
    const QByteArray profileText = profile.toUtf8();
    if (m_destination == Destination::systemLog) {
        // The message and profile are passed as arguments to the fixed lineFormat, never as the
        // format itself, so a % inside a message is printed as written.
        syslog(LOG_NOTICE, lineFormat, message.constData(), profileText.constData());
        return;
    }
    std::fprintf(stderr, lineFormat, message.constData(), profileText.constData());
    // syslog ends each record itself, but standard error needs its own line break. The flush makes
    // the line appear before the next message is read.
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

} // namespace vellumark
