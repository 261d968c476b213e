#pragma once
// Reading a file that came from outside (the player's preferences, the game's data files, an
// input script) without trusting it: a named pipe or a device in its place must not hang or
// flood the game, and a huge file must not eat the memory. Also the helper that keeps a message
// about such a file to one readable line.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace engine {

enum class FileRead {
  Ok,
  Missing,     // nothing of that name (or a parent is not a folder)
  NotAFile,    // a folder, pipe, device or socket
  TooLarge,    // more than the limit
  Unreadable,  // permissions or an I/O error
};

// Reads the whole of `path` when it is a regular file of at most maxBytes. Opens without blocking
// (a pipe with no writer answers at once) and checks the kind of file before reading a byte.
// On anything but Ok, `why` says what was found ("it is a folder", "it is larger than 16 MB",
// "cannot open it: Permission denied").
FileRead ReadRegularFile(const std::filesystem::path& path, std::size_t maxBytes, std::string* text,
                         std::string* why);

// `text` cut to at most maxChars characters (a cut one ends with "...", and says how long it was),
// with line breaks and other control characters shown as spaces: safe to put inside a log line.
std::string ClipText(std::string_view text, std::size_t maxChars = 120);

// The game's own files in the data directory: replacing one so that a crash never leaves half of
// it behind, and keeping a damaged one aside for inspection.
namespace Files {
// Writes text to path.tmp, flushes it to the disk and renames it over path (then makes the rename
// durable). False with *why set when nothing was replaced.
bool WriteAtomically(const std::filesystem::path& path, const std::string& text, std::string* why);
// Moves file to "<file>.damaged-<date>-<time>" (a new name, never replacing an older copy).
// True with *aside set to where it went.
bool SetAside(const std::filesystem::path& file, std::filesystem::path* aside, std::string* why);
}  // namespace Files

}  // namespace engine
