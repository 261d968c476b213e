/*
 * Reads the five JSON files of a data directory, checks them strictly and installs the result in
 * one process-wide Store. DataNode walks a parsed document and carries the file name and JSON
 * pointer with it, so a failed read throws a DataError that names the place. Load fills local
 * variables first, runs the registered checks on them, and moves the results into the Store after
 * the last check has passed, so rejected data leaves the earlier data in force. Accessors such as
 * Catalogue return references into the Store, whose contents the next successful Load replaces.
 */
#include "content/DataFiles.h"

#include <cmath>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>

#include "content/Progression.h"
#include "core/UIEvents.h"
#include "engine/Files.h"
#include "game/GameParameters.h"

namespace fs = std::filesystem;
using nlohmann::json;

// --- DataNode ----------------------------------------------------------------------------------

namespace {
// Escapes one key for use in a JSON pointer. Working character by character keeps the "~" of a
// fresh "~1" from being escaped again: "a/b~c" becomes "a~1b~0c".
std::string Escape(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
  return out;
}

// Words a value for the "found ..." part of an error message. Containers are named by kind only,
// so a large object cannot flood the message.
std::string Describe(const json& j) {
  switch (j.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return j.get<bool>() ? "true" : "false";
    case json::value_t::string: {
      const std::string& s = j.get_ref<const std::string&>();
      // Short strings go through json's dump, which escapes quotes and control characters and so
      // keeps the message on one line.
      return s.size() > 40 ? "a string \"" + engine::ClipText(s, 40) + "\"" : "the string " + json(s).dump();
    }
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "the number " + j.dump();
    case json::value_t::object: return "an object";
    case json::value_t::array: return "an array";
    default: return "a value of another kind";
  }
}
}  // namespace

// Stores the address of j, not a copy. The JSON document must outlive this node and every node
// derived from it, and must not be moved from or changed meanwhile.
DataNode::DataNode(const nlohmann::json& j, std::string file, std::string pointer)
    : j_(&j), file_(std::move(file)), pointer_(std::move(pointer)) {}

// Throws without exception, so code after a call to Fail can rely on the condition just tested.
// The document's root has an empty pointer, which is printed as "/".
void DataNode::Fail(const std::string& expected) const {
  throw DataError(engine::ClipText(fmt::format("{}: {}: {}", file_, pointer_.empty() ? "/" : pointer_, expected), 400));
}

void DataNode::RequireObject() const {
  if (!j_->is_object()) Fail("expected an object, found " + Describe(*j_));
}

// Gives false instead of throwing when the node is not an object. A member that is present but
// null counts as there, so the overloads with a default pass it to the strict read, which rejects
// it.
bool DataNode::Has(const std::string& key) const { return j_->is_object() && j_->contains(key); }

// The step that the reads by key go through: it rejects a node that is not an object and a missing
// key, then extends the pointer, so that later faults name the member itself.
DataNode DataNode::Member(const std::string& key) const {
  RequireObject();
  auto it = j_->find(key);
  if (it == j_->end()) Fail("missing member \"" + key + "\"");
  return DataNode(*it, file_, pointer_ + "/" + Escape(key));
}

DataNode DataNode::Object(const std::string& key) const {
  DataNode n = Member(key);
  n.RequireObject();
  return n;
}

std::vector<DataNode> DataNode::Array(const std::string& key) const {
  DataNode n = Member(key);
  if (!n.j_->is_array()) n.Fail("expected an array, found " + Describe(*n.j_));
  std::vector<DataNode> out;
  // Each element gets its index as the last pointer part, so the fourth entry of "characters" is
  // reported as /characters/3.
  for (size_t i = 0; i < n.j_->size(); ++i) out.emplace_back((*n.j_)[i], file_, n.pointer_ + "/" + std::to_string(i));
  return out;
}

std::string DataNode::AsString() const {
  if (!j_->is_string()) Fail("expected a string, found " + Describe(*j_));
  return j_->get<std::string>();
}

std::string DataNode::String(const std::string& key) const { return Member(key).AsString(); }

std::string DataNode::Id(const std::string& key) const {
  DataNode n = Member(key);
  std::string s = n.AsString();
  if (s.empty()) n.Fail("expected a non-empty id, found an empty string");
  return s;
}

int DataNode::Int(const std::string& key) const {
  DataNode n = Member(key);
  const nlohmann::json& v = *n.j_;
  // The parser stores a number by the way it is written, so 2 passes here while 2.0 is a float and
  // is refused.
  if (!v.is_number_integer() && !v.is_number_unsigned()) n.Fail("expected a whole number, found " + Describe(v));
  const long long x = v.get<long long>();
  if (x < INT32_MIN || x > INT32_MAX) n.Fail("expected a 32-bit whole number, found " + Describe(v));
  return int(x);
}

float DataNode::Float(const std::string& key) const {
  DataNode n = Member(key);
  if (!n.j_->is_number()) n.Fail("expected a number, found " + Describe(*n.j_));
  const double v = n.j_->get<double>();
  // The check is made on the double, because converting a value outside float's range is
  // undefined. 1e39, for instance, fits a double but is refused here.
  if (!std::isfinite(v) || std::fabs(v) > double(std::numeric_limits<float>::max()))
    n.Fail("expected a number a float can hold, found " + Describe(*n.j_));
  return float(v);
}

namespace {
std::string RangeText(DataNode::Range r) { return fmt::format("from {:g} to {:g}", r.min, r.max); }
}  // namespace

float DataNode::Float(const std::string& key, Range range) const {
  const float v = Float(key);
  // Both ends of the range are allowed. The member is looked up again only on failure, to report
  // its own pointer and the number as the file gave it.
  if (!(v >= range.min && v <= range.max))
    Member(key).Fail("expected a number " + RangeText(range) + ", found " + Describe(Member(key).value()));
  return v;
}
// The range applies to a value found in the file; def is returned as it stands, even if it lies
// outside the range.
float DataNode::Float(const std::string& key, float def, Range range) const {
  return Has(key) ? Float(key, range) : def;
}
int DataNode::Int(const std::string& key, Range range) const {
  const int v = Int(key);
  if (!(v >= range.min && v <= range.max))
    Member(key).Fail("expected a whole number " + RangeText(range) + ", found " + Describe(Member(key).value()));
  return v;
}
int DataNode::Int(const std::string& key, int def, Range range) const { return Has(key) ? Int(key, range) : def; }

// An absent key yields def unchecked. A present one must be an array of exactly three numbers,
// each within range, both ends included.
engine::Vector3 DataNode::Vec3(const std::string& key, engine::Vector3 def, Range range) const {
  if (!Has(key)) return def;
  DataNode v = Member(key);
  const auto& j = v.value();
  if (!j.is_array() || j.size() != 3) v.Fail("expected an array of three numbers");
  engine::Vector3 out;
  for (int i = 0; i < 3; ++i) {
    // An element that is not a number becomes NaN, which fails every comparison. The negated range
    // test below therefore catches wrong types and wrong values alike; written as x < min || x >
    // max it would let NaN through.
    const double x = j[size_t(i)].is_number() ? j[size_t(i)].get<double>() : std::nan("");
    if (!(x >= range.min && x <= range.max))
      v.Fail("expected an array of three numbers " + RangeText(range));
    out[i] = float(x);
  }
  return out;
}

bool DataNode::Bool(const std::string& key) const {
  DataNode n = Member(key);
  if (!n.j_->is_boolean()) n.Fail("expected true or false, found " + Describe(*n.j_));
  return n.j_->get<bool>();
}

// The overloads with a default replace only an absent member. One that is present with the wrong
// type still throws, so a mistake in the data is not hidden by the default.
std::string DataNode::String(const std::string& key, const std::string& def) const {
  return Has(key) ? String(key) : def;
}
int DataNode::Int(const std::string& key, int def) const { return Has(key) ? Int(key) : def; }
float DataNode::Float(const std::string& key, float def) const { return Has(key) ? Float(key) : def; }
bool DataNode::Bool(const std::string& key, bool def) const { return Has(key) ? Bool(key) : def; }

// Turns a misspelt member into an error. Without this, a typo in an optional member's name would
// go unnoticed and the default would be used. Listed keys that are absent are not reported here;
// the reads that need them do that.
void DataNode::AllowOnly(std::initializer_list<const char*> keys) const {
  RequireObject();
  for (auto it = j_->begin(); it != j_->end(); ++it) {
    bool known = false;
    for (const char* k : keys) known = known || it.key() == k;
    if (!known) {
      std::string list;
      for (const char* k : keys) list += std::string(list.empty() ? "" : ", ") + "\"" + k + "\"";
      // The node is built for the unexpected member, so the pointer in the message leads to it and
      // not to the object around it.
      DataNode(*it, file_, pointer_ + "/" + Escape(it.key())).Fail("unexpected member \"" + it.key() + "\" (expected one of " + list + ")");
    }
  }
}

// --- files -------------------------------------------------------------------------------------

namespace {

// Where the parser is in the document, kept from its events so that a fault found in the middle
// of a value (a number too big for a double, nesting too deep) can be named by its JSON pointer.
class PointerTracker {
 public:
  bool OnEvent(int depth, json::parse_event_t event, const json& parsed, const std::string& file) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        // The outermost container arrives with depth 0, so kMaxDataDepth containers may be nested
        // and the next one fails. Throwing before the push leaves Pointer() at the place where the
        // refused container starts.
        if (depth >= kMaxDataDepth)
          throw DataError(fmt::format("{}: {}: expected values nested at most {} deep", file, Pointer(), kMaxDataDepth));
        frames_.push_back({event == json::parse_event_t::array_start, 0, {}});
        break;
      case json::parse_event_t::key:
        // The key stays in the frame after its value ends, until the next key arrives. In {"a":1
        // "b":2} the missing comma is therefore reported at /a.
        if (!frames_.empty()) frames_.back().key = parsed.is_string() ? parsed.get<std::string>() : std::string();
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        // The closed container was itself a value of its parent, so after the pop Next() moves the
        // parent's index on, just as a plain value does.
        if (!frames_.empty()) frames_.pop_back();
        Next();
        break;
      case json::parse_event_t::value: Next(); break;
    }
    // The parser discards a value whose callback returns false, so true is needed to keep the
    // document whole.
    return true;
  }
  // Joins one part per open container. While the third element of the inner array in [10, [1, 2,
  // 3]] is being read, the outer count is 1 and the inner count is 2, which gives "/1/2".
  std::string Pointer() const {
    std::string p;
    for (const Frame& f : frames_) p += "/" + (f.array ? std::to_string(f.count) : Escape(engine::ClipText(f.key, 80)));
    // A pointer into keys nested deep is cut, so the message stays one short line.
    return p.empty() ? "/" : engine::ClipText(p, 160);
  }

 private:
  struct Frame {
    bool array;
    // Number of finished elements, which is also the index of the element now being read. It stays
    // 0 for an object, where key is used.
    size_t count;
    std::string key;
  };
  void Next() {
    if (!frames_.empty() && frames_.back().array) ++frames_.back().count;
  }
  std::vector<Frame> frames_;
};

}  // namespace

// Parses text and turns the library's exceptions into DataErrors that name the file and the
// pointer reached. `what` says what the document should hold and ends up in the message. The
// handlers for parse_error and out_of_range come before the one for json::exception, their base
// class, which would otherwise catch them first.
json ParseJsonText(const std::string& text, const std::string& file, const std::string& what) {
  PointerTracker where;
  json::parser_callback_t track = [&](int depth, json::parse_event_t event, json& parsed) {
    return where.OnEvent(depth, event, parsed, file);
  };
  try {
    return json::parse(text, track);
  } catch (const json::parse_error& e) {
    // Turn the byte offset into a line and column a person can find.
    size_t byte = e.byte == 0 ? 0 : e.byte - 1;
    if (byte > text.size()) byte = text.size();
    int line = 1, col = 1;
    for (size_t i = 0; i < byte; ++i) {
      if (text[i] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    std::string why = e.what();
    // Drops the library's prefix, which holds its error code and its own line and column, so the
    // message does not give the position twice.
    if (auto p = why.find("syntax error"); p != std::string::npos) why = why.substr(p);
    throw DataError(fmt::format("{}: {}: line {}, column {}: not valid JSON ({}); expected {}", file, where.Pointer(),
                                line, col, engine::ClipText(why, 160), what));
  } catch (const json::out_of_range& e) {
    // The one range fault of the parser: a number beyond what a double holds, such as 1e999.
    throw DataError(fmt::format("{}: {}: expected a number a double can hold ({})", file, where.Pointer(),
                                engine::ClipText(e.what(), 120)));
  } catch (const json::exception& e) {
    throw DataError(fmt::format("{}: {}: not valid JSON ({}); expected {}", file, where.Pointer(),
                                engine::ClipText(e.what(), 160), what));
  }
}

// Reads a file of at most kMaxDataFileBytes and parses it. A missing file gets its own message;
// the other read failures carry the reason that ReadRegularFile put in `why`.
json ReadJsonFile(const fs::path& file, const std::string& what) {
  std::string text;
  std::string why;
  switch (engine::ReadRegularFile(file, kMaxDataFileBytes, &text, &why)) {
    case engine::FileRead::Ok: break;
    case engine::FileRead::Missing:
      throw DataError(fmt::format("{}: missing file (expected {})", file.string(), what));
    default: throw DataError(fmt::format("{}: /: {} (expected a file holding {})", file.string(), why, what));
  }
  return ParseJsonText(text, file.string(), what);
}

// --- parsing -----------------------------------------------------------------------------------

namespace {

// Reads an "unlock" object. The type is read first because it decides which of the other members
// must be present.
Database::UnlockCondition ParseCondition(const DataNode& n) {
  n.AllowOnly({"type", "score", "scene"});
  Database::UnlockCondition uc;
  DataNode type = n.Member("type");
  if (!TryParseEnum(type.AsString(), uc.conditionType))
    type.Fail("expected one of \"None\", \"BeatRecord\", \"TotalJumps\", \"WatchAd\", \"Items\", found " +
              Describe(type.value()));
  const bool counted = uc.conditionType == Database::ConditionType::BeatRecord ||
                       uc.conditionType == Database::ConditionType::TotalJumps ||
                       uc.conditionType == Database::ConditionType::Items;
  // Types that count towards a threshold must state it, while "None" and "WatchAd" may leave it
  // out and get 0.
  uc.score = counted ? n.Int("score") : n.Int("score", 0);
  if (uc.score < 0) n.Member("score").Fail("expected a threshold of 0 or more, found " + std::to_string(uc.score));
  // Only the presence of a scene id is checked here. Whether that scene exists is tested in
  // ParseCatalogue once the scene list is complete.
  if (uc.conditionType == Database::ConditionType::BeatRecord)
    uc.scene = n.Id("scene");
  else
    uc.scene = n.String("scene", "");
  return uc;
}

// `nodes` must run parallel to `list`, since entry i of the list is reported through node i. With
// ids "Bob" and "bob" at 0 and 2, the second emplace fails and the error points at entry 2 and
// names entry 0.
template <class List, class Field>
void CheckUniqueIds(const List& list, Field field, const std::vector<DataNode>& nodes) {
  std::map<std::string, size_t> seen;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string lower = Progression::ToLower(list[i].*field);
    auto [it, fresh] = seen.emplace(lower, i);
    if (!fresh)
      nodes[i].Member("id").Fail(fmt::format("expected an id used once, but \"{}\" repeats the id of entry {} "
                                             "(ids are compared in lower case)",
                                             list[i].*field, it->second));
  }
}

}  // namespace

namespace GameData {

// Fills the three outputs from the catalogue and then checks them against each other. They are
// cleared at the start and filled step by step, so after a throw they may hold part of the data;
// Load passes locals for this reason.
void ParseCatalogue(const json& j, const std::string& file, Database& db,
                    std::vector<AssetsManager::CharacterAsset>& characterAssets,
                    std::vector<AssetsManager::PogoAsset>& pogoAssets) {
  DataNode root(j, file);
  root.AllowOnly({"characters", "scenes", "pogos", "assets"});
  db = Database{};
  characterAssets.clear();
  pogoAssets.clear();

  auto chars = root.Array("characters");
  for (const DataNode& n : chars) {
    n.AllowOnly({"id", "name", "unlock"});
    db.characterList.push_back({n.Id("id"), n.String("name"), ParseCondition(n.Object("unlock"))});
  }
  auto scenes = root.Array("scenes");
  for (const DataNode& n : scenes) {
    n.AllowOnly({"id", "name", "unlock", "sprite", "burningHazards"});
    Database::Scene s;
    s.sceneID = n.Id("id");
    s.name = n.String("name");
    s.unlockCondition = ParseCondition(n.Object("unlock"));
    s.sprite = n.String("sprite", "");
    s.burningHazards = n.Bool("burningHazards", false);
    db.sceneList.push_back(std::move(s));
  }
  auto pogos = root.Array("pogos");
  for (const DataNode& n : pogos) {
    n.AllowOnly({"id", "name", "unlock"});
    db.pogoList.push_back({n.Id("id"), n.String("name"), ParseCondition(n.Object("unlock"))});
  }
  // The node arrays kept from the loops above line up with the lists by index. The checks here and
  // below depend on that, so a loop must not skip or reorder entries.
  CheckUniqueIds(db.characterList, &Database::Character::characterID, chars);
  CheckUniqueIds(db.sceneList, &Database::Scene::sceneID, scenes);
  CheckUniqueIds(db.pogoList, &Database::Pogo::pogoID, pogos);

  DataNode assets = root.Object("assets");
  assets.AllowOnly({"characters", "pogos"});
  for (const DataNode& n : assets.Array("characters")) {
    n.AllowOnly({"id", "prefab"});
    characterAssets.push_back({n.Id("id"), n.Id("prefab")});
  }
  for (const DataNode& n : assets.Array("pogos")) {
    n.AllowOnly({"id", "prefab"});
    pogoAssets.push_back({n.Id("id"), n.Id("prefab")});
  }

  // The catalogue, the asset map and the default ids must agree.
  if (!db.GetCharacter(Progression::defaultCharacter))
    root.Member("characters").Fail("expected the default character \"" + Progression::defaultCharacter + "\"");
  if (!db.GetScene(Progression::defaultScene))
    root.Member("scenes").Fail("expected the default scene \"" + Progression::defaultScene + "\"");
  if (!db.GetPogo(Progression::defaultPogo))
    root.Member("pogos").Fail("expected the default pogo \"" + Progression::defaultPogo + "\"");

  // Has to wait until every scene is read, because a condition may name a scene further down the
  // list, and characters are read before the scenes.
  auto checkRecordScene = [&](const Database::UnlockCondition& uc, const DataNode& n) {
    if (uc.conditionType == Database::ConditionType::BeatRecord && !db.GetScene(uc.scene))
      n.Object("unlock").Member("scene").Fail("expected the id of a scene of \"scenes\", found \"" + uc.scene + "\"");
  };
  for (size_t i = 0; i < chars.size(); ++i) checkRecordScene(db.characterList[i].unlockCondition, chars[i]);
  for (size_t i = 0; i < scenes.size(); ++i) checkRecordScene(db.sceneList[i].unlockCondition, scenes[i]);
  for (size_t i = 0; i < pogos.size(); ++i) checkRecordScene(db.pogoList[i].unlockCondition, pogos[i]);

  // The match is exact, as it is in AssetsManager's lookup, although duplicate ids are compared in
  // lower case. A character "Bob" with only an asset "bob" is refused here instead of lacking a
  // model in the game. Asset entries that no character uses are accepted.
  for (size_t i = 0; i < chars.size(); ++i) {
    const std::string& id = db.characterList[i].characterID;
    bool found = false;
    for (const auto& a : characterAssets) found = found || a.id == id;
    if (!found)
      chars[i].Member("id").Fail("expected an entry with id \"" + id + "\" in /assets/characters (letter case counts)");
  }
  for (size_t i = 0; i < pogos.size(); ++i) {
    const std::string& id = db.pogoList[i].pogoID;
    bool found = false;
    for (const auto& a : pogoAssets) found = found || a.id == id;
    if (!found) pogos[i].Member("id").Fail("expected an entry with id \"" + id + "\" in /assets/pogos (letter case counts)");
  }
}

// Replaces the contents of db with the milestones in file order. Jump counts must rise strictly,
// so no two milestones share a count.
void ParseMilestones(const json& j, const std::string& file, MilestoneDB& db) {
  DataNode root(j, file);
  root.AllowOnly({"milestones"});
  db.milestones.clear();
  for (const DataNode& n : root.Array("milestones")) {
    n.AllowOnly({"numJumps", "betterThan"});
    MilestoneDB::Milestone m{n.Int("numJumps", {0, 1e6}), n.Float("betterThan")};
    // With counts 10, 25, 25 the third entry fails, because an equal count is refused as well as a
    // lower one.
    if (!db.milestones.empty() && m.numJumps <= db.milestones.back().numJumps)
      n.Member("numJumps").Fail(fmt::format("expected more jumps than the milestone before ({}), found {} "
                                            "(milestones are listed in ascending order)",
                                            db.milestones.back().numJumps, m.numJumps));
    if (m.betterThan < 0.f || m.betterThan > 100.f)
      n.Member("betterThan").Fail("expected a percentage from 0 to 100, found " + n.Member("betterThan").value().dump());
    db.milestones.push_back(m);
  }
  // The game-over window's rows start at 20, 40, 70 and 90 percent: the table must reach them all.
  if (db.milestones.empty() || db.milestones.back().betterThan < 90.f)
    root.Member("milestones").Fail("expected milestones in ascending order whose last one beats 90 percent or more");
}

// Returns the names in file order. The set serves only to find repeats, and names that differ in
// letter case count as different.
std::vector<std::string> ParseUIEvents(const json& j, const std::string& file) {
  DataNode root(j, file);
  root.AllowOnly({"events"});
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const DataNode& n : root.Array("events")) {
    std::string name = n.AsString();
    if (name.empty()) n.Fail("expected an event name, found an empty string");
    if (!seen.insert(name).second) n.Fail("expected each event name once, but \"" + name + "\" repeats");
    names.push_back(std::move(name));
  }
  return names;
}

namespace {

// Reads the "difficulty" section of the tuning file. Every member is required and there are no
// defaults, so a new field needs its key in the data file and in the AllowOnly list as well as a
// read below.
DifficultyTable ParseDifficulty(const DataNode& d) {
  d.AllowOnly({"variableAngularDrag", "initialAngularDrag", "finalAngularDrag", "finalJumpforAngularDrag",
               "correctionPower", "initialAngularDragEasy", "finalAngularDragEasy", "finalJumpforAngularDragEasy",
               "correctionPowerEasy", "presets"});
  DifficultyTable t;
  // Angular drags and schedules a playable game can have (data/README.md).
  auto drag = [](const DataNode& n, const char* key) { return n.Float(key, {0, 100}); };
  auto jumps = [&](const char* key) { return d.Int(key, {1, 100000}); };
  t.variableAngularDrag = d.Bool("variableAngularDrag");
  t.initialAngularDrag = drag(d, "initialAngularDrag");
  t.finalAngularDrag = drag(d, "finalAngularDrag");
  t.finalJumpforAngularDrag = jumps("finalJumpforAngularDrag");
  t.correctionPower = d.Float("correctionPower", {-10, 10});
  t.initialAngularDragEasy = drag(d, "initialAngularDragEasy");
  t.finalAngularDragEasy = drag(d, "finalAngularDragEasy");
  t.finalJumpforAngularDragEasy = jumps("finalJumpforAngularDragEasy");
  t.correctionPowerEasy = d.Float("correctionPowerEasy", {-10, 10});
  DataNode p = d.Object("presets");
  p.AllowOnly({"veryLow", "low", "high", "veryHigh"});
  t.veryLowAngularDrag = drag(p, "veryLow");
  t.lowAngularDrag = drag(p, "low");
  t.highAngularDrag = drag(p, "high");
  t.veryHighAngularDrag = drag(p, "veryHigh");
  return t;
}

// The list is a local static, built on first use, so a check can be registered during the static
// initialization of another source file without depending on initialization order.
std::vector<std::pair<std::string, SectionCheck>>& TuningChecks() {
  static std::vector<std::pair<std::string, SectionCheck>> checks;
  return checks;
}
std::vector<SectionCheck>& CatalogueChecks() {
  static std::vector<SectionCheck> checks;
  return checks;
}
std::vector<std::pair<std::string, SectionCheck>>& SettingsChecks() {
  static std::vector<std::pair<std::string, SectionCheck>> checks;
  return checks;
}

// The data now in force. Load writes to it only after all files and checks have passed, so its
// parts come from the same load.
struct Store {
  bool loaded = false;
  fs::path dir;
  Database catalogue;
  MilestoneDB milestones;
  std::vector<AssetsManager::CharacterAsset> characterAssets;
  std::vector<AssetsManager::PogoAsset> pogoAssets;
  UIEvents events;
  // Starts as an empty object, so asking for a section before the first load throws a DataError
  // about a missing member.
  json tuning = json::object();
  json settings = json::object();
  std::string tuningFile, settingsFile;
  // Goes up only when a Load completes. Code that caches derived values can compare it with a
  // remembered count to notice new data.
  unsigned loadCount = 0;
};
Store& S() {
  static Store s;
  return s;
}

}  // namespace

// Throws on the first fault. Reading and checking must stay above the install step: a throw after
// the Store has been touched would leave a mix of old and new data.
void Load(const fs::path& dataDir) {
  const fs::path catalogueFile = dataDir / "catalogue.json";
  const fs::path milestonesFile = dataDir / "milestones.json";
  const fs::path eventsFile = dataDir / "ui_events.json";
  const fs::path tuningFile = dataDir / "tuning.json";
  const fs::path settingsFile = dataDir / "settings.json";

  Database catalogue;
  std::vector<AssetsManager::CharacterAsset> characterAssets;
  std::vector<AssetsManager::PogoAsset> pogoAssets;
  const json catalogueJson = ReadJsonFile(catalogueFile, "the catalogue of characters, scenes and pogos");
  ParseCatalogue(catalogueJson, catalogueFile.string(), catalogue, characterAssets, pogoAssets);
  // These checks get the root of the catalogue, after ParseCatalogue has accepted it. The node
  // points into the local catalogueJson, so a check must not keep it beyond the call.
  for (const auto& check : CatalogueChecks()) check(DataNode(catalogueJson, catalogueFile.string()));
  MilestoneDB milestones;
  // The JSON returned by ReadJsonFile is a temporary that dies at the end of this statement, so
  // the parser has to copy what it keeps. The same holds for the UI events below.
  ParseMilestones(ReadJsonFile(milestonesFile, "the table of jump milestones"), milestonesFile.string(), milestones);
  std::vector<std::string> eventNames =
      ParseUIEvents(ReadJsonFile(eventsFile, "the list of named UI events"), eventsFile.string());
  json tuning = ReadJsonFile(tuningFile, "the tuning values, one object per subsystem");
  DataNode tuningRoot(tuning, tuningFile.string());
  tuningRoot.RequireObject();
  DifficultyTable difficulty = ParseDifficulty(tuningRoot.Object("difficulty"));
  json settings = ReadJsonFile(settingsFile, "the deployment settings, one object per subsystem");
  DataNode settingsRoot(settings, settingsFile.string());
  settingsRoot.RequireObject();
  // A registered section becomes mandatory: Object throws when the file lacks it, before the check
  // itself is called.
  for (const auto& [section, check] : TuningChecks()) check(tuningRoot.Object(section));
  for (const auto& [section, check] : SettingsChecks()) check(settingsRoot.Object(section));

  // Everything is good: install it.
  Store& s = S();
  s.dir = dataDir;
  s.catalogue = std::move(catalogue);
  s.milestones = std::move(milestones);
  s.characterAssets = std::move(characterAssets);
  s.pogoAssets = std::move(pogoAssets);
  // tuningRoot and settingsRoot still point at the local documents, which are moved from here, so
  // neither node may be read after this.
  s.tuning = std::move(tuning);
  s.settings = std::move(settings);
  s.tuningFile = tuningFile.string();
  s.settingsFile = settingsFile.string();
  s.events.Events.clear();
  // Each load makes new NamedEvent objects, even for unchanged names. A pointer kept from an
  // earlier load refers to an event that is no longer in this list.
  for (auto& n : eventNames) s.events.Events.push_back(std::make_shared<NamedEvent>(n));
  s.events.OnEnable();
  // The difficulty values go to GameParameters and not to the Store. Applying them after the last
  // check keeps a rejected load from changing them.
  GameParameters::ApplyTable(difficulty);
  s.loaded = true;
  ++s.loadCount;
}

// Takes effect from the next Load; data already installed is not checked again. Several checks may
// be registered for one section, and they run in the order of registration.
void RegisterTuningCheck(const std::string& section, SectionCheck check) {
  TuningChecks().emplace_back(section, std::move(check));
}
void RegisterCatalogueCheck(SectionCheck check) { CatalogueChecks().push_back(std::move(check)); }
void RegisterSettingsCheck(const std::string& section, SectionCheck check) {
  SettingsChecks().emplace_back(section, std::move(check));
}

bool IsLoaded() { return S().loaded; }
unsigned LoadCount() { return S().loadCount; }
const fs::path& DataDir() { return S().dir; }
// The reference stays usable across loads because the Store itself is never replaced, but a reload
// changes what it refers to. Pointers and iterators to single entries must not be kept over a
// Load.
const Database& Catalogue() { return S().catalogue; }
const MilestoneDB& Milestones() { return S().milestones; }
const std::vector<AssetsManager::CharacterAsset>& CharacterAssets() { return S().characterAssets; }
const std::vector<AssetsManager::PogoAsset>& PogoAssets() { return S().pogoAssets; }
UIEvents& Events() { return S().events; }
const json& Tuning() { return S().tuning; }
const json& Settings() { return S().settings; }
// The returned node points into the Store's JSON, so it should be read at once and fetched again
// after a Load. A missing section throws a DataError.
DataNode TuningSection(const std::string& name) { return DataNode(S().tuning, S().tuningFile).Object(name); }
DataNode SettingsSection(const std::string& name) { return DataNode(S().settings, S().settingsFile).Object(name); }

namespace {
fs::path& ChosenDataDir() {
  static fs::path dir;
  return dir;
}
}  // namespace

// A path set here is preferred to the search in DefaultDataDir and is not checked for existence.
// Setting an empty path brings the search back.
void SetDataDir(fs::path dir) { ChosenDataDir() = std::move(dir); }

// Finds the data from the location of the executable, so the result does not depend on the working
// directory unless /proc/self/exe cannot be read.
fs::path DefaultDataDir() {
  if (!ChosenDataDir().empty()) return ChosenDataDir();
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::path("data");
  const fs::path bin = exe.parent_path();
  // For an executable /opt/game/bin/app the order is /opt/game/bin/data, /opt/game/data, then
  // /opt/game/share/boundle/data. The first that holds a catalogue.json is taken; the other files
  // are not looked for here.
  const fs::path candidates[] = {bin / "data", bin.parent_path() / "data", bin.parent_path() / "share" / "boundle" / "data"};
  for (const fs::path& dir : candidates)
    if (fs::is_regular_file(dir / "catalogue.json", ec)) return dir;
  return candidates[0];  // the load names what is missing there
}

}  // namespace GameData

// Wraps Load for callers that want a result instead of an exception. `error` may be null, and it
// is left untouched on success.
bool LoadGameData(const fs::path& dataDir, std::string* error) {
  try {
    GameData::Load(dataDir);
    return true;
  } catch (const DataError& e) {
    if (error) *error = e.what();
    return false;
  } catch (const std::exception& e) {
    // Other exceptions, such as a filesystem error, need not say which data was being read, so the
    // directory is put in front. A DataError already names its file.
    if (error) *error = fmt::format("{}: the game data could not be loaded: {}", dataDir.string(), e.what());
    return false;
  }
}
