#pragma once

#include <QString>
#include <QUuid>

namespace vellumark {

// One file of the downloads folder as the Cache pane lists it.
struct CachedFile
{
    QUuid id;       // new at every scan; identifies the row within one listing
    QString path;   // the downloads folder with the file's name
    qint64 size = 0;
    bool isInUse = false; // protected: a lecture's media, or part of a running download
    QString removalError; // why the last removal failed; empty when none did

    QString fileName() const;
    // Its name ends with ".part", as written.
    bool isIncomplete() const;
};

} // namespace vellumark
