/*
 * Chooses the folder for the player's files and finds out whether a folder takes writes by writing
 * a byte into it. DefaultDataDir only works out a path; EnsureWritableDir creates the folder,
 * sweeps out old probe files, then makes and removes its own. The process id in a probe's name
 * links the last two steps: it keeps running processes apart and tells the sweep whose file it
 * found.
 */
#include "engine/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <pwd.h>
#include <unistd.h>

namespace engine {

namespace {

std::filesystem::path HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
  // Holds the strings that entry points to, so it must outlive the copy of pw_dir into the
  // returned path.
  std::string buffer(16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return found->pw_dir;
  }
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path(".") : cwd;
}

// A probe is removed right after it is made; one that is still there was left by a process that
// died in between. Removed unless that process still runs (and may be probing right now).
void RemoveStaleProbes(const std::filesystem::path& dir) {
  // A listing error just ends the sweep; it does not fail the check.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    constexpr std::string_view kPrefix = ".write-probe-";
    if (name.size() <= kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    const std::string digits = name.substr(kPrefix.size());
    // Nine digits at most, so 999999999 still fits a 32-bit pid_t and stol cannot overflow.
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    // Signal 0 only tests for existence. An error other than ESRCH, such as EPERM for another
    // user's process, keeps the file.
    if (pid != getpid() && (::kill(pid, 0) == 0 || errno != ESRCH)) continue;
    ::unlink(it->path().c_str());
  }
}

}  // namespace

std::filesystem::path DefaultDataDir() {
  // A relative XDG_DATA_HOME is invalid by the XDG rules and is ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg) / "boundle";
  }
  return HomeDir() / ".local" / "share" / "boundle";
}

bool EnsureWritableDir(const std::filesystem::path& dir, std::string* why) {
  auto fail = [&](const std::string& reason) {
    if (why != nullptr) *why = reason;
    return false;
  };
  if (dir.empty()) return fail("no folder given");
  std::error_code ec;
  if (std::filesystem::exists(dir, ec) && !std::filesystem::is_directory(dir, ec)) return fail("it is not a folder");
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("cannot create it: " + ec.message());
  if (!std::filesystem::is_directory(dir, ec)) return fail("it is not a folder");

  RemoveStaleProbes(dir);
  const std::filesystem::path probe = dir / (".write-probe-" + std::to_string(getpid()));
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::string("cannot create files in it: ") + std::strerror(errno));
  // Creating an empty file can succeed on a full disk, so a byte is written too.
  const bool wrote = ::write(fd, "x", 1) == 1;
  // Saved now because close and unlink may overwrite errno.
  const int writeErrno = errno;
  ::close(fd);
  ::unlink(probe.c_str());
  if (!wrote) return fail(std::string("cannot write files in it: ") + std::strerror(writeErrno));
  return true;
}

}  // namespace engine
