#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace vellumark {

// The audio and images an export folder held before a lecture's first
// export into it: moved aside under hidden names while the export runs, so
// that it writes its own; removed once the new page is in place, put back
// when it is not. What a kill or a quit leaves of this is set right by
// recover(), at the next start and before the folder's next export: the
// folder then holds the earlier export whole or the new one whole.
//
// Before anything is moved, a small journal written whole records which
// page is the earlier one (a hash of its bytes); a page other than that one
// in the folder is the new export's, written after its media. No link and
// no file time is needed, so this holds on FAT, exFAT and network shares.
// Whoever sets a folder right holds its ExportFolderLock.
class SetAsideMedia
{
public:
    // Moves the folder's media aside. What an earlier cut-short export left
    // in the folder must have been set right first (recover()). Throws
    // ExportError, with nothing moved, when the journal cannot be written.
    explicit SetAsideMedia(const QString& folder);

    // The export ended, whichever way: the earlier media go when the page in
    // the folder is no longer the earlier one, else they come back.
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
