#pragma once

#include <QList>
#include <QString>

namespace vellumark {

class LectureFolder;

// The folder order after a new folder was made: the current folders followed
// by the new one, sorted stably by name in the interface language's
// case-insensitive order, and every folder's sortOrder set to its position.
namespace FolderOrdering {

QList<LectureFolder*> orderAfterCreating(const QList<LectureFolder*>& folders, LectureFolder* created);

// The name a folder draft gives: tabs and every Unicode space separator
// trimmed at both ends (line breaks stay).
QString trimmedFolderName(const QString& draft);

} // namespace FolderOrdering

} // namespace vellumark
