#pragma once

#include <QList>
#include <QString>

namespace vellumark {

class Lecture;
class LibraryStore;

// Merges duplicates of the synchronised library: folders whose names match
// (lower-cased, trimmed of spaces and tabs) become the earliest one, and
// lectures standing for the same media (the same local file, or the same web
// address) are reduced to the one that carries the most work. What only a
// removed duplicate holds (annotations, consolidated notes, title image) is
// carried over to the kept lecture first, mirror files included. Only records
// are deleted: no file of a removed duplicate is touched. GUI thread only;
// never fails towards the caller: a failed save stays pending in the store,
// which reports it.
class DeduplicationService
{
public:
    DeduplicationService() = delete;

    static void deduplicate(LibraryStore& store);

    // The grouping key of a folder name.
    static QString folderKey(const QString& name);
    // Whether a should be kept rather than b.
    static bool comesBefore(const Lecture& a, const Lecture& b);
    // 0 for "pending" up to 7 for "complete".
    static int statusRank(const Lecture& lecture);
    // How many numbers screenshotTimestamps holds (0 when it does not decode).
    static int screenshotCount(const Lecture& lecture);
    // Carries over what only the duplicate holds into the kept lecture and
    // writes the carried title image and notes to the kept lecture's files.
    static void mergeInto(Lecture& kept, const Lecture& duplicate);
};

} // namespace vellumark
