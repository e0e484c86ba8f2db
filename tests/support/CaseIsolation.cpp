/*
 * Brackets every test case. Before a case starts it snapshots the environment variables, begins a
 * fresh case home and reports refusals left over from earlier. After the case it lets pending
 * events run and reports refusals. It then runs deferred deletions and closes parentless top-level
 * windows, but only under a QApplication. Finally it resets the shared instances, deletes again
 * and restores the snapshot before ending the case.
 */
#include "CaseIsolation.h"

#include "LoopbackTrap.h"
#include "TestEnvironment.h"
#include "platform/lifetime/SharedInstances.h"

#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <unistd.h>

namespace vellumark::test {

namespace {

std::map<std::string, std::string> currentEnvironment()
{
    std::map<std::string, std::string> variables;
    // environ is the process's variable table; entries without '=' or with an empty name are
    // skipped.
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text(*entry);
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos && equals > 0)
            variables.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return variables;
}

void restoreEnvironment(const std::map<std::string, std::string>& saved)
{
    // Variables the case added are unset first.
    for (const auto& [name, value] : currentEnvironment()) {
        if (!saved.contains(name))
            qunsetenv(name.c_str());
    }
    for (const auto& [name, value] : saved) {
        // The isSet check restores a saved empty value that the case unset, since qgetenv returns
        // an empty array for an unset variable too.
        if (qgetenv(name.c_str()) != QByteArray::fromStdString(value) || !qEnvironmentVariableIsSet(name.c_str()))
            qputenv(name.c_str(), QByteArray::fromStdString(value));
    }
}

void deleteDeferred()
{
    // A null receiver runs pending deleteLater calls for every object now, rather than at the next
    // turn of the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Windows a case left open (a shared settings window, a dialog never
// closed) would otherwise be found by the widget lookups of the next case.
void closeLeftWindows()
{
    // The windows are collected first and held through QPointer, because deleting one may destroy
    // another before the loop reaches it.
    QList<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->parentWidget())
            windows.append(window);
    }
    for (const QPointer<QWidget>& window : windows) {
        if (window)
            window->deleteLater();
    }
    deleteDeferred();
}

} // namespace

void CaseIsolation::OnTestStart(const ::testing::TestInfo&)
{
    m_environment = currentEnvironment();
    TestEnvironment::beginCase();
    LoopbackTrap::reportRefusedRequests(" before this case started");
}

void CaseIsolation::OnTestEnd(const ::testing::TestInfo&)
{
    // Lets queued work from the case run, including the trap's queued refusal reports, so those
    // failures fall to this case.
    QCoreApplication::processEvents();
    LoopbackTrap::reportRefusedRequests();
    deleteDeferred();
    // topLevelWidgets needs a QApplication; under a plain QCoreApplication there are no widgets to
    // close.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        closeLeftWindows();
    SharedInstances::resetAllForTesting();
    // Runs any deleteLater that the reset queued before the next case starts.
    deleteDeferred();
    restoreEnvironment(m_environment);
    TestEnvironment::endCase();
}

} // namespace vellumark::test
