#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace vellumark {

// The audio and pictures an export folder held before a lecture's first
// export into it: moved into a hidden folder of the application's own while
// the export runs, so that it writes its own; removed once the new page is in
// place, put back when it is not. Only what an export writes is moved:
// "audio.m4a" and the pictures of the export's naming in "images". A user's
// own files there (another picture, a hidden file, any name of the earlier
// versions' set-aside form) stay where they are, whatever happens.
//
// Before anything is moved, a small journal written whole records which page
// is the earlier one (a hash of its bytes) and what is moved; a page other
// than that one in the folder is the new export's, written after its media.
// No link and no file time is needed, so this holds on FAT, exFAT and network
// shares. What a kill or a quit leaves of this is set right by recover(), at
// the next start and before the folder's next export: the folder then holds
// the earlier export whole or the new one whole. Whoever sets a folder right
// holds its ExportFolderLock.
class SetAsideMedia
{
public:
    // Moves the folder's media aside. What an earlier cut-short export left
    // in the folder must have been set right first (recover()). Throws
    // ExportError, with the folder as it was, when the journal cannot be
    // written or a file cannot be moved.
    explicit SetAsideMedia(const QString& folder);

    // The export ended, whichever way: the earlier media go when the page in
    // the folder is no longer the earlier one, else they come back and the
    // media the export wrote go.
    void finish() const;

    enum class Recovery { nothing, restored, discarded };
    // Sets right a folder whose media a cut-short export had set aside. The
    // caller holds the folder's lock.
    static Recovery recover(const QString& folder);
    // The same for every export folder in the roots (at their top and one
    // library folder down) whose lock it can take: a folder a live process
    // is writing is left alone. The folders set right.
    static QStringList recoverUnder(const QStringList& roots);

private:
    QString m_folder;
};

} // namespace vellumark
