#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace vellumark::test {

// Writes a stand-in for an external program: it records its arguments,
// prints scripted output on stdout and stderr, may sleep, and exits with the
// scripted code. Used to force the failures of tools such as yt-dlp or ffmpeg.
class FakeExecutable
{
public:
    // The program is written as folder/name.
    FakeExecutable(const QString& folder, const QString& name);

    FakeExecutable& standardOutput(const QByteArray& bytes);
    FakeExecutable& standardError(const QByteArray& bytes);
    FakeExecutable& exitCode(int code);
    FakeExecutable& sleepSeconds(double seconds);
    // Extra shell lines run before the output is printed ("$@" holds the arguments).
    FakeExecutable& script(const QByteArray& shellLines);
    // Writes the program (mode 0755); call again after changing the script.
    FakeExecutable& write();

    QString path() const { return m_path; }
    // The arguments of every call so far, oldest first.
    QList<QStringList> calls() const;
    QStringList lastArguments() const;

private:
    QString m_folder;
    QString m_path;
    QByteArray m_standardOutput;
    QByteArray m_standardError;
    QByteArray m_script;
    int m_exitCode = 0;
    double m_sleepSeconds = 0;
};

} // namespace vellumark::test
