/*
 * Builds a fake command-line program. The setters only store values and return the object so that
 * calls can be chained. write() turns the stored values into a /bin/sh script, with the output
 * kept in sibling .stdout and .stderr files, so it must be called again after any change. Each run
 * of the script appends its arguments to a sibling .calls file, and calls() parses that file back.
 */
#include "FakeExecutable.h"

#include <QDir>
#include <QFile>

namespace vellumark::test {

FakeExecutable::FakeExecutable(const QString& folder, const QString& name)
    : m_folder(folder)
    , m_path(QDir(folder).filePath(name))
{
    // The folder is created up front so that write() can put its files there.
    QDir().mkpath(folder);
}

FakeExecutable& FakeExecutable::standardOutput(const QByteArray& bytes)
{
    m_standardOutput = bytes;
    return *this;
}

FakeExecutable& FakeExecutable::standardError(const QByteArray& bytes)
{
    m_standardError = bytes;
    return *this;
}

FakeExecutable& FakeExecutable::exitCode(int code)
{
    m_exitCode = code;
    return *this;
}

FakeExecutable& FakeExecutable::sleepSeconds(double seconds)
{
    m_sleepSeconds = seconds;
    return *this;
}

FakeExecutable& FakeExecutable::script(const QByteArray& shellLines)
{
    m_script = shellLines;
    return *this;
}

FakeExecutable& FakeExecutable::write()
{
    auto writeFile = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
    };
    writeFile(m_path + QStringLiteral(".stdout"), m_standardOutput);
    writeFile(m_path + QStringLiteral(".stderr"), m_standardError);
    // Shell single quoting: each ' becomes '\'' inside the quotes, so a'b becomes 'a'\''b'.
    const QByteArray quoted = "'" + QFile::encodeName(m_path).replace("'", "'\\''") + "'";
    QByteArray program = "#!/bin/sh\n";
    // Each call appends its arguments as "A<argument>\0" records, then an empty
    // record. The call is put together in a file of its own and appended with
    // one write, so calls running side by side never interleave.
    program += "call_record=$(mktemp) || exit 97\n";
    program += "for argument in \"$@\"; do printf 'A%s\\0' \"$argument\" >> \"$call_record\"; done\n";
    program += "printf '\\0' >> \"$call_record\"\n";
    // chopped(1) drops the closing quote so the suffix lands inside it: '/dir/tool' gives
    // '/dir/tool.calls'.
    program += "cat \"$call_record\" >> " + quoted.chopped(1) + ".calls'\n";
    program += "rm -f \"$call_record\"\n";
    // The extra lines run after the call is recorded and before the sleep and the output; an exit
    // in them skips the rest.
    program += m_script + "\n";
    // A zero or negative time adds no sleep; 0.25 is written as "sleep 0.250".
    if (m_sleepSeconds > 0)
        program += "sleep " + QByteArray::number(m_sleepSeconds, 'f', 3) + "\n";
    program += "cat " + quoted.chopped(1) + ".stdout'\n";
    program += "cat " + quoted.chopped(1) + ".stderr' >&2\n";
    program += "exit " + QByteArray::number(m_exitCode) + "\n";
    writeFile(m_path, program);
    // Mode 0755, so any user can run the program.
    QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                      | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                      | QFileDevice::ExeOther);
    return *this;
}

QList<QStringList> FakeExecutable::calls() const
{
    QFile file(m_path + QStringLiteral(".calls"));
    QList<QStringList> result;
    // With no .calls file the program has not run yet, so the list is empty.
    if (!file.open(QIODevice::ReadOnly))
        return result;
    QStringList current;
    const QByteArray bytes = file.readAll();
    qsizetype start = 0;
    for (qsizetype index = 0; index < bytes.size(); ++index) {
        if (bytes[index] != '\0')
            continue;
        // A NUL right after the previous one is the empty record that ends a call. For example
        // "Ax\0\0" gives the argument "x" at the first NUL, then the call ["x"] at the second; a
        // call with no arguments writes only "\0", giving an empty list.
        if (index == start) {
            result.append(current);
            current.clear();
        } else {
            current.append(QString::fromUtf8(bytes.mid(start + 1, index - start - 1))); // drop the "A" marker
        }
        start = index + 1;
    }
    return result;
}

QStringList FakeExecutable::lastArguments() const
{
    const auto all = calls();
    return all.isEmpty() ? QStringList() : all.last();
}

} // namespace vellumark::test
