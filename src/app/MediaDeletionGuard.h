#pragma once

#include <QString>

namespace vellumark {

// Whether deleting a lecture may remove its media file: only a file that the
// application downloaded, that is one whose canonical path lies inside the
// canonical downloads folder. "downloads/../x", "downloads-old/x", links that
// lead out of the folder and the folder itself are refused; so is a path
// that does not exist (nothing to remove).
namespace MediaDeletionGuard {

bool isInsideDownloads(const QString& mediaPath, const QString& downloadsFolder);

} // namespace MediaDeletionGuard

} // namespace vellumark
