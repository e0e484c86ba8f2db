#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace vellumark {

// Replaces a file whole or not at all. The bytes go to a new hidden file of
// the same folder, reach the disk, and only then take the file's name, so a
// reader sees the earlier file or the new one, never a part. When any step
// fails (a full disk, a folder that cannot be written) the earlier file stays
// as it was, nothing of the new bytes is left behind, and the system's reason
// comes back. The new file's name has room beside any name that fits in a
// folder (a long name stands in it cut short). A link at the path is replaced, never written through; an
// earlier file's permissions carry over to its replacement.
class AtomicFileWriter
{
public:
    AtomicFileWriter() = delete;

    // The temporary of a file named fileName is named with this, followed by
    // six letters or digits: the name with a dot before it and
    // ".vellumark-tmp-" after it, the name cut short (at the start of a
    // character) when the whole would not fit in a folder entry. The mark
    // keeps a user's own hidden files (".index.html.backup") from ever being
    // taken for one. Names are the encoded bytes of the entry.
    static QByteArray temporaryNameStart(const QByteArray& fileName);
    // The name, cut short or whole, that an entry of a temporary's form
    // stands for; empty for any other entry.
    static QByteArray nameInTemporary(const QByteArray& entryName);
    // Whether a folder entry is a temporary of a write of fileName, one that
    // a process killed before its end may have left.
    static bool isTemporaryOf(const QByteArray& entryName, const QByteArray& fileName);

    // Nothing when the file was written, else the system's reason.
    static std::optional<QString> write(const QString& path, QByteArrayView bytes);

    // The last steps of such a write, for a caller that opened the new file
    // itself: writes all bytes to it, makes them reach the disk, closes it and
    // gives it the target's name. On any failure the new file is removed.
    // 0 when done, else the system's error number.
    static int finishWrite(int descriptor, const QByteArray& temporaryPath, const QByteArray& targetPath,
                           QByteArrayView bytes);
};

} // namespace vellumark
