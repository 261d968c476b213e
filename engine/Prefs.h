#pragma once
// The preferences store: typed keys (32-bit int, 32-bit float, string) kept in memory and
// committed to <data dir>/prefs.json by Save(). A save never leaves a half-written file behind,
// the previous good file is kept as prefs.json.bak, and a damaged file is set aside (never
// deleted) while the last good copy is loaded, so saved progress survives crashes and bad disks.
// The disk work happens on a writer thread of the store's own, so a save costs the frame only
// the hand-over of the keys that changed; saves that come faster than the disk are coalesced
// into one write of the latest state. Used from the main thread only.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace engine {

class PrefsStore {
 public:
  static constexpr const char* kFileName = "prefs.json";

  // The largest prefs.json read; a bigger one (or a pipe, a device, a folder) is damaged.
  static constexpr std::size_t kMaxFileBytes = 16u << 20;
  // Deeper nesting than this is damage (the file itself is two levels deep).
  static constexpr int kMaxDepth = 32;

  // Opens dataDir/prefs.json (creating dataDir when missing). A missing file is an empty store.
  // A damaged file is reported once, kept aside as prefs.json.damaged-<date>-<time>, and the last
  // good copy is loaded; with no good copy, every complete entry before the damage is kept. A
  // folder that cannot be written, or a prefs.json that cannot be read, is reported once; the
  // store then plays on in memory and saves nothing (so it never writes over progress it could
  // not read). Never throws.
  explicit PrefsStore(std::filesystem::path dataDir);
  // Memory only; Save() does nothing and returns false.
  PrefsStore();
  // Writes what Save() was given, then stops the writer.
  ~PrefsStore();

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

  // Commits the store as it is now: the writer thread writes prefs.json.tmp, flushes it to the
  // disk, keeps the current file as prefs.json.bak and renames the new one over prefs.json. Returns
  // at once, true when the state is on its way to the disk; false when nothing will be written (a
  // memory-only store, an unwritable folder or unreadable file reported when the store opened).
  // A write that fails is logged once as an error, and the next Save() tries again.
  bool Save();
  // Waits until every state handed to Save() is on the disk. True when the last write succeeded
  // (or there was nothing to write); false for a store that does not save.
  bool Flush();

  // Groups writes into one save: while a Batch lives, Save() only notes that a save is wanted, and
  // the last Batch to end saves once. A change of the game's state that touches several keys (the
  // end of a run) thus reaches the disk whole or not at all.
  class Batch {
   public:
    explicit Batch(PrefsStore& store);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    PrefsStore& store_;
  };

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

  // The reading of a document: every complete, sound entry in `values`; `problem` empty when the
  // whole text is sound, else the first fault (at most a few hundred characters).
  struct Parsed {
    Map values;
    std::string problem;
  };
  static Parsed ParseText(const std::string& text);

 private:
  class Writer;
  void Load();

  std::filesystem::path dir_;
  std::filesystem::path file_;
  Map values_;
  bool persistent_ = false;
  // Keys changed since a save, each with its value or nullopt for a deleted key, in slots whose
  // storage is kept from save to save (a save in play takes no memory).
  struct Changes {
    struct Slot {
      std::string key;
      std::optional<Value> value;
    };
    std::vector<Slot> slots;
    std::size_t used = 0;
    // Where each key's slot is, kept only once more keys changed than a scan finds quickly (a
    // bulk change); the few keys of a save in play are found by a scan, which takes no memory.
    std::unordered_map<std::string, std::size_t> index;
    static constexpr std::size_t kScanLimit = 32;
    // Sets the change of `key` (a later change of a key replaces its earlier one).
    void Note(const std::string& key, std::optional<Value> value);
    bool empty() const { return used == 0; }
    void clear() {
      used = 0;
      if (!index.empty()) index.clear();
    }
  };
  // Changes since the last Save().
  Changes changes_;
  bool clearAll_ = false;       // DeleteAll() since the last Save()
  bool needsWrite_ = false;     // the file on disk is not the loaded state (missing, damaged)
  int batchDepth_ = 0;
  bool batchWantsSave_ = false;
  std::unique_ptr<Writer> writer_;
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

  // A PrefsStore::Batch on the chosen store.
  class Batch : public PrefsStore::Batch {
   public:
    Batch() : PrefsStore::Batch(Store()) {}
  };
};

}  // namespace engine
