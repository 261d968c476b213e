/*
 * Reads outside files up to a size limit, replaces the game's own files whole and moves damaged
 * ones to a new name, all on POSIX calls. Each function reports a failure through its return value
 * and puts the reason in words into why. Reading opens first and then judges the open descriptor;
 * writing goes through a temporary file, a flush and a rename, in that order. Nothing is kept
 * between calls but the per-thread name buffers of the writer.
 */
#include "engine/Files.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace engine {

namespace {

// Expects a mode already found not to be a regular file; the last line catches whatever kind has
// no test of its own.
std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder, not a file";
  if (S_ISFIFO(mode)) return "it is a named pipe, not a file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a file";
  if (S_ISSOCK(mode)) return "it is a socket, not a file";
  return "it is not a regular file";
}

// Picks a larger unit only when it divides evenly, so a limit is never rounded: 16777216 gives "16
// MB", 1572864 gives "1536 kB", 1536 stays "1536 bytes".
std::string SizeText(std::size_t bytes) {
  if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0)
    return std::to_string(bytes >> 20) + " MB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " kB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

FileRead ReadRegularFile(const std::filesystem::path& path, std::size_t maxBytes, std::string* text,
                         std::string* why) {
  // Emptied first, so the early returns below leave no text from an earlier call.
  text->clear();
  // O_NOCTTY keeps a terminal found under this name from becoming the process's controlling
  // terminal; O_CLOEXEC keeps the descriptor out of programs started later.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, since later library calls may change errno.
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
      *why = "there is no such file";
      return FileRead::Missing;
    }
    *why = std::string("cannot open it: ") + std::strerror(err);
    return FileRead::Unreadable;
  }
  // The open descriptor is examined, not the path, so the file judged is the one read even if the
  // name is replaced meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *why = std::string("cannot look at it: ") + std::strerror(errno);
    ::close(fd);
    return FileRead::Unreadable;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = KindOf(st.st_mode);
    ::close(fd);
    return FileRead::NotAFile;
  }
  const std::string tooLarge = "it is larger than " + SizeText(maxBytes);
  // Refuses by the reported size before anything is read or reserved; a file of exactly maxBytes
  // passes. The sign test comes first because a negative size would turn huge in the unsigned
  // cast.
  if (st.st_size > 0 && static_cast<unsigned long long>(st.st_size) > maxBytes) {
    *why = tooLarge;
    ::close(fd);
    return FileRead::TooLarge;
  }
  text->reserve(static_cast<std::size_t>(st.st_size));
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // The end is where read() returns 0, not where the reported size says, so a file that reports
    // size 0 and still has content, as many under Linux's /proc do, is read too.
    if (n == 0) break;
    if (n < 0) {
      // A signal arrived before any data was read; nothing is lost by asking again.
      if (errno == EINTR) continue;
      *why = std::string("cannot read it: ") + std::strerror(errno);
      ::close(fd);
      // A partly read text is not handed out: the caller gets all of it or an empty string.
      text->clear();
      return FileRead::Unreadable;
    }
    // A file that grows while it is read is held to the same limit.
    if (text->size() + static_cast<std::size_t>(n) > maxBytes) {
      *why = tooLarge;
      ::close(fd);
      text->clear();
      return FileRead::TooLarge;
    }
    text->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return FileRead::Ok;
}

// Lengths are counted in bytes. With maxChars 120, a text of 300 bytes keeps its first 117 and
// ends in "... (300 bytes in all)"; one of exactly 120 bytes is not cut.
std::string ClipText(std::string_view text, std::size_t maxChars) {
  std::string out;
  const bool cut = text.size() > maxChars;
  // Room for the three dots comes off the limit; a limit of 3 or less keeps no text, which also
  // avoids an unsigned underflow.
  std::size_t keep = cut ? (maxChars > 3 ? maxChars - 3 : 0) : text.size();
  // Never cut a UTF-8 sequence in two.
  while (cut && keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  out.reserve(keep + 40);
  for (std::size_t i = 0; i < keep; ++i) {
    // Unsigned, because as a negative char the bytes of a UTF-8 sequence would pass the < 0x20
    // test and turn into spaces.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
  }
  if (cut) out += "... (" + std::to_string(text.size()) + " bytes in all)";
  return out;
}

}  // namespace engine

namespace engine::Files {

namespace {
std::string ErrnoText(const std::string& what, int err) { return what + ": " + std::strerror(err); }

std::string TimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &local);
  return buffer;
}
}  // namespace

bool WriteAtomically(const std::filesystem::path& path, const std::string& text, std::string* why) {
  // The names are built in storage kept per thread: a save in play takes no memory.
  thread_local std::string tmpName, dirName;
  // The temporary file sits beside the target, so the rename stays within one folder. Its name is
  // fixed: two writers of the same path at once would share it.
  tmpName.assign(path.native());
  tmpName += ".tmp";
  const std::string& tmp = tmpName;
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = ErrnoText("cannot create '" + tmp + "'", errno);
    return false;
  }
  const char* p = text.data();
  std::size_t left = text.size();
  // write() may take only part of the data, so the loop moves on by what was accepted. A result of
  // 0 counts as failure, or the loop could spin forever.
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = ErrnoText("cannot write '" + tmp + "'", errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    *why = ErrnoText("cannot flush '" + tmp + "' to the disk", errno);
    ::unlink(tmp.c_str());
    return false;
  }
  // Comes after the flush, so that a crash cannot leave the final name on data that never reached
  // the disk. Readers of path see the old file or the new one, never a mixture.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    *why = ErrnoText("cannot rename '" + tmp + "' to '" + path.string() + "'", errno);
    ::unlink(tmp.c_str());
    return false;
  }
  const std::string& name = path.native();
  const std::size_t slash = name.find_last_of('/');
  // The folder to flush: "a.txt" gives ".", "saves/a.txt" gives "saves", and "/a.txt" gives "/"
  // rather than an empty name.
  if (slash == std::string::npos) dirName.assign(".");
  else dirName.assign(name, 0, slash == 0 ? 1 : slash);
  const std::string& dir = dirName;
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failing here does not change the result, since the new file is already in place.
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

bool SetAside(const std::filesystem::path& file, std::filesystem::path* aside, std::string* why) {
  const std::string base = file.string() + ".damaged-" + TimeStamp();
  for (int n = 1; n < 1000; ++n) {
    // The first try has no number, later ones end in -2 up to -999, for copies made within the
    // same second.
    const std::filesystem::path candidate = n == 1 ? base : base + "-" + std::to_string(n);
    // link() refuses an existing name, so an older damaged copy is never replaced.
    if (::link(file.c_str(), candidate.c_str()) == 0) {
      *aside = candidate;
      // If this fails, the file is left under both names, and false is returned although aside is
      // set.
      if (::unlink(file.c_str()) != 0) {
        *why = ErrnoText("cannot remove it after copying", errno);
        return false;
      }
      return true;
    }
    if (errno == EEXIST) continue;
    // link() failed for another reason, such as a file system without hard links. rename() would
    // silently replace an existing name, so that is checked first.
    std::error_code ec;
    if (std::filesystem::exists(candidate, ec)) continue;
    if (::rename(file.c_str(), candidate.c_str()) == 0) {
      *aside = candidate;
      return true;
    }
    *why = ErrnoText("cannot rename it", errno);
    return false;
  }
  *why = "too many damaged copies already";
  return false;
}

}  // namespace engine::Files
