#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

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

    // Removes the lecture's three files and its screenshot folder.
    static void removeFiles(const QUuid& id);

    // The file name of a lecture's mirror file: "<ID><extension>".
    static QString fileName(const QUuid& id, const QString& fileExtension);
};

} // namespace vellumark
