#pragma once

#include <QString>

namespace vellumark::LibraryLocations {

// The application's identifier: the name of its folders and of its keychain service.
inline constexpr const char* applicationIdentifier = "io.tessolin.Vellumark";

// The application's local data folder (created on demand by its users).
QString applicationDataFolder();
// The local library database.
QString localDatabasePath();

} // namespace vellumark::LibraryLocations
