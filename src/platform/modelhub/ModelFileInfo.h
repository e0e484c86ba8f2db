#pragma once

#include <QString>
#include <QtGlobal>

namespace vellumark {

// One file of a hub repository as the model information lists it.
struct ModelFileInfo
{
    QString fileName;  // path inside the repository ("rfilename")
    qint64 sizeBytes = -1;  // -1 when not given
    QString sha256;  // lower-case hex of the content, empty unless the hub gives it (large files)
};

} // namespace vellumark
