#pragma once

#include "library/TemporaryWorkFolder.h"

#include <QString>

#include <memory>

namespace vellumark {

// The work folders of the capture runs' temporary H.264 copies, by the
// copy's path. A folder holds its lock from the end of the conversion until
// the run that reads the copy is done with it; one that a killed program
// left is removed at the next start with the other abandoned work folders.
// Any thread.
class CaptureCopyFolders
{
public:
    CaptureCopyFolders() = delete;

    // Holds the folder of a finished copy.
    static void keep(const QString& copyPath, std::unique_ptr<TemporaryWorkFolder> folder);
    // Removes the copy, and its folder when one is held for it.
    static void remove(const QString& copyPath);
};

} // namespace vellumark
