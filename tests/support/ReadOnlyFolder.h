#pragma once

#include <QString>
#include <QTemporaryDir>

#include <functional>

namespace vellumark::test {

// A folder in which nothing can be made, root included. Where the process
// may mount (as root) it is a small file system of its own mounted
// read-only, as a stick with its write protection on: making a folder in it
// fails with "Read-only file system". Elsewhere the folder's permissions
// stand in: it fails with "Permission denied". Root that may not mount
// writes anywhere: isReadOnly() then says no.
class ReadOnlyFolder
{
public:
    ReadOnlyFolder();
    // The same, holding what fillFirst writes into it before it is made
    // read-only (remounted so, or, where it may not mount, every folder in
    // it closed to writes).
    explicit ReadOnlyFolder(const std::function<void(const QString& path)>& fillFirst);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool isReadOnly() const { return m_mounted || !m_privileged; }
    QString path() const { return m_folder.path(); }
    // The system's text for the error a folder made in it meets.
    QString expectedReason() const;

private:
    QTemporaryDir m_folder;
    bool m_mounted = false;
    bool m_privileged = false;
};

} // namespace vellumark::test
