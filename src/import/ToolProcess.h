#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <stop_token>

class QProcess;

namespace vellumark {

// How a short-lived tool run ended, with everything it printed.
struct ToolProcessOutcome
{
    enum class Ending { exited, failedToStart, timedOut, crashed };

    Ending ending = Ending::exited;
    int exitCode = 0;
    QByteArray standardOutput;
    QByteArray standardError;
    QString errorText; // failedToStart: the system's reason
};

// Runs external programs with an argument list (never a shell), standard
// input from the null device, and in a process group of their own, so that
// stopping a program also stops the programs it started.
class ToolProcess
{
public:
    // Standard input from the null device; the child leads a new process group.
    static void prepare(QProcess& process);
    // As prepare(), and the child is killed when this program ends, however
    // it ends (also by SIGKILL), so that no orphan goes on writing its
    // output. The link is to the thread that starts the child: start it from
    // one that lives as long as the program (the GUI thread).
    static void prepareEndingWithProgram(QProcess& process);
    // Sends a signal to the whole process group led by the process.
    static void signalGroup(qint64 processIdentifier, int signalNumber);

    // Runs a program to its end and reads both outputs to their end. A run
    // longer than the time limit is killed (timedOut); a stop request asks
    // the program to terminate and waits for its end.
    static QCoro::Task<ToolProcessOutcome> run(QString program, QStringList arguments,
                                               std::chrono::milliseconds timeLimit, std::stop_token stopToken = {});
};

} // namespace vellumark
