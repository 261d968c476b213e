#include "engine/Prefs.h"

#include <atomic>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstring>
#include <limits>
#include <map>
#include <system_error>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "engine/Files.h"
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

enum class ReadStatus { Ok, Missing, Damaged, Unreadable };

std::string Quoted(const std::string& key) { return nlohmann::json(engine::ClipText(key, 80)).dump(); }

// Reads the document as a stream of events, so that nothing in it can blow the stack or the
// memory: nesting deeper than kMaxDepth stops the reading, and every entry read before a fault
// (a truncation, a bad value) is kept for salvage.
class PrefsReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit PrefsReader(PrefsStore::Parsed& out) : out_(out) {}

  bool null() override { return Value("null", {}); }
  bool boolean(bool b) override { return Value(b ? "true" : "false", {}); }
  bool number_integer(number_integer_t v) override {
    if (v >= INT32_MIN && v <= INT32_MAX) return Value(std::to_string(v), static_cast<int32_t>(v), float(v));
    return Value(std::to_string(v), std::nullopt, float(v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (v <= static_cast<number_unsigned_t>(INT32_MAX)) return Value(std::to_string(v), static_cast<int32_t>(v), float(v));
    return Value(std::to_string(v), std::nullopt, float(v));
  }
  bool number_float(number_float_t v, const string_t& text) override {
    // Read straight from the text as a float (through a double it could round twice); beyond a
    // float's range is an infinity, as the float the game wrote would have been.
    float f = 0.f;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), f);
    if (ec != std::errc() || end != text.data() + text.size())
      f = std::fabs(v) > double(std::numeric_limits<float>::max()) ? (v > 0 ? kInfinity : -kInfinity) : float(v);
    return Value(text, std::nullopt, f);
  }
  bool string(string_t& v) override { return Value("", std::nullopt, std::nullopt, &v); }
  bool binary(binary_t&) override { return Value("binary data", {}); }

  bool start_object(std::size_t) override {
    if (!Enter()) return false;
    if (depth_ == 1) return true;          // the document
    if (depth_ == 2 && Section() != None) return true;  // a section
    return Nested();
  }
  bool end_object() override {
    Leave();
    return true;
  }
  bool start_array(std::size_t) override {
    if (!Enter()) return false;
    if (depth_ == 1) {
      Problem("the top level is not an object");
      return false;
    }
    return Nested();
  }
  bool end_array() override {
    Leave();
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 1) {
      section_ = k;
      if (Section() == None) Problem("unknown section " + Quoted(k));
    } else if (depth_ == 2) {
      key_ = k;
    }
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    std::string message = e.what();
    if (auto pos = message.find("] "); message.rfind("[json.exception", 0) == 0 && pos != std::string::npos)
      message = message.substr(pos + 2);
    Problem("not valid JSON: " + message);
    errorAt_ = position;
    return false;
  }

  // A number cut by the end of the file may have lost digits: the last entry is not trusted then.
  void DropCutNumber(const std::string& text) {
    if (lastNumberKey_.empty() || errorAt_ < text.size()) return;
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    if (last == std::string::npos || last + 1 != text.size()) return;
    const char c = text[last];
    if ((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-') out_.values.erase(lastNumberKey_);
  }

 private:
  enum Kind { None, Int, Float, String };
  static constexpr float kInfinity = std::numeric_limits<float>::infinity();

  Kind Section() const {
    if (section_ == kIntSection) return Int;
    if (section_ == kFloatSection) return Float;
    if (section_ == kStringSection) return String;
    return None;
  }
  bool Enter() {
    if (++depth_ > PrefsStore::kMaxDepth) {
      Problem("values nested more than " + std::to_string(PrefsStore::kMaxDepth) + " deep");
      return false;
    }
    return true;
  }
  void Leave() {
    if (depth_ == skipFrom_) skipFrom_ = 0;
    --depth_;
  }
  // An object or array where a section's value belongs: skipped whole.
  bool Nested() {
    if (skipFrom_ == 0) {
      skipFrom_ = depth_;
      if (depth_ == 2) {
        if (Section() != None) Problem("section " + Quoted(section_) + " is not an object");
      } else if (depth_ == 3) {
        Problem(Describe() + " is not " + Expected() + ": it is a list or an object");
      }
    }
    return true;
  }
  std::string Describe() const {
    static const char* names[] = {"", "int", "float", "string"};
    return std::string(names[Section()]) + " value of " + Quoted(key_);
  }
  std::string Expected() const {
    switch (Section()) {
      case Int: return "a 32-bit integer";
      case Float: return "a number";
      default: return "a string";
    }
  }
  // One value event. `text` shows the value in a message; the optionals are what it can be read as.
  bool Value(const std::string& text, std::optional<int32_t> asInt, std::optional<float> asFloat = std::nullopt,
             std::string* asString = nullptr) {
    if (depth_ == 0) {
      Problem("the top level is not an object");
      return false;
    }
    if (skipFrom_ != 0) return true;
    if (depth_ == 1) {
      if (Section() != None) Problem("section " + Quoted(section_) + " is not an object");
      return true;
    }
    if (Section() == None) return true;
    std::optional<PrefsStore::Value> value;
    bool number = false;
    switch (Section()) {
      case Int:
        if (asInt) value = *asInt;
        number = true;
        break;
      case Float:
        if (asFloat) {
          value = *asFloat;
          number = true;
        } else if (asString && (*asString == kNaN || *asString == kInf || *asString == kNegInf)) {
          value = *asString == kNaN ? std::numeric_limits<float>::quiet_NaN() : *asString == kInf ? kInfinity : -kInfinity;
        }
        break;
      default:
        if (asString) value = std::move(*asString);
        break;
    }
    if (!value) {
      const std::string shown = asString ? nlohmann::json(engine::ClipText(*asString, 60)).dump() : engine::ClipText(text, 60);
      Problem(Describe() + " is not " + Expected() + ": " + shown);
      return true;
    }
    auto [it, fresh] = origin_.emplace(key_, Section());
    if (!fresh && it->second != Section()) {
      Problem("key " + Quoted(key_) + " is stored under more than one type");
      out_.values.erase(key_);
      return true;
    }
    out_.values[key_] = std::move(*value);  // a key repeated in one section: the last one holds
    lastNumberKey_ = number ? key_ : std::string();
    return true;
  }
  void Problem(const std::string& why) {
    if (out_.problem.empty()) out_.problem = engine::ClipText(why, 240);
  }

  PrefsStore::Parsed& out_;
  int depth_ = 0;
  int skipFrom_ = 0;
  std::string section_;
  std::string key_;
  std::string lastNumberKey_;
  std::size_t errorAt_ = 0;
  std::unordered_map<std::string, Kind> origin_;
};

ReadStatus ReadPrefsFile(const std::filesystem::path& path, PrefsStore::Parsed* out, std::string* text) {
  std::string why;
  switch (ReadRegularFile(path, PrefsStore::kMaxFileBytes, text, &why)) {
    case FileRead::Ok: break;
    case FileRead::Missing: return ReadStatus::Missing;
    case FileRead::Unreadable:
      out->problem = why;
      return ReadStatus::Unreadable;
    default:
      out->problem = why;
      return ReadStatus::Damaged;
  }
  *out = PrefsStore::ParseText(*text);
  return out->problem.empty() ? ReadStatus::Ok : ReadStatus::Damaged;
}

bool SameValue(const PrefsStore::Value& a, const PrefsStore::Value& b) {
  if (a.index() != b.index()) return false;
  if (const float* fa = std::get_if<float>(&a)) {
    const float fb = std::get<float>(b);
    return std::memcmp(fa, &fb, sizeof(float)) == 0;
  }
  return a == b;
}



// The document of the file: its three sections, empty.
PrefsJson EmptyDocument() {
  return {{kIntSection, PrefsJson::object()}, {kFloatSection, PrefsJson::object()}, {kStringSection, PrefsJson::object()}};
}

// Puts one key in its section of the document (out of the others), or takes it out of all of
// them for nullopt. A key that keeps its section and type is changed in place.
void PutInDocument(PrefsJson& doc, const std::string& key, const std::optional<PrefsStore::Value>& value) {
  PrefsJson& ints = doc[kIntSection];
  PrefsJson& floats = doc[kFloatSection];
  PrefsJson& strings = doc[kStringSection];
  PrefsJson* section = nullptr;
  if (value) section = std::holds_alternative<int32_t>(*value) ? &ints : std::holds_alternative<float>(*value) ? &floats : &strings;
  for (PrefsJson* other : {&ints, &floats, &strings})
    if (other != section) other->erase(key);
  if (!value) return;
  PrefsJson& slot = (*section)[key];
  if (const int32_t* i = std::get_if<int32_t>(&*value)) {
    slot = *i;
  } else if (const float* f = std::get_if<float>(&*value)) {
    if (std::isnan(*f)) slot = kNaN;
    else if (std::isinf(*f)) slot = *f > 0 ? kInf : kNegInf;
    else slot = *f;
  } else {
    const std::string& text = std::get<std::string>(*value);
    if (!slot.is_string() || slot.get_ref<const std::string&>() != text) slot = text;
  }
}

PrefsJson DocumentOf(const PrefsStore::Map& values) {
  PrefsJson doc = EmptyDocument();
  for (const auto& [key, value] : values) PutInDocument(doc, key, value);
  return doc;
}

// Writes the document as the file's text into one buffer kept from save to save. Strings from
// outside may hold bad UTF-8; it is written replaced rather than failing the save.
class DocumentWriter {
 public:
  DocumentWriter()
      : out_(std::make_shared<nlohmann::detail::output_string_adapter<char, std::string>>(text_)),
        serializer_(out_, '\t', PrefsJson::error_handler_t::replace) {}
  const std::string& Write(const PrefsJson& doc) {
    text_.clear();
    serializer_.dump(doc, true, false, 1);
    text_ += '\n';
    return text_;
  }

 private:
  std::string text_;
  nlohmann::detail::output_adapter_t<char> out_;
  nlohmann::detail::serializer<PrefsJson> serializer_;
};

std::string SerializeMap(const PrefsStore::Map& values) {
  DocumentWriter w;
  return w.Write(DocumentOf(values));
}

}  // namespace

PrefsStore::Parsed PrefsStore::ParseText(const std::string& text) {
  Parsed out;
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    out.problem = text.empty() ? "the file is empty" : "the file holds only white space";
    return out;
  }
  PrefsReader reader(out);
  try {
    nlohmann::json::sax_parse(text, &reader);
  } catch (const std::exception& e) {
    if (out.problem.empty()) out.problem = ClipText(std::string("cannot be read: ") + e.what(), 240);
  }
  if (!out.problem.empty()) reader.DropCutNumber(text);
  return out;
}

// --- the writer thread ---------------------------------------------------------------------------

// Owns the copy of the store that is on its way to the disk and the thread that writes it. The
// main thread hands over only the keys that changed; the writer applies them to its copy and
// writes the whole file, so however many saves pile up while the disk is busy, the next write
// carries the latest state in one piece.
class PrefsStore::Writer {
 public:
  Writer(std::filesystem::path file, const Map& values, bool fileIsGood)
      : file_(std::move(file)),
        bak_(WithSuffix(file_, ".bak")),
        bakTmp_(WithSuffix(file_, ".bak.tmp")),
        mirror_(DocumentOf(values)),
        fileIsGood_(fileIsGood) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Writer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void Hand(Changes& changes, bool clearAll) {
    {
      std::lock_guard lock(mutex_);
      if (clearAll) {
        queued_.clear();
        queuedClear_ = true;
      }
      for (std::size_t i = 0; i < changes.used; ++i) queued_.Note(changes.slots[i].key, std::move(changes.slots[i].value));
      ++requested_;
    }
    changes.clear();
    wake_.notify_one();
  }

  bool Flush() {
    std::unique_lock lock(mutex_);
    const uint64_t wanted = requested_;
    done_.wait(lock, [&] { return written_ >= wanted; });
    return lastOk_;
  }
  bool LastWriteFailed() const { return failed_.load(std::memory_order_relaxed); }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || requested_ > written_; });
      if (requested_ == written_ && stop_) return;
      const uint64_t taking = requested_;
      std::swap(taking_, queued_);
      queued_.clear();
      const bool clearAll = queuedClear_;
      queuedClear_ = false;
      lock.unlock();

      if (clearAll) mirror_ = EmptyDocument();
      for (std::size_t i = 0; i < taking_.used; ++i) PutInDocument(mirror_, taking_.slots[i].key, taking_.slots[i].value);
      taking_.clear();
      std::string why;
      bool ok = false;
      try {
        ok = WriteFile(&why);
      } catch (const std::exception& e) {
        why = e.what();
      }
      Report(ok, why);

      lock.lock();
      written_ = taking;
      lastOk_ = ok;
      done_.notify_all();
    }
  }

  void Report(bool ok, const std::string& why) {
    failed_.store(!ok, std::memory_order_relaxed);
    if (!ok) {
      // A failing disk fails every save the same way; say it once, not on every save.
      if (why != lastError_) {
        Log::Error("Cannot save preferences to '{}': {}", file_.string(), ClipText(why, 240));
        lastError_ = why;
      } else {
        Log::Debug("Cannot save preferences to '{}': {}", file_.string(), ClipText(why, 240));
      }
      return;
    }
    if (!lastError_.empty()) Log::Info("Preferences saved to '{}' again", file_.string());
    lastError_.clear();
  }

  // The file being replaced becomes the backup first: hard-linked, then renamed into place, so at
  // every moment both prefs.json and prefs.json.bak name a complete file. Then the new text
  // replaces prefs.json whole.
  bool WriteFile(std::string* why) {
    if (fileIsGood_) KeepBackup();
    if (!Files::WriteAtomically(file_, text_.Write(mirror_), why)) return false;
    fileIsGood_ = true;
    return true;
  }

  void KeepBackup() {
    const std::filesystem::path& bak = bak_;
    const std::filesystem::path& bakTmp = bakTmp_;
    ::unlink(bakTmp.c_str());
    std::string why;
    if (::link(file_.c_str(), bakTmp.c_str()) == 0) {
      if (::rename(bakTmp.c_str(), bak.c_str()) == 0) return;
      why = std::strerror(errno);
      ::unlink(bakTmp.c_str());
    } else {
      if (errno == ENOENT) return;
      // No hard links here (some file systems): a copy instead.
      std::string text;
      if (ReadRegularFile(file_, kMaxFileBytes, &text, &why) != FileRead::Ok) return;
      if (Files::WriteAtomically(bak, text, &why)) return;
    }
    // The save itself goes on; a backup that cannot be kept is worth one line, not one a save.
    if (!backupWarned_) Log::Warning("Cannot update the preferences backup '{}': {}", bak.string(), why);
    backupWarned_ = true;
  }

  const std::filesystem::path file_;
  const std::filesystem::path bak_, bakTmp_;  // beside file_: the backup, and the backup's next
  // Writer thread only: the document on its way to the disk, its text, the changes being applied.
  PrefsJson mirror_;
  DocumentWriter text_;
  Changes taking_;
  bool fileIsGood_;  // prefs.json on disk is one we loaded or wrote
  bool backupWarned_ = false;
  std::string lastError_;
  std::atomic<bool> failed_{false};
  // Shared, under mutex_.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  Changes queued_;
  bool queuedClear_ = false;
  uint64_t requested_ = 0;
  uint64_t written_ = 0;
  bool lastOk_ = true;
  bool stop_ = false;
  std::thread thread_;
};

// --- the store -----------------------------------------------------------------------------------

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
  if (persistent_) {
    try {
      writer_ = std::make_unique<Writer>(file_, values_, !needsWrite_);
    } catch (const std::exception& e) {
      persistent_ = false;
      Log::Error("Preferences will not be saved: cannot start their writer ({})", e.what());
    }
  }
}

PrefsStore::~PrefsStore() = default;

void PrefsStore::Load() {
  const std::filesystem::path tmp = WithSuffix(file_, ".tmp");
  const std::filesystem::path bak = WithSuffix(file_, ".bak");

  // A leftover temporary file is an unfinished save: prefs.json was never replaced by it.
  if (persistent_ && ::unlink(tmp.c_str()) == 0) {
    Log::Warning("Removed '{}' left by an unfinished save; '{}' is unchanged", tmp.string(), file_.string());
  }

  std::string text;
  Parsed loaded;
  const ReadStatus status = ReadPrefsFile(file_, &loaded, &text);
  if (status == ReadStatus::Ok) {
    values_ = std::move(loaded.values);
    return;
  }
  needsWrite_ = true;

  std::string bakText;
  Parsed fromBackup;
  const ReadStatus bakStatus = ReadPrefsFile(bak, &fromBackup, &bakText);

  if (status == ReadStatus::Missing) {
    if (bakStatus == ReadStatus::Ok) {
      values_ = std::move(fromBackup.values);
      Log::Warning("Preferences file '{}' is missing; loaded the backup '{}'", file_.string(), bak.string());
    }
    return;  // first run: an empty store
  }

  if (status == ReadStatus::Unreadable) {
    // Not damaged, only out of reach (permissions): whatever it holds may be the player's
    // progress, so it is neither moved nor written over. Play on with the backup, save nothing.
    const bool wasPersistent = persistent_;
    persistent_ = false;
    std::string source = "starting with empty preferences";
    if (bakStatus == ReadStatus::Ok) {
      values_ = std::move(fromBackup.values);
      source = "playing on with the backup '" + bak.string() + "'";
    }
    Log::Error("Preferences file '{}' cannot be read ({}); {}; {}", file_.string(), loaded.problem, source,
               wasPersistent ? "nothing will be saved this run, so the file stays as it is" : "nothing will be saved");
    return;
  }

  // Damaged: keep it aside for inspection so no save can ever overwrite it.
  std::string kept;
  if (persistent_) {
    std::filesystem::path aside;
    std::string asideWhy;
    if (Files::SetAside(file_, &aside, &asideWhy)) {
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
    values_ = std::move(fromBackup.values);
    source = "loaded the last good copy '" + bak.string() + "'";
  } else {
    const std::string noBackup = bakStatus == ReadStatus::Missing
                                     ? "there is no backup"
                                     : "the backup '" + bak.string() + "' is damaged too (" + fromBackup.problem + ")";
    if (!loaded.values.empty()) {
      source = noBackup + "; kept the " + std::to_string(loaded.values.size()) +
               " complete entries read before the damage";
      values_ = std::move(loaded.values);
    } else {
      source = noBackup + "; starting with empty preferences";
    }
  }
  Log::Error("Preferences file '{}' is damaged ({}); {}; {}", file_.string(), loaded.problem, kept, source);
}

std::string PrefsStore::Serialize() const { return SerializeMap(values_); }

bool PrefsStore::Save() {
  if (!persistent_ || !writer_) {
    if (!file_.empty()) Log::Debug("Preferences not saved: '{}' cannot be written", dir_.string());
    return false;
  }
  if (batchDepth_ > 0) {
    batchWantsSave_ = true;
    return true;
  }
  if (changes_.empty() && !clearAll_ && !needsWrite_ && !writer_->LastWriteFailed()) return true;
  writer_->Hand(changes_, clearAll_);
  clearAll_ = false;
  needsWrite_ = false;
  return true;
}

bool PrefsStore::Flush() { return persistent_ && writer_ && writer_->Flush(); }

PrefsStore::Batch::Batch(PrefsStore& store) : store_(store) { ++store_.batchDepth_; }

PrefsStore::Batch::~Batch() {
  if (--store_.batchDepth_ > 0 || !store_.batchWantsSave_) return;
  store_.batchWantsSave_ = false;
  store_.Save();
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
// Stores the value and notes it for the next save; true when something changed.
bool Put(PrefsStore::Map& values, const std::string& key, PrefsStore::Value value) {
  auto it = values.find(key);
  if (it == values.end()) {
    values.emplace(key, std::move(value));
    return true;
  }
  if (SameValue(it->second, value)) return false;
  it->second = std::move(value);
  return true;
}
}  // namespace

void PrefsStore::Changes::Note(const std::string& key, std::optional<Value> value) {
  if (index.empty() && used < kScanLimit) {
    for (std::size_t i = 0; i < used; ++i) {
      if (slots[i].key == key) {
        slots[i].value = std::move(value);
        return;
      }
    }
  } else {
    if (index.empty())
      for (std::size_t i = 0; i < used; ++i) index.emplace(slots[i].key, i);
    auto [it, added] = index.try_emplace(key, used);
    if (!added) {
      slots[it->second].value = std::move(value);
      return;
    }
  }
  if (used == slots.size()) slots.emplace_back();
  Slot& slot = slots[used++];
  slot.key.assign(key);
  slot.value = std::move(value);
}

void PrefsStore::SetInt(const std::string& key, int32_t value) {
  if (Put(values_, key, value) && writer_) changes_.Note(key, Value(value));
}
void PrefsStore::SetFloat(const std::string& key, float value) {
  if (Put(values_, key, value) && writer_) changes_.Note(key, Value(value));
}
void PrefsStore::SetString(const std::string& key, std::string value) {
  if (Put(values_, key, value) && writer_) changes_.Note(key, Value(std::move(value)));
}

bool PrefsStore::HasKey(const std::string& key) const { return values_.count(key) != 0; }

void PrefsStore::DeleteKey(const std::string& key) {
  if (values_.erase(key) != 0 && writer_) changes_.Note(key, std::nullopt);
}

void PrefsStore::DeleteAll() {
  if (!values_.empty() && writer_) {
    clearAll_ = true;
    changes_.clear();
  }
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
