/*
 * Starts external programs through QProcess so that each leads a process group of its own, letting
 * one signal to the negative process id reach the program and every child it started. run waits
 * for the finished signal up to the time limit, sends SIGKILL to the group when the limit passes
 * and waits up to five more seconds, and turns a std::stop_token request into SIGTERM for the
 * group. The exit code and both outputs are read only after the program has ended or that last
 * wait is over.
 */
#include "import/ToolProcess.h"

#include <QProcess>

#include <qcoro/qcorosignal.h>

#include <memory>
#include <optional>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace vellumark {

void ToolProcess::prepare(QProcess& process)
{
    process.setStandardInputFile(QProcess::nullDevice());
    // The modifier runs in the child between fork and exec; setpgid(0, 0) makes the child lead a
    // new group named by its own id.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

void ToolProcess::prepareEndingWithProgram(QProcess& process)
{
    process.setStandardInputFile(QProcess::nullDevice());
    // Taken in the parent before the start, so that the child can compare its parent with it.
    const pid_t program = ::getpid();
    process.setChildProcessModifier([program] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The program may have ended before the child asked to follow it.
        if (::getppid() != program)
            ::_exit(127);
    });
}

void ToolProcess::signalGroup(qint64 processIdentifier, int signalNumber)
{
    // A negative id addresses the whole group; an id of 0 would signal this program's own group,
    // so 0 and below send nothing.
    if (processIdentifier > 0)
        ::kill(-static_cast<pid_t>(processIdentifier), signalNumber);
}

QCoro::Task<ToolProcessOutcome> ToolProcess::run(QString program, QStringList arguments,
                                                 std::chrono::milliseconds timeLimit, std::stop_token stopToken)
{
    ToolProcessOutcome outcome;
    auto process = std::make_unique<QProcess>();
    prepare(*process);
    process->start(program, arguments, QIODevice::ReadOnly);
    if (!process->waitForStarted()) {
        outcome.ending = ToolProcessOutcome::Ending::failedToStart;
        outcome.errorText = process->errorString();
        co_return outcome;
    }
    const qint64 processIdentifier = process->processId();
    // The callback may run on whichever thread requests the stop; it only sends SIGTERM to the
    // group and leaves ending the wait to finished.
    std::optional<std::stop_callback<std::function<void()>>> stopCallback;
    if (stopToken.stop_possible())
        stopCallback.emplace(stopToken, std::function<void()>([processIdentifier] {
                                 signalGroup(processIdentifier, SIGTERM);
                             }));

    // A program no longer running emits no further finished signal, so waiting for one would last
    // the whole time limit.
    bool finished = process->state() == QProcess::NotRunning;
    if (!finished)
        finished = (co_await qCoro(process.get(), &QProcess::finished, timeLimit)).has_value();
    if (!finished) {
        // After the SIGKILL the program is awaited again for at most 5 seconds; the outcome is
        // timedOut however it then ends.
        signalGroup(processIdentifier, SIGKILL);
        if (process->state() != QProcess::NotRunning)
            co_await qCoro(process.get(), &QProcess::finished, std::chrono::milliseconds(5000));
        outcome.ending = ToolProcessOutcome::Ending::timedOut;
    } else if (process->exitStatus() == QProcess::CrashExit) {
        outcome.ending = ToolProcessOutcome::Ending::crashed;
    }
    // The callback is removed before the outcome is read, so a later stop request sends no signal.
    stopCallback.reset();
    outcome.exitCode = process->exitCode();
    outcome.standardOutput = process->readAllStandardOutput();
    outcome.standardError = process->readAllStandardError();
    co_return outcome;
}

} // namespace vellumark
