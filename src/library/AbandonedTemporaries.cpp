/*
 * Removes the hidden temporaries that interrupted atomic writes left in a folder. remove lists the
 * folder's hidden entries and takes one in three cases: it matches the current temporary form of a
 * given name; it has that form for a name the rule accepts; or, with EarlierForm::removedToo, it
 * has the older ".<name>.<six characters>" form for such a name. A taken entry is then unlinked
 * only if lstat shows a regular file last modified before processStart. isTemporary reads the name
 * out of the entry through AtomicFileWriter and checks it both ways.
 */
#include "library/AbandonedTemporaries.h"

#include "library/AtomicFileWriter.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

namespace vellumark {

namespace {

// When this process began, near enough: before the first use of the files
// of this library. A temporary last written before it is left by an
// earlier process.
const timespec processStart = [] {
    // Runs once, while this file's statics are initialized, so the time is fixed before any call
    // to remove compares against it.
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}();

bool isBefore(const timespec& a, const timespec& b)
{
    // Compares seconds first and nanoseconds only on a tie: {10 s, 900 ns} is before {11 s, 0 ns}.
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The form of earlier versions: ".<name>.<six letters or digits>" of a name
// the rule accepts.
bool isEarlierTemporary(const QByteArray& entryName, const AbandonedTemporaries::NameRule& rule)
{
    constexpr qsizetype randomLength = 6;
    // At least nine bytes: the leading dot, a name of one byte or more, the dot, and six
    // characters; the byte seven from the end must be that dot.
    if (!rule || entryName.size() < 3 + randomLength || !entryName.startsWith('.') || entryName.at(entryName.size() - randomLength - 1) != '.')
        return false;
    const QByteArray random = entryName.right(randomLength);
    const bool letters = std::all_of(random.cbegin(), random.cend(), [](char character) {
        return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z') || (character >= '0' && character <= '9');
    });
    // For ".notes.json.AbC123" (18 bytes), mid(1, 18 - 6 - 2) gives the 10-byte "notes.json" for
    // the rule to judge.
    return letters && rule(entryName.mid(1, entryName.size() - randomLength - 2));
}

} // namespace

bool AbandonedTemporaries::isTemporary(const QByteArray& entryName, const NameRule& rule)
{
    const QByteArray name = AtomicFileWriter::nameInTemporary(entryName);
    // The rule is tested before it is called, because an empty std::function throws when called.
    // isTemporaryOf rebuilds the expected start from the extracted name, so it also checks that
    // the name was cut short at the right place and that the last six characters are letters or
    // digits.
    return !name.isEmpty() && rule && rule(name) && AtomicFileWriter::isTemporaryOf(entryName, name);
}

QStringList AbandonedTemporaries::remove(const QString& folder, const QStringList& names, const NameRule& rule, EarlierForm earlierForm)
{
    QList<QByteArray> encoded;
    for (const QString& name : names)
        encoded.append(QFile::encodeName(name));
    QStringList removed;
    const QDir directory(folder);
    for (const QString& entry : directory.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (!entry.startsWith(QLatin1Char('.')))
            continue;
        const QByteArray entryName = QFile::encodeName(entry);
        const bool named = std::any_of(encoded.cbegin(), encoded.cend(), [&entryName](const QByteArray& name) {
            return AtomicFileWriter::isTemporaryOf(entryName, name);
        });
        if (!named && !isTemporary(entryName, rule) && !(earlierForm == EarlierForm::removedToo && isEarlierTemporary(entryName, rule)))
            continue;
        const QByteArray path = QFile::encodeName(directory.filePath(entry));
        struct stat info {};
        // lstat rather than stat, so a link is judged as itself and fails S_ISREG. Files written
        // since this process began are left alone, because this process's own writes may still be
        // under way.
        if (::lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode) || !isBefore(info.st_mtim, processStart))
            continue;
        // A failed unlink is skipped silently, and that entry is not listed as removed.
        if (::unlink(path.constData()) == 0)
            removed.append(entry);
    }
    return removed;
}

} // namespace vellumark
