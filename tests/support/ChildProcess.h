#pragma once

#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <utility>

namespace vellumark::test {

// How a run of this test program for one case ended.
struct ChildEnd
{
    QProcess::ExitStatus status;
    int exitCode;
    QByteArray output;
};

// Runs this test program again for the one case named, with the variables
// given, in the home of the case that runs now, so that it finds the files
// that case made. A child still running after the time given is killed.
inline ChildEnd runCaseInChild(const QString& caseName, const QList<std::pair<const char*, QString>>& variables,
                               int timeoutMilliseconds = 120000)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(TestEnvironment::caseHomeVariable), TestEnvironment::homePath());
    for (const auto& [name, value] : variables)
        environment.insert(QString::fromLatin1(name), value);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + caseName});
    if (!child.waitForFinished(timeoutMilliseconds))
        child.kill();
    child.waitForFinished();
    return {child.exitStatus(), child.exitCode(), child.readAll()};
}

} // namespace vellumark::test
