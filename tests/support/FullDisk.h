#pragma once

#include <QString>
#include <QTemporaryDir>

#include <sys/resource.h>

namespace vellumark::test {

// A folder whose disk fills up on demand, so that writes into it fail as on
// a full disk, with the system's own error. Where the process may mount
// (as root) the folder is a small file system of its own and fill() takes
// its last free byte: writes fail with "No space left on device". Elsewhere
// the process's file size limit stands in while filled: writes of more than
// 16 KiB to any file fail with "File too large". Either way a write of a
// 64 KiB file fails while filled and succeeds again after drain().
class FullDisk
{
public:
    FullDisk();
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    QString path() const { return m_folder.path(); }
    QString filePath(const QString& name) const { return m_folder.filePath(name); }
    void fill();
    void drain();
    // The system's text for the error writes meet while filled.
    QString expectedReason() const;
    // The fewest bytes a file must be given for its write to fail while
    // filled: one byte on a file system of its own, more under the limit.
    qint64 failingFileBytes() const;

private:
    QTemporaryDir m_folder;
    bool m_mounted = false;
    bool m_filled = false;
    rlimit m_previousLimit{};
};

} // namespace vellumark::test
