// Moving an export folder within one file system and across two (the home
// folder's and /dev/shm): the whole folder arrives or the source stays.

#include "export/FileSystemMove.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vellumark;

namespace {

// Writes bytes to a path, making its parent folders first. A failed assertion only ends this
// helper, so callers go on even if the write failed.
void writeFile(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// A lecture's export: a page, a picture in a sub-folder, an empty folder and a link.
void makeExport(const QString& folder)
{
    // The page is 13 bytes, the size expectWholeExport checks for.
    writeFile(folder + QStringLiteral("/index.html"), "<html></html>");
    // 3 << 20 is 3 MiB (3,145,728 bytes), so the move carries more than a trivially small file.
    writeFile(folder + QStringLiteral("/images/slide 1.jpg"), QByteArray(3 << 20, 's'));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/audio")));
    ASSERT_TRUE(QFile::link(QStringLiteral("images/slide 1.jpg"), folder + QStringLiteral("/cover.jpg")));
    // A mode other than the usual default lets expectWholeExport show that permissions survive the
    // move.
    ASSERT_EQ(::chmod(QFile::encodeName(folder + QStringLiteral("/index.html")).constData(), 0640), 0);
}

void expectWholeExport(const QString& folder)
{
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("/index.html")).size(), 13);
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("/images/slide 1.jpg")).size(), 3 << 20);
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/audio")).isDir());
    // symLinkTarget resolves the relative link against the link's own folder, so this passes only
    // if the link and the picture arrived together.
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("/cover.jpg")).symLinkTarget(), folder + QStringLiteral("/images/slide 1.jpg"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder + QStringLiteral("/index.html")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// Lists the folder's entries whose names start with the mover's temporary prefix, hidden ones
// included; an empty list means no partial copy was left.
QStringList temporaries(const QString& folder)
{
    return QDir(folder).entryList({QLatin1String(FileSystemMove::temporaryPrefix) + QLatin1Char('*')},
                                  QDir::AllEntries | QDir::Hidden | QDir::System);
}

// Returns 0 when stat fails, so two unreadable paths compare as the same device and count as one
// file system.
dev_t deviceOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_dev : 0;
}

} // namespace

TEST(FileSystemMove, MovesAWholeFolderWithinAndAcrossFileSystems)
{
    QTemporaryDir home;
    QTemporaryDir other(QStringLiteral("/dev/shm/vellumark-move-XXXXXX"));
    QList<QString> targets{home.filePath(QStringLiteral("target"))};
    // A second target is added only when /dev/shm is a separate device; otherwise the case fails
    // but still runs the same-file-system move.
    if (other.isValid() && deviceOf(other.path()) != deviceOf(home.path()))
        targets.append(other.path());
    else
        ADD_FAILURE() << "no second file system at /dev/shm";
    for (const QString& targetFolder : targets) {
        SCOPED_TRACE(targetFolder.toStdString());
        // The source is rebuilt on each pass because the previous pass moved it away.
        const QString source = home.filePath(QStringLiteral("exports/2024-03-05 Optics"));
        const QString destination = targetFolder + QStringLiteral("/2024-03-05 Optics");
        makeExport(source);
        ASSERT_TRUE(QDir().mkpath(targetFolder));
        // std::nullopt is success; any failure comes back as a message.
        EXPECT_EQ(FileSystemMove::move(source, destination), std::nullopt);
        EXPECT_FALSE(QFileInfo::exists(source));
        expectWholeExport(destination);
        EXPECT_TRUE(temporaries(targetFolder).isEmpty());
        // Removing the moved folder keeps what is left between passes small.
        ASSERT_TRUE(QDir(destination).removeRecursively());
    }
}

TEST(FileSystemMove, AFailedMoveLeavesTheSourceAndNoPartialCopy)
{
    QTemporaryDir home;
    QTemporaryDir other(QStringLiteral("/dev/shm/vellumark-move-XXXXXX"));
    if (!other.isValid() || deviceOf(other.path()) == deviceOf(home.path()))
        GTEST_SKIP() << "no second file system at /dev/shm";
    const QString source = home.filePath(QStringLiteral("exports/2024-03-05 Optics"));
    makeExport(source);

    // A pipe in the export cannot be copied: the half-made copy goes again.
    const QString pipe = source + QStringLiteral("/zz pipe");
    // A FIFO is used because a cross-device copy cannot reproduce it; its name puts it after the
    // other entries in name order.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString destination = other.filePath(QStringLiteral("2024-03-05 Optics"));
    const std::optional<QString> failure = FileSystemMove::move(source, destination);
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->contains(QStringLiteral("zz pipe"))) << failure->toStdString();
    EXPECT_FALSE(QFileInfo::exists(destination));
    EXPECT_TRUE(temporaries(other.path()).isEmpty());
    expectWholeExport(source);
    ASSERT_TRUE(QFile::remove(pipe));

    // An item of that name in the way: nothing moves, nothing is replaced.
    writeFile(destination + QStringLiteral("/theirs.txt"), "keep");
    EXPECT_TRUE(FileSystemMove::move(source, destination).has_value());
    expectWholeExport(source);
    EXPECT_EQ(QDir(destination).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("theirs.txt")});
    EXPECT_TRUE(temporaries(other.path()).isEmpty());
}
