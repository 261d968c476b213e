#include "engine/Prefs.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "engine/Log.h"
#include "engine/Paths.h"

namespace engine {

namespace {

// Floats are held as 32-bit numbers in the document, so the file shows the shortest text that
// reads back as the same float ("0.1", not "0.100000001490116").
using PrefsJson = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t, std::uint64_t, float>;

constexpr const char* kIntSection = "int";
constexpr const char* kFloatSection = "float";
constexpr const char* kStringSection = "string";
// JSON has no NaN or infinities; they are written as these strings in the float section.
constexpr const char* kNaN = "NaN";
constexpr const char* kInf = "Infinity";
constexpr const char* kNegInf = "-Infinity";

std::filesystem::path WithSuffix(const std::filesystem::path& p, const std::string& suffix) {
  return std::filesystem::path(p.string() + suffix);
}

std::string ErrnoText(const std::string& what, int err) { return what + ": " + std::strerror(err); }

enum class ReadStatus { Ok, Missing, Damaged };

// Reads the whole file; Missing only when it does not exist.
ReadStatus ReadWholeFile(const std::filesystem::path& path, std::string* text, std::string* why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return ReadStatus::Missing;
    *why = ErrnoText("cannot open it", errno);
    return ReadStatus::Damaged;
  }
  text->clear();
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      *why = ErrnoText("cannot read it", errno);
      ::close(fd);
      return ReadStatus::Damaged;
    }
    text->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ReadStatus::Ok;
}

std::string Quoted(const std::string& key) { return PrefsJson(key).dump(); }

// Turns the document text into values. Strict: the first problem makes it fail with a reason.
// With salvage set, it goes on past bad entries and keeps every entry that is sound.
bool ParseDocument(const std::string& text, PrefsStore::Map* out, std::string* why, bool salvage = false) {
  out->clear();
  bool ok = true;
  auto problem = [&](const std::string& reason) {
    if (ok) *why = reason;
    ok = false;
    return salvage;  // keep going only when salvaging
  };

  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    *why = text.empty() ? "the file is empty" : "the file holds only white space";
    return false;
  }
  PrefsJson doc;
  try {
    doc = PrefsJson::parse(text);
  } catch (const std::exception& e) {
    std::string message = e.what();
    if (auto pos = message.find("] "); message.rfind("[json.exception", 0) == 0 && pos != std::string::npos) {
      message = message.substr(pos + 2);
    }
    *why = "not valid JSON: " + message;
    return false;
  }
  if (!doc.is_object()) {
    *why = "the top level is not an object";
    return false;
  }
  for (const auto& [name, section] : doc.items()) {
    if (name != kIntSection && name != kFloatSection && name != kStringSection) {
      if (!problem("unknown section " + Quoted(name))) return false;
      continue;
    }
    if (!section.is_object()) {
      if (!problem("section " + Quoted(name) + " is not an object")) return false;
      continue;
    }
    for (const auto& [key, value] : section.items()) {
      PrefsStore::Value parsed;
      if (name == kIntSection) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT32_MAX)) {
          parsed = static_cast<int32_t>(value.get<std::uint64_t>());
        } else if (value.is_number_integer() && !value.is_number_unsigned() &&
                   value.get<std::int64_t>() >= INT32_MIN && value.get<std::int64_t>() <= INT32_MAX) {
          parsed = static_cast<int32_t>(value.get<std::int64_t>());
        } else {
          if (!problem("int value of " + Quoted(key) + " is not a 32-bit integer: " + value.dump())) return false;
          continue;
        }
      } else if (name == kFloatSection) {
        if (value.is_number_float()) {
          parsed = value.get<float>();
        } else if (value.is_number_unsigned()) {
          parsed = static_cast<float>(value.get<std::uint64_t>());
        } else if (value.is_number_integer()) {
          parsed = static_cast<float>(value.get<std::int64_t>());
        } else if (value == kNaN) {
          parsed = std::numeric_limits<float>::quiet_NaN();
        } else if (value == kInf) {
          parsed = std::numeric_limits<float>::infinity();
        } else if (value == kNegInf) {
          parsed = -std::numeric_limits<float>::infinity();
        } else {
          if (!problem("float value of " + Quoted(key) + " is not a number: " + value.dump())) return false;
          continue;
        }
      } else {
        if (!value.is_string()) {
          if (!problem("string value of " + Quoted(key) + " is not a string: " + value.dump())) return false;
          continue;
        }
        parsed = value.get<std::string>();
      }
      if (out->count(key) != 0) {
        if (!problem("key " + Quoted(key) + " is stored under more than one type")) return false;
        continue;
      }
      out->emplace(key, std::move(parsed));
    }
  }
  return ok;
}

ReadStatus ReadPrefsFile(const std::filesystem::path& path, PrefsStore::Map* out, std::string* why,
                         std::string* text) {
  const ReadStatus status = ReadWholeFile(path, text, why);
  if (status != ReadStatus::Ok) return status;
  return ParseDocument(*text, out, why) ? ReadStatus::Ok : ReadStatus::Damaged;
}

std::string TimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &local);
  return buffer;
}

// Moves a damaged file to a name of its own beside it, never replacing an earlier one.
bool SetAside(const std::filesystem::path& file, std::filesystem::path* aside, std::string* why) {
  const std::string base = file.string() + ".damaged-" + TimeStamp();
  for (int n = 1; n < 1000; ++n) {
    const std::filesystem::path candidate = n == 1 ? base : base + "-" + std::to_string(n);
    // link() refuses an existing name, so an older damaged copy can never be replaced.
    if (::link(file.c_str(), candidate.c_str()) == 0) {
      if (::unlink(file.c_str()) != 0) {
        *why = ErrnoText("cannot remove it after copying", errno);
        *aside = candidate;
        return false;
      }
      *aside = candidate;
      return true;
    }
    if (errno == EEXIST) continue;
    // No hard links here (some file systems): fall back to rename after checking the name is free.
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

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes path so that it reaches the disk before the function returns.
bool WriteDurably(const std::filesystem::path& path, const std::string& text, std::string* why) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = ErrnoText("cannot create '" + path.string() + "'", errno);
    return false;
  }
  if (!WriteAll(fd, text.data(), text.size())) {
    *why = ErrnoText("cannot write '" + path.string() + "'", errno);
    ::close(fd);
    return false;
  }
  if (::fsync(fd) != 0) {
    *why = ErrnoText("cannot flush '" + path.string() + "' to the disk", errno);
    ::close(fd);
    return false;
  }
  if (::close(fd) != 0) {
    *why = ErrnoText("cannot close '" + path.string() + "'", errno);
    return false;
  }
  return true;
}

bool SameValue(const PrefsStore::Value& a, const PrefsStore::Value& b) {
  if (a.index() != b.index()) return false;
  if (const float* fa = std::get_if<float>(&a)) {
    const float fb = std::get<float>(b);
    return std::memcmp(fa, &fb, sizeof(float)) == 0;
  }
  return a == b;
}

}  // namespace

PrefsStore::PrefsStore() = default;

PrefsStore::PrefsStore(std::filesystem::path dataDir) : dir_(std::move(dataDir)), file_(dir_ / kFileName) {
  try {
    std::string why;
    persistent_ = EnsureWritableDir(dir_, &why);
    if (!persistent_) {
      Log::Error("Preferences folder '{}' cannot be written ({})", dir_.string(), why);
      Log::Warning("Progress will not be saved: preferences are kept in memory only until the game quits");
    }
    Load();
  } catch (const std::exception& e) {
    // Only allocation failures can get here; keep going with what was read.
    Log::Error("Opening preferences '{}' failed: {}", file_.string(), e.what());
  }
}

void PrefsStore::Load() {
  const std::filesystem::path tmp = WithSuffix(file_, ".tmp");
  const std::filesystem::path bak = WithSuffix(file_, ".bak");

  // A leftover temporary file is an unfinished save: prefs.json was never replaced by it.
  if (persistent_ && ::unlink(tmp.c_str()) == 0) {
    Log::Warning("Removed '{}' left by an unfinished save; '{}' is unchanged", tmp.string(), file_.string());
  }

  std::string why;
  std::string text;
  Map loaded;
  const ReadStatus status = ReadPrefsFile(file_, &loaded, &why, &text);
  if (status == ReadStatus::Ok) {
    values_ = std::move(loaded);
    fileIsGood_ = true;
    return;
  }

  std::string bakWhy;
  std::string bakText;
  Map fromBackup;
  const ReadStatus bakStatus = ReadPrefsFile(bak, &fromBackup, &bakWhy, &bakText);

  if (status == ReadStatus::Missing) {
    if (bakStatus == ReadStatus::Ok) {
      values_ = std::move(fromBackup);
      Log::Warning("Preferences file '{}' is missing; loaded the backup '{}'", file_.string(), bak.string());
    }
    return;  // first run: an empty store
  }

  // Damaged: keep it aside for inspection so no save can ever overwrite it.
  std::string kept;
  if (persistent_) {
    std::filesystem::path aside;
    std::string asideWhy;
    if (SetAside(file_, &aside, &asideWhy)) {
      kept = "kept it as '" + aside.string() + "'";
    } else {
      persistent_ = false;
      kept = "could not keep a copy of it (" + asideWhy + "), so preferences will not be saved this run";
    }
  } else {
    kept = "left it in place";
  }

  std::string source;
  if (bakStatus == ReadStatus::Ok) {
    values_ = std::move(fromBackup);
    source = "loaded the last good copy '" + bak.string() + "'";
  } else {
    Map salvaged;
    std::string ignored;
    ParseDocument(text, &salvaged, &ignored, /*salvage=*/true);
    const std::string noBackup = bakStatus == ReadStatus::Missing
                                     ? "there is no backup"
                                     : "the backup '" + bak.string() + "' is damaged too (" + bakWhy + ")";
    if (!salvaged.empty()) {
      source = noBackup + "; kept the " + std::to_string(salvaged.size()) + " sound entries of the damaged file";
      values_ = std::move(salvaged);
    } else {
      source = noBackup + "; starting with empty preferences";
    }
  }
  Log::Error("Preferences file '{}' is damaged ({}); {}; {}", file_.string(), why, kept, source);
}

std::string PrefsStore::Serialize() const {
  PrefsJson doc = {{kIntSection, PrefsJson::object()},
                   {kFloatSection, PrefsJson::object()},
                   {kStringSection, PrefsJson::object()}};
  PrefsJson& ints = doc[kIntSection];
  PrefsJson& floats = doc[kFloatSection];
  PrefsJson& strings = doc[kStringSection];
  for (const auto& [key, value] : values_) {
    if (const int32_t* i = std::get_if<int32_t>(&value)) {
      ints[key] = *i;
    } else if (const float* f = std::get_if<float>(&value)) {
      if (std::isnan(*f)) floats[key] = kNaN;
      else if (std::isinf(*f)) floats[key] = *f > 0 ? kInf : kNegInf;
      else floats[key] = *f;
    } else {
      strings[key] = std::get<std::string>(value);
    }
  }
  // Strings from outside may hold bad UTF-8; write it replaced rather than failing the save.
  return doc.dump(1, '\t', false, PrefsJson::error_handler_t::replace) + "\n";
}

bool PrefsStore::WriteFile(std::string* why) {
  const std::filesystem::path tmp = WithSuffix(file_, ".tmp");
  const std::filesystem::path bak = WithSuffix(file_, ".bak");
  const std::filesystem::path bakTmp = WithSuffix(file_, ".bak.tmp");

  if (!WriteDurably(tmp, Serialize(), why)) {
    ::unlink(tmp.c_str());
    return false;
  }

  // The file being replaced becomes the backup: hard-linked, then renamed into place, so at every
  // moment both prefs.json and prefs.json.bak name a complete file.
  if (fileIsGood_) {
    ::unlink(bakTmp.c_str());
    bool backedUp = ::link(file_.c_str(), bakTmp.c_str()) == 0;
    if (!backedUp && errno != ENOENT) {
      std::string text;
      std::string ignored;
      backedUp = ReadWholeFile(file_, &text, &ignored) == ReadStatus::Ok && WriteDurably(bakTmp, text, &ignored);
    }
    if (backedUp && ::rename(bakTmp.c_str(), bak.c_str()) != 0) {
      ::unlink(bakTmp.c_str());
      Log::Warning("Cannot update the preferences backup '{}': {}", bak.string(), std::strerror(errno));
    }
  }

  if (::rename(tmp.c_str(), file_.c_str()) != 0) {
    *why = ErrnoText("cannot rename '" + tmp.string() + "' to '" + file_.string() + "'", errno);
    ::unlink(tmp.c_str());
    return false;
  }
  // Make the rename itself durable.
  const int dirFd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

bool PrefsStore::Save() {
  if (!persistent_) {
    if (!file_.empty()) Log::Debug("Preferences not saved: '{}' cannot be written", dir_.string());
    return false;
  }
  std::error_code ec;
  if (!dirty_ && fileIsGood_ && std::filesystem::is_regular_file(file_, ec)) return true;
  std::string why;
  bool ok = false;
  try {
    ok = WriteFile(&why);
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (!ok) {
    // A failing disk fails every save the same way; say it once, not on every save.
    if (why != lastSaveError_) {
      Log::Error("Cannot save preferences to '{}': {}", file_.string(), why);
      lastSaveError_ = why;
    } else {
      Log::Debug("Cannot save preferences to '{}': {}", file_.string(), why);
    }
    return false;
  }
  if (!lastSaveError_.empty()) Log::Info("Preferences saved to '{}' again", file_.string());
  lastSaveError_.clear();
  dirty_ = false;
  fileIsGood_ = true;
  return true;
}

int32_t PrefsStore::GetInt(const std::string& key, int32_t def) const {
  auto it = values_.find(key);
  if (it == values_.end()) return def;
  const int32_t* v = std::get_if<int32_t>(&it->second);
  return v != nullptr ? *v : def;
}

float PrefsStore::GetFloat(const std::string& key, float def) const {
  auto it = values_.find(key);
  if (it == values_.end()) return def;
  const float* v = std::get_if<float>(&it->second);
  return v != nullptr ? *v : def;
}

std::string PrefsStore::GetString(const std::string& key, std::string def) const {
  auto it = values_.find(key);
  if (it == values_.end()) return def;
  const std::string* v = std::get_if<std::string>(&it->second);
  return v != nullptr ? *v : def;
}

namespace {
void Put(PrefsStore::Map& values, bool& dirty, const std::string& key, PrefsStore::Value value) {
  auto it = values.find(key);
  if (it == values.end()) {
    values.emplace(key, std::move(value));
    dirty = true;
  } else if (!SameValue(it->second, value)) {
    it->second = std::move(value);
    dirty = true;
  }
}
}  // namespace

void PrefsStore::SetInt(const std::string& key, int32_t value) { Put(values_, dirty_, key, value); }
void PrefsStore::SetFloat(const std::string& key, float value) { Put(values_, dirty_, key, value); }
void PrefsStore::SetString(const std::string& key, std::string value) {
  Put(values_, dirty_, key, std::move(value));
}

bool PrefsStore::HasKey(const std::string& key) const { return values_.count(key) != 0; }

void PrefsStore::DeleteKey(const std::string& key) {
  if (values_.erase(key) != 0) dirty_ = true;
}

void PrefsStore::DeleteAll() {
  if (!values_.empty()) dirty_ = true;
  values_.clear();
}

// The global store.
namespace {
PrefsStore* g_current = nullptr;
PrefsStore& Fallback() {
  static PrefsStore memoryOnly;
  return memoryOnly;
}
}  // namespace

void PlayerPrefs::Use(PrefsStore* store) { g_current = store; }

PrefsStore& PlayerPrefs::Store() { return g_current != nullptr ? *g_current : Fallback(); }

}  // namespace engine
