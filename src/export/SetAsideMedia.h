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
// The earlier page stays reachable under a hidden second name while the
// media are aside; a page other than that one in the folder is the new
// export's, written after its media.
class SetAsideMedia
{
public:
    // Moves the folder's media aside. What an earlier cut-short export left
    // in the folder must have been set right first (recover()).
    explicit SetAsideMedia(const QString& folder);

    // The new page is in place: the earlier media go.
    void discard() const;
    // The export ended without its page: the earlier media come back.
    void restore() const;

    enum class Recovery { nothing, restored, discarded };
    // Sets right a folder whose media a cut-short export had set aside.
    static Recovery recover(const QString& folder);
    // The same for every export folder in the roots (at their top and one
    // library folder down). The folders set right.
    static QStringList recoverUnder(const QStringList& roots);

private:
    QString m_folder;
};

} // namespace vellumark
