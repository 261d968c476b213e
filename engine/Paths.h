#pragma once
// Where the game keeps the player's files, and a check that a folder really takes writes.

#include <filesystem>
#include <string>

namespace engine {

// $XDG_DATA_HOME/boundle when that is set to an absolute path, else $HOME/.local/share/boundle
// (the home folder comes from the password database when HOME is unset).
std::filesystem::path DefaultDataDir();

// Creates dir (and its parents) when missing and proves it writable by creating and removing a
// probe file; permission bits alone say nothing when running as root. On failure returns false
// and, when why is given, says what went wrong.
bool EnsureWritableDir(const std::filesystem::path& dir, std::string* why = nullptr);

}  // namespace engine
