// The game's data files (data/*.json): the content catalogue, the jump milestones, the named UI
// events, tuning values and deployment settings. They are part of the build: a file that is
// missing, malformed or inconsistent stops the start with one message naming the file, the place
// in it (a JSON pointer) and what was expected. The preferences store is never touched here.
//
// The app calls LoadGameData(dataDir, &error) once at start and exits with status 2 on false.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/AssetsManager.h"
#include "content/Database.h"
#include "engine/Math.h"

class UIEvents;

// A data file that cannot be used. what() is the whole message: "<file>: <pointer>: <problem>".
class DataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A place in a data file, for reading values with checked types. Every failed read throws a
// DataError naming the file, the JSON pointer and what was expected there.
class DataNode {
 public:
  DataNode(const nlohmann::json& j, std::string file, std::string pointer = "");

  const nlohmann::json& value() const { return *j_; }
  const nlohmann::json& json() const { return *j_; }
  const std::string& file() const { return file_; }
  // "" is the whole document.
  const std::string& pointer() const { return pointer_; }
  [[noreturn]] void Fail(const std::string& expected) const;

  bool Has(const std::string& key) const;
  // Required members.
  DataNode Object(const std::string& key) const;
  std::vector<DataNode> Array(const std::string& key) const;
  std::string String(const std::string& key) const;
  // A string that is not empty.
  std::string Id(const std::string& key) const;
  int Int(const std::string& key) const;
  // A number that a float holds as a finite value (1e999 and 1e308 are refused).
  float Float(const std::string& key) const;
  bool Bool(const std::string& key) const;
  // Optional members: the default when absent, checked like the required ones when present.
  std::string String(const std::string& key, const std::string& def) const;
  int Int(const std::string& key, int def) const;
  float Float(const std::string& key, float def) const;
  bool Bool(const std::string& key, bool def) const;
  // Numbers within a plausible range, both ends included. The message states the range, so a
  // value that would stall the game (a mass of 1e308, a force of 1e20) is refused at the start.
  struct Range {
    double min;
    double max;
  };
  float Float(const std::string& key, Range range) const;
  float Float(const std::string& key, float def, Range range) const;
  int Int(const std::string& key, Range range) const;
  int Int(const std::string& key, int def, Range range) const;
  // An optional array of three numbers, each within the range (a position, a size).
  engine::Vector3 Vec3(const std::string& key, engine::Vector3 def, Range range) const;
  // The node itself as a value.
  std::string AsString() const;
  // Refuses members other than these (catches misspelt keys).
  void AllowOnly(std::initializer_list<const char*> keys) const;
  DataNode Member(const std::string& key) const;  // required, any type
  void RequireObject() const;

 private:
  const nlohmann::json* j_;
  std::string file_;
  std::string pointer_;
};

// Reads and parses a JSON file; DataError when it is missing, not a regular file, larger than
// kMaxDataFileBytes, nested deeper than kMaxDataDepth, holds a number no double can hold, or is
// not valid JSON (with the pointer, line and column of the fault). `what` says what the file is
// for, for the message.
constexpr std::size_t kMaxDataFileBytes = 16u << 20;
constexpr int kMaxDataDepth = 64;
nlohmann::json ReadJsonFile(const std::filesystem::path& file, const std::string& what);
// The same for text already in memory (`file` names it in messages).
nlohmann::json ParseJsonText(const std::string& text, const std::string& file, const std::string& what);

namespace GameData {

// Loads every data file of dataDir, all or nothing: on a DataError nothing loaded before stays
// replaced. Applies the difficulty table to GameParameters and rebuilds the UI event bus.
void Load(const std::filesystem::path& dataDir);
bool IsLoaded();
const std::filesystem::path& DataDir();

const Database& Catalogue();
const MilestoneDB& Milestones();
const std::vector<AssetsManager::CharacterAsset>& CharacterAssets();
const std::vector<AssetsManager::PogoAsset>& PogoAssets();
// The UI event bus asset (one per process; the blackboard hub points at it).
UIEvents& Events();
// tuning.json and settings.json as parsed; each holds one object per subsystem. Section(...)
// gives a checked reader over one of them ("difficulty", "jumper", ...).
const nlohmann::json& Tuning();
const nlohmann::json& Settings();
DataNode TuningSection(const std::string& name);
DataNode SettingsSection(const std::string& name);

// Checks run by Load on one section of tuning.json or settings.json before anything is installed,
// so that a bad value of any subsystem stops the start with its one message. A check reads the
// section through the DataNode it is given (which throws the DataError); a section that is missing
// is reported by the DataNode as well. Register before LoadGameData runs.
using SectionCheck = std::function<void(const DataNode& section)>;
void RegisterTuningCheck(const std::string& section, SectionCheck check);
void RegisterSettingsCheck(const std::string& section, SectionCheck check);
// The same for catalogue.json as a whole (given its root), for the references the catalogue
// makes to what the build holds: model templates, scene builders.
void RegisterCatalogueCheck(SectionCheck check);

// Counts the successful loads, so that values read from the data can tell they are stale.
unsigned LoadCount();

// One section of tuning.json read into T by `static T T::Parse(const DataNode&)`, which throws
// DataError on a bad value. Declaring one (at namespace scope) registers the parser as the
// section's check, so a bad section stops the start like any other data fault; Get() gives the
// values of the loaded data, T's own defaults while no data is loaded.
template <class T>
class TunedSection {
 public:
  explicit TunedSection(std::string name) : name_(std::move(name)) {
    RegisterTuningCheck(name_, [](const DataNode& section) { (void)T::Parse(section); });
  }
  const T& Get() {
    if (!IsLoaded()) {
      values_ = T{};
      seen_ = 0;
    } else if (seen_ != LoadCount()) {
      values_ = T::Parse(TuningSection(name_));  // passed the same parser when it was loaded
      seen_ = LoadCount();
    }
    return values_;
  }

 private:
  std::string name_;
  T values_{};
  unsigned seen_ = 0;
};

// The folder of the game's shipped data: the one set by SetDataDir (--game-data), else the first
// of these that holds a catalogue: data/ next to the program, data/ beside the program's folder
// (a program one folder deep in a build tree), share/boundle/data of the installed tree
// (bin/../share). Nothing of the machine that built the game is compiled in.
std::filesystem::path DefaultDataDir();
// Where the shipped data is; empty goes back to the search above.
void SetDataDir(std::filesystem::path dir);

// The checks of a catalogue against the game's rules, used by Load. Throws DataError.
void ParseCatalogue(const nlohmann::json& j, const std::string& file, Database& db,
                    std::vector<AssetsManager::CharacterAsset>& characterAssets,
                    std::vector<AssetsManager::PogoAsset>& pogoAssets);
void ParseMilestones(const nlohmann::json& j, const std::string& file, MilestoneDB& db);
std::vector<std::string> ParseUIEvents(const nlohmann::json& j, const std::string& file);

}  // namespace GameData

// The start-up entry point: loads the game data from dataDir. On failure returns false with the
// one-line message in *error (the app prints it and exits with status 2).
bool LoadGameData(const std::filesystem::path& dataDir, std::string* error);
