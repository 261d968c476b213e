// The desktop providers of the game's outside services, installed by the app at start: the local
// social service over the SQLite leaderboard store, and the other local services as they come.
#pragma once

#include <filesystem>
#include <string>

namespace boundle {

// dataDir empty: nothing is kept on disk this run.
void InstallDesktopServices(const std::filesystem::path& dataDir);
void RemoveDesktopServices();
// The player's own choice of score server (the command line's --score-server), taking the place
// of the settings' one; empty: the settings decide.
void UseScoreServer(const std::string& address);

}  // namespace boundle
