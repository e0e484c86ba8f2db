#pragma once

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStringList>

#include <utility>

namespace vellumark::test {

// Every entry under a folder, hidden ones too, each file with a digest of its
// bytes, sorted: two listings are equal when nothing in the folder changed.
inline QStringList folderTree(const QString& folder)
{
    QStringList entries;
    QDirIterator walk(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        QFile file(path);
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(12);
        entries.append(QDir(folder).relativeFilePath(path) + u' ' + QString::fromLatin1(digest));
    }
    entries.sort();
    return entries;
}

// Writes files (a path relative to the folder, its bytes) into a folder,
// making the folders they lie in; false when one cannot be written.
inline bool writeFiles(const QString& folder, const QList<std::pair<QString, QByteArray>>& files)
{
    for (const auto& [name, bytes] : files) {
        const QString path = QDir(folder).filePath(name);
        QFile file(path);
        if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
    }
    return true;
}

// Every file or folder under a folder, hidden ones too, whose name holds the
// text given in any case (a lecture's files are named after its identifier).
inline QStringList entriesNamedAfter(const QString& folder, const QString& text)
{
    QStringList found;
    QDirIterator walk(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        if (walk.fileName().contains(text, Qt::CaseInsensitive))
            found.append(path);
    }
    return found;
}

} // namespace vellumark::test
