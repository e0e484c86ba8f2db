#pragma once

#include <QString>

namespace vellumark {

// An advisory lock on an export folder (the folder itself, so that nothing
// is added to it), held by the process that writes the folder for as long
// as it writes it. Another process's start-up leaves a folder it cannot
// lock alone: nothing in it is put back or removed while a live process
// writes it. The system drops the lock with the process, be it killed.
class ExportFolderLock
{
public:
    enum class Outcome {
        // This process holds the lock.
        held,
        // Another process (or another export of this one) holds it.
        busy,
        // The folder is not there, or not as it was when it was opened.
        absent,
        // The file system takes no such locks (some network shares).
        unsupported,
        // The folder is there but cannot be opened (its permissions, or an
        // entry that is no folder under its name): reason() says why.
        refused,
    };

    // Takes the lock without waiting.
    static ExportFolderLock tryTake(const QString& folder);

    ExportFolderLock(ExportFolderLock&& other) noexcept;
    ExportFolderLock& operator=(ExportFolderLock&& other) noexcept;
    ExportFolderLock(const ExportFolderLock&) = delete;
    ExportFolderLock& operator=(const ExportFolderLock&) = delete;
    ~ExportFolderLock();

    Outcome outcome() const { return m_outcome; }
    // The system's reason for a refused lock.
    QString reason() const { return m_reason; }

private:
    ExportFolderLock(int descriptor, Outcome outcome, QString reason = {});

    int m_descriptor = -1;
    Outcome m_outcome = Outcome::absent;
    QString m_reason;
};

} // namespace vellumark
