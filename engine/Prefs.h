#pragma once
// The preferences store: typed keys (32-bit int, 32-bit float, string) kept in memory and
// committed to <data dir>/prefs.json by Save(). A save never leaves a half-written file behind,
// the previous good file is kept as prefs.json.bak, and a damaged file is set aside (never
// deleted) while the last good copy is loaded, so saved progress survives crashes and bad disks.
// Main thread only.

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

namespace engine {

class PrefsStore {
 public:
  static constexpr const char* kFileName = "prefs.json";

  // Opens dataDir/prefs.json (creating dataDir when missing). A missing file is an empty store.
  // A damaged file is reported once, kept aside as prefs.json.damaged-<date>-<time>, and the last
  // good copy is loaded. A folder that cannot be written is reported once; the store then works
  // in memory only. Never throws.
  explicit PrefsStore(std::filesystem::path dataDir);
  // Memory only; Save() does nothing and returns false.
  PrefsStore();

  PrefsStore(const PrefsStore&) = delete;
  PrefsStore& operator=(const PrefsStore&) = delete;

  // A key holds one type at a time; reading it as another type gives the default.
  int32_t GetInt(const std::string& key, int32_t def = 0) const;
  float GetFloat(const std::string& key, float def = 0.0f) const;
  std::string GetString(const std::string& key, std::string def = "") const;

  // Setting a key replaces whatever the key held before, of any type.
  void SetInt(const std::string& key, int32_t value);
  void SetFloat(const std::string& key, float value);
  void SetString(const std::string& key, std::string value);

  bool HasKey(const std::string& key) const;
  void DeleteKey(const std::string& key);
  void DeleteAll();

  // Commits the store to disk: writes prefs.json.tmp, flushes it to the disk, keeps the current
  // file as prefs.json.bak and renames the new one over prefs.json. Returns false when nothing was
  // written: a memory-only store, an unwritable folder (reported once when the store opened) or a
  // write failure (logged as an error).
  bool Save();

  // False when memory-only or when the data folder cannot be written.
  bool Persistent() const { return persistent_; }
  const std::filesystem::path& FilePath() const { return file_; }
  const std::filesystem::path& DataDir() const { return dir_; }
  // Number of keys held.
  std::size_t Size() const { return values_.size(); }

  // The text Save() writes: {"int": {...}, "float": {...}, "string": {...}}.
  std::string Serialize() const;

  using Value = std::variant<int32_t, float, std::string>;
  using Map = std::unordered_map<std::string, Value>;

 private:
  void Load();
  bool WriteFile(std::string* why);

  std::filesystem::path dir_;
  std::filesystem::path file_;
  Map values_;
  bool persistent_ = false;
  bool dirty_ = false;             // changed since the last successful save
  bool fileIsGood_ = false;        // prefs.json on disk is one we loaded or wrote
  std::string lastSaveError_;      // the last failure reported, to avoid repeating it every save
};

// The global store the game reads through (PlayerPrefs::GetInt("MaxJumps") and so on). Until
// Use() is given a store, an internal memory-only store is used.
struct PlayerPrefs {
  // nullptr goes back to the internal memory-only store. The store must outlive its use.
  static void Use(PrefsStore* store);
  static PrefsStore& Store();

  static int32_t GetInt(const std::string& key, int32_t def = 0) { return Store().GetInt(key, def); }
  static float GetFloat(const std::string& key, float def = 0.0f) { return Store().GetFloat(key, def); }
  static std::string GetString(const std::string& key, std::string def = "") {
    return Store().GetString(key, std::move(def));
  }
  static void SetInt(const std::string& key, int32_t value) { Store().SetInt(key, value); }
  static void SetFloat(const std::string& key, float value) { Store().SetFloat(key, value); }
  static void SetString(const std::string& key, std::string value) { Store().SetString(key, std::move(value)); }
  static bool HasKey(const std::string& key) { return Store().HasKey(key); }
  static void DeleteKey(const std::string& key) { Store().DeleteKey(key); }
  static void DeleteAll() { Store().DeleteAll(); }
  static bool Save() { return Store().Save(); }
};

}  // namespace engine
