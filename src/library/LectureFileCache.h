#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QUuid>

#include <optional>

namespace vellumark {

// The per-lecture mirror files in the storage folders: transcripts/<ID>.json,
// keyframes/<ID>.jpg, consolidated/<ID>.md and the folder screenshots/<ID>,
// named by the lecture identifier in upper case. The lecture record stays the
// primary copy, so every failure here is ignored. Only the current base of
// AppPaths is touched.
class LectureFileCache
{
public:
    LectureFileCache() = delete;

    using FolderAccessor = QString (*)();

    static void writeTranscript(const QByteArray& data, const QUuid& id);
    static void writeKeyframe(const QByteArray& data, const QUuid& id);
    static void writeConsolidated(const QByteArray& data, const QUuid& id);
    // Creates the folder and replaces <folder>/<ID><extension> atomically.
    static void write(const QByteArray& data, const QUuid& id, FolderAccessor folder, const QString& fileExtension);

    // The same writes on a thread of the cache's own, for the GUI thread,
    // which must not wait for the disk (a replacement is synced to it). The
    // folder is chosen at the call. The writes land one after another in
    // the order they were asked for, and every write or removal above first
    // waits for those still queued, so the files always end as the calls
    // were made. The future finishes once the file is written or the write
    // has failed.
    static QFuture<void> writeTranscriptInBackground(const QByteArray& data, const QUuid& id);
    static QFuture<void> writeKeyframeInBackground(const QByteArray& data, const QUuid& id);
    static QFuture<void> writeConsolidatedInBackground(const QByteArray& data, const QUuid& id);

    // Removes the lecture's three files and its screenshot folder, and the
    // player's rewraps of its video in the application's cache.
    static void removeFiles(const QUuid& id);

    // The file name of a lecture's mirror file: "<ID><extension>".
    static QString fileName(const QUuid& id, const QString& fileExtension);
    // The path of a lecture's mirror file in the folder.
    static QString filePath(const QString& folder, const QUuid& id, const QString& fileExtension);

    // Reads a mirror file as the library reads its data files: only a
    // regular file within the store's size limit, never through a link and
    // never waiting (a pipe or a device reads as absent, logged once). A
    // missing file reads as absent without a word. Any thread.
    static std::optional<QByteArray> read(const QString& path);
    // Whether read() would give the file's bytes, without reading them.
    static bool canRead(const QString& path);
};

} // namespace vellumark
