// The desktop providers of the game's outside services, installed by the app at start: the local
// social service over the SQLite leaderboard store, and the other local services as they come.
#pragma once

#include <filesystem>

namespace boundle {

// dataDir empty: nothing is kept on disk this run.
void InstallDesktopServices(const std::filesystem::path& dataDir);
void RemoveDesktopServices();

}  // namespace boundle
