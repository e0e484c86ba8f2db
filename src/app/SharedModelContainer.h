#pragma once

#include "library/LibraryStore.h"

#include <QString>

namespace vellumark {

// The one library database of the process, opened on first use. The synced
// cloud database is tried first; on this platform it is never available, so
// the fallback line is printed once and the local store is opened. GUI thread.
class SharedModelContainer
{
public:
    SharedModelContainer() = delete;

    static constexpr const char* cloudContainerIdentifier = "iCloud.io.tessolin.Vellumark";

    // The store, or nothing when the local store cannot be opened either (the
    // reason then goes to errorMessage and why to failure, the same on every
    // call).
    static LibraryStore* shared(QString* errorMessage = nullptr, LibraryStore::OpenFailure* failure = nullptr);
};

} // namespace vellumark
