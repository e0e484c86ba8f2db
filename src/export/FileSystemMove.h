#pragma once

#include <QString>

#include <optional>

namespace vellumark {

// Moves a file or a folder with everything in it to a new path, on the same
// file system or onto another one.
//
// On one file system the move is a single rename. Across file systems the
// item is copied to a hidden temporary name in the destination's folder,
// renamed into place once the copy is whole, and only then is the source
// removed; a copy that fails is removed again and the source stays as it
// was. Files, folders and symbolic links (as links) are copied; anything
// else (a pipe, a socket, a device) makes the move fail.
class FileSystemMove
{
public:
    FileSystemMove() = delete;

    // Nothing on success, else why the move failed. The destination must not
    // exist and its folder must.
    static std::optional<QString> move(const QString& source, const QString& destination);
    // The prefix of the temporary names of unfinished copies.
    static constexpr const char* temporaryPrefix = ".vellumark-moving-";
};

} // namespace vellumark
