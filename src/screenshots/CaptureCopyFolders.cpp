/*
 * Keeps TemporaryWorkFolder objects alive in one process-wide map keyed by copy path, guarded by a
 * single mutex, until remove takes them out. keep replaces any folder already held for the same
 * path, destroying the old one.
 */
#include "screenshots/CaptureCopyFolders.h"

#include <QFile>

#include <map>
#include <mutex>

namespace vellumark {

namespace {

struct HeldFolders
{
    std::mutex mutex;
    std::map<QString, std::unique_ptr<TemporaryWorkFolder>> byCopy;
};

HeldFolders& held()
{
    // The function-local static is created on first use, and C++ makes that creation thread-safe.
    static HeldFolders folders;
    return folders;
}

} // namespace

void CaptureCopyFolders::keep(const QString& copyPath, std::unique_ptr<TemporaryWorkFolder> folder)
{
    std::lock_guard lock(held().mutex);
    held().byCopy[copyPath] = std::move(folder);
}

void CaptureCopyFolders::remove(const QString& copyPath)
{
    // The folder is moved out under the lock but destroyed when the function returns. That is
    // outside the mutex and after the copy file is deleted.
    std::unique_ptr<TemporaryWorkFolder> folder;
    {
        std::lock_guard lock(held().mutex);
        if (const auto found = held().byCopy.find(copyPath); found != held().byCopy.end()) {
            folder = std::move(found->second);
            held().byCopy.erase(found);
        }
    }
    // The copy is deleted even when no folder was held for it.
    QFile::remove(copyPath);
}

} // namespace vellumark
