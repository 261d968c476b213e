// The shipped data files, and the one clear message a bad data file stops the start with.
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "content/DataFiles.h"
#include "content/Progression.h"
#include "core/UIEvents.h"
#include "engine/Prefs.h"
#include "game/GameParameters.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Each test works on copies of the shipped files in a folder of its own, breaks one or more of
// them and loads that folder. The loaded data is shared by the whole process, which is why the
// teardown loads the shipped files again for the tests that follow.
class DataFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // Two random numbers in the name keep test processes running at the same time out of each
    // other's folder.
    dir = fs::temp_directory_path() / ("boundle-data-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir);
    Restore();
  }
  // Back to copies of the shipped files.
  void Restore() {
    // Overwriting undoes edits to files, but it cannot replace a folder of the same name, so a
    // test that makes one has to remove it first.
    for (const char* f : {"catalogue.json", "milestones.json", "ui_events.json", "tuning.json", "settings.json",
                          "promoted_apps.json"})
      fs::copy_file(GameData::DefaultDataDir() / f, dir / f, fs::copy_options::overwrite_existing);
  }
  void TearDown() override {
    // With an error code the removal does not throw, so a leftover folder cannot stop the reload
    // below.
    std::error_code ec;
    fs::remove_all(dir, ec);
    std::string error;
    LoadGameData(GameData::DefaultDataDir(), &error);  // leave the shipped data loaded
  }
  // Parsing throws on malformed text, so this and Edit need a file that is still valid JSON.
  json Read(const std::string& f) {
    std::ifstream in(dir / f);
    return json::parse(in);
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before a load
  // reads it.
  void Write(const std::string& f, const json& j) { std::ofstream(dir / f) << j.dump(2); }
  void Edit(const std::string& f, const std::function<void(json&)>& change) {
    json j = Read(f);
    change(j);
    Write(f, j);
  }
  // Expects the load to be refused and hands back its message. A load that succeeds by surprise is
  // recorded as a failure, and the test goes on.
  std::string LoadError() {
    std::string error;
    EXPECT_FALSE(LoadGameData(dir, &error));
    return error;
  }
  fs::path dir;
};

TEST_F(DataFilesTest, TheShippedDataLoadsAndFollowsTheContentRules) {
  std::string error;
  ASSERT_TRUE(LoadGameData(GameData::DefaultDataDir(), &error)) << error;
  const Database& db = GameData::Catalogue();
  // These are lower limits, so content can be added without touching the test.
  EXPECT_GE(db.characterList.size(), 6u);
  EXPECT_GE(db.sceneList.size(), 3u);
  EXPECT_GE(db.pogoList.size(), 4u);
  ASSERT_NE(db.GetCharacter("sanic"), nullptr);
  EXPECT_EQ(db.GetCharacter("sanic")->unlockCondition.conditionType, Database::ConditionType::WatchAd);
  // The condition type's enum value is the index, so each value must stay below 5.
  int byType[5] = {};
  for (const auto& c : db.characterList) ++byType[int(c.unlockCondition.conditionType)];
  EXPECT_GE(byType[int(Database::ConditionType::WatchAd)], 2);
  EXPECT_GE(byType[int(Database::ConditionType::TotalJumps)], 1);
  EXPECT_GE(byType[int(Database::ConditionType::BeatRecord)], 1);
  EXPECT_GE(byType[int(Database::ConditionType::Items)], 1);
  bool burning = false;
  for (const auto& s : db.sceneList) burning = burning || s.burningHazards;
  EXPECT_TRUE(burning);
  bool adPogo = false;
  for (const auto& p : db.pogoList) adPogo = adPogo || p.unlockCondition.conditionType == Database::ConditionType::WatchAd;
  EXPECT_TRUE(adPogo);
  for (const auto& c : db.characterList) EXPECT_FALSE(c.name.empty()) << c.characterID;
  // This count is exact, and the repeated-event case further down relies on it: it appends one
  // entry and expects the message to name index 18.
  EXPECT_EQ(GameData::Events().runtimeEvents.size(), 18u);
  // One value from the tuning table shows that this file reached the game's parameters as well.
  EXPECT_FLOAT_EQ(GameParameters::Table().finalAngularDragEasy, 0.3f);
}

TEST_F(DataFilesTest, FirstUnlocksComeWithinAFewEarlyRuns) {
  // A beginner's run is a handful of jumps: something new should come within about five runs.
  std::string error;
  ASSERT_TRUE(LoadGameData(GameData::DefaultDataDir(), &error)) << error;
  const Database& db = GameData::Catalogue();
  // The start value of 2^30 lies above any sensible threshold, so the test also fails when nothing
  // unlocks by total jumps.
  int cheapest = 1 << 30;
  for (const auto* list : {&db.characterList}) {
    for (const auto& c : *list)
      if (c.unlockCondition.conditionType == Database::ConditionType::TotalJumps)
        cheapest = std::min(cheapest, c.unlockCondition.score);
  }
  // Characters and pogos share one minimum: it does not matter which kind unlocks first.
  for (const auto& p : db.pogoList)
    if (p.unlockCondition.conditionType == Database::ConditionType::TotalJumps)
      cheapest = std::min(cheapest, p.unlockCondition.score);
  // 25 jumps over five runs is five jumps a run.
  EXPECT_LE(cheapest, 25);
}

// One way to break a file. The change edits the parsed JSON, and each text in the last field must
// appear somewhere in the message, in no set order.
struct BadCase {
  const char* what;
  const char* file;
  std::function<void(json&)> change;
  std::vector<std::string> mentions;  // the message names the file, the place and what was expected
};

TEST_F(DataFilesTest, ABadFileIsRefusedWithOneMessageNamingFilePlaceAndExpectation) {
  // The indices follow the order of the shipped lists, so reordering those files means revisiting
  // these cases. Number cases differ in what catches them: 1e308 fits a double but exceeds the
  // largest float, about 3.4e38, whereas 1e20 fits a float and is refused by the range alone.
  const BadCase cases[] = {
      {"a wrong condition type", "catalogue.json",
       [](json& j) { j["characters"][2]["unlock"]["type"] = "Jumps"; },
       {"catalogue.json", "/characters/2/unlock/type", "\"TotalJumps\"", "\"Jumps\""}},
      {"a threshold that is text", "catalogue.json", [](json& j) { j["pogos"][1]["unlock"]["score"] = "ten"; },
       {"/pogos/1/unlock/score", "whole number"}},
      {"the default character missing", "catalogue.json",
       [](json& j) {
         // The asset entry goes too, so the two lists still match and the missing default is the
         // one thing wrong.
         j["characters"].erase(0);
         j["assets"]["characters"].erase(0);
       },
       {"/characters", "\"zelka\""}},
      {"the default scene missing", "catalogue.json", [](json& j) { j["scenes"][0]["id"] = "sand_map"; },
       {"/scenes", "\"beach_map\""}},
      {"the default pogo missing", "catalogue.json",
       [](json& j) {
         // The id changes in both lists for the same reason: a mismatch between them would be a
         // different error.
         j["pogos"][0]["id"] = "pogo00";
         j["assets"]["pogos"][0]["id"] = "pogo00";
       },
       {"/pogos", "\"pogo01\""}},
      {"a record condition naming no scene", "catalogue.json",
       [](json& j) { j["characters"][3]["unlock"]["scene"] = "moon_map"; },
       {"/characters/3/unlock/scene", "moon_map"}},
      {"a record condition without a scene", "catalogue.json",
       [](json& j) { j["characters"][3]["unlock"].erase("scene"); }, {"/characters/3/unlock", "\"scene\""}},
      {"a character without an asset entry", "catalogue.json",
       [](json& j) { j["assets"]["characters"].erase(1); }, {"/characters/1/id", "/assets/characters", "sanic"}},
      {"a pogo whose asset differs in letter case", "catalogue.json",
       [](json& j) { j["assets"]["pogos"][2]["id"] = "POGO03"; }, {"/pogos/2/id", "/assets/pogos"}},
      {"a repeated id", "catalogue.json", [](json& j) { j["characters"][4]["id"] = "Bruno"; },
       {"/characters/4/id", "repeats"}},
      {"a misspelt key", "catalogue.json", [](json& j) { j["scenes"][1]["nmae"] = "x"; },
       {"/scenes/1/nmae", "unexpected member"}},
      {"milestones out of order", "milestones.json", [](json& j) { j["milestones"][3]["numJumps"] = 2; },
       {"milestones.json", "/milestones/3/numJumps", "ascending"}},
      {"a share above 100 percent", "milestones.json", [](json& j) { j["milestones"][0]["betterThan"] = 120; },
       {"/milestones/0/betterThan", "0 to 100"}},
      {"a repeated event", "ui_events.json", [](json& j) { j["events"].push_back("Menu.Start"); },
       {"ui_events.json", "/events/18", "Menu.Start"}},
      {"no difficulty table", "tuning.json", [](json& j) { j.erase("difficulty"); },
       {"tuning.json", "\"difficulty\""}},
      {"a schedule of zero jumps", "tuning.json", [](json& j) { j["difficulty"]["finalJumpforAngularDrag"] = 0; },
       {"/difficulty/finalJumpforAngularDrag", "from 1 to 100000"}},
      {"settings that are not an object", "settings.json", [](json& j) { j = json::array(); },
       {"settings.json", "expected an object"}},
      // Values that pass a type check and then stall the game.
      {"a mass that is infinite as a float", "tuning.json", [](json& j) { j["jumper"]["mass"] = 1e308; },
       {"tuning.json", "/jumper/mass", "float"}},
      {"a bounce force of 1e20", "tuning.json", [](json& j) { j["jumper"]["forceAmmount"] = 1e20; },
       {"/jumper/forceAmmount", "from 0.01 to 1000"}},
      {"a foot of 1e20", "tuning.json", [](json& j) { j["jumper"]["footRadius"] = 1e20; }, {"/jumper/footRadius"}},
      {"a hit box of 1e20", "tuning.json", [](json& j) { j["jumper"]["hitBoxSize"][1] = 1e20; },
       {"/jumper/hitBoxSize", "from 0.01 to 10"}},
      {"a bad game section stops the start too", "tuning.json",
       [](json& j) { j["game"]["itemPickerRadius"] = "wide"; }, {"/game/itemPickerRadius", "expected a number"}},
      {"a misspelt game key", "tuning.json", [](json& j) { j["game"]["camera"]["lookup"] = 1; },
       {"/game/camera/lookup", "unexpected member"}},
      {"a bot that never lands", "tuning.json", [](json& j) { j["bot"]["maxJumps"] = 0; }, {"/bot/maxJumps"}},
      {"a prefab path in another letter case", "catalogue.json",
       [](json& j) { j["assets"]["characters"][0]["prefab"] = "Characters/Zelka"; },
       {"/assets/characters/0/prefab", "letter case", "Characters/Zelka"}},
      {"a pogo prefab that is not built", "catalogue.json",
       [](json& j) { j["assets"]["pogos"][1]["prefab"] = "Pogos/pogo99"; }, {"/assets/pogos/1/prefab"}},
      {"an empty milestone table", "milestones.json", [](json& j) { j["milestones"] = json::array(); },
       {"milestones.json", "/milestones", "90 percent"}},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from fresh copies, so an earlier edit cannot cause the message being
    // checked.
    Restore();
    Edit(c.file, c.change);
    const std::string error = LoadError();
    // The message has to stay on one line.
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
    for (const std::string& m : c.mentions) EXPECT_NE(error.find(m), std::string::npos) << error << "\nlacks " << m;
  }
}

TEST_F(DataFilesTest, MissingAndMalformedFiles) {
  fs::remove(dir / "milestones.json");
  std::string error = LoadError();
  EXPECT_NE(error.find("milestones.json"), std::string::npos) << error;
  EXPECT_NE(error.find("missing file"), std::string::npos) << error;

  // This copy has no overwrite option and works because the file was removed above.
  fs::copy_file(GameData::DefaultDataDir() / "milestones.json", dir / "milestones.json");
  std::ofstream(dir / "ui_events.json") << "{\n  \"events\": [\n    \"Menu.Start\",\n  ]\n}\n";
  error = LoadError();
  EXPECT_NE(error.find("ui_events.json"), std::string::npos) << error;
  EXPECT_NE(error.find("line 4"), std::string::npos) << error;
  EXPECT_NE(error.find("not valid JSON"), std::string::npos) << error;
}

TEST_F(DataFilesTest, HostileFilesAreNamedWithFilePointerAndExpectation) {
  // Writes raw text, since a JSON value could not hold the malformed and oversized input used
  // here.
  auto text = [&](const std::string& f, const std::string& body) { std::ofstream(dir / f, std::ios::trunc) << body; };
  // A number no double holds, in the middle of a section.
  std::string tuning;
  {
    std::ifstream in(dir / "tuning.json");
    tuning.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The search needs the key followed by a colon and exactly one space, as the shipped file has
  // it.
  const size_t at = tuning.find("\"forceAmmount\": ");
  ASSERT_NE(at, std::string::npos);
  // The entry is taken to end at the next comma, so it must not be the last of its section. The
  // comma itself stays, and the text around the new number remains valid.
  const size_t end = tuning.find(',', at);
  ASSERT_NE(end, std::string::npos);
  tuning.replace(at, end - at, "\"forceAmmount\": 1e999");
  text("tuning.json", tuning);
  std::string error = LoadError();
  EXPECT_NE(error.find("tuning.json: /jumper/forceAmmount: expected a number a double can hold"), std::string::npos)
      << error;
  Restore();

  // A folder in place of a file.
  fs::remove(dir / "milestones.json");
  fs::create_directory(dir / "milestones.json");
  error = LoadError();
  EXPECT_NE(error.find("milestones.json: /: it is a folder, not a file"), std::string::npos) << error;
  // The folder has to go first, because Restore cannot copy a file over it.
  fs::remove(dir / "milestones.json");
  Restore();

  // Nesting 80,000 deep, and a 5 MB string where a number belongs: short messages, no crash.
  text("ui_events.json", "{\"events\": " + std::string(80000, '[') + std::string(80000, ']') + "}");
  error = LoadError();
  // The brackets are balanced, so the depth alone is at fault. Failure output is cut to 300
  // characters in case the message itself is huge.
  EXPECT_NE(error.find("ui_events.json: /events/0/0"), std::string::npos) << error.substr(0, 300);
  EXPECT_NE(error.find("nested at most"), std::string::npos) << error.substr(0, 300);
  EXPECT_LT(error.size(), 500u);
  Restore();
  // Long keys nested deep: the pointer is cut, not the whole key path printed (found by fuzzing).
  std::string deepKeys;
  // Sixty keys of 70 letters would make a pointer of some 4,260 characters with the slashes, far
  // over the 500 allowed for the whole message.
  for (int i = 0; i < 60; ++i) deepKeys += "{\"" + std::string(70, char('a' + i % 26)) + "\": ";
  text("milestones.json", deepKeys + "1e999" + std::string(60, '}'));
  error = LoadError();
  EXPECT_NE(error.find("milestones.json: /aaaa"), std::string::npos) << error.substr(0, 300);
  EXPECT_LT(error.size(), 500u) << error;
  Restore();
  // 5 << 20 is 5,242,880 characters, so a message that quoted the value in full would break the
  // limit below.
  Edit("tuning.json", [](json& j) { j["jumper"]["mass"] = std::string(5 << 20, 'x'); });
  error = LoadError();
  EXPECT_NE(error.find("/jumper/mass"), std::string::npos) << error.substr(0, 300);
  EXPECT_LT(error.size(), 500u);
}

TEST_F(DataFilesTest, ASubsystemsOwnCheckStopsTheStartWithItsMessage) {
  // Stays registered for the process: the shipped value passes it.
  GameData::RegisterTuningCheck("difficulty", [](const DataNode& d) {
    // The check receives the section it was registered for. Failing on the member puts the file
    // and the pointer in front of the text, so the check supplies just the expectation.
    if (d.Float("initialAngularDrag") > 50.f) d.Member("initialAngularDrag").Fail("expected a drag of 50 or less");
  });
  Edit("tuning.json", [](json& j) { j["difficulty"]["initialAngularDrag"] = 99; });
  const std::string error = LoadError();
  EXPECT_NE(error.find("tuning.json: /difficulty/initialAngularDrag: expected a drag of 50 or less"), std::string::npos)
      << error;
  Restore();
  std::string none;
  // With the check still registered, the restored copies must load, which shows that it refuses
  // the edited value and not the section as such.
  EXPECT_TRUE(LoadGameData(dir, &none)) << none;
}

TEST_F(DataFilesTest, ARefusedLoadKeepsWhatWasLoadedAndLeavesThePreferencesAlone) {
  std::string error;
  ASSERT_TRUE(LoadGameData(GameData::DefaultDataDir(), &error));
  // Remembered before the refused load, to compare with afterwards.
  const size_t characters = GameData::Catalogue().characterList.size();
  engine::PrefsStore prefs;
  // From here preferences go to an empty local store, so a single write during the load would show
  // in its size.
  engine::PlayerPrefs::Use(&prefs);
  // This edit is valid, with a character and its asset entry. The refusal comes from the other
  // file, so a catalogue applied before all files were checked would show one character more.
  Edit("catalogue.json", [](json& j) {
    j["characters"].push_back({{"id", "extra"}, {"name", "X"}, {"unlock", {{"type", "None"}}}});
    j["assets"]["characters"].push_back({{"id", "extra"}, {"prefab", "Characters/zelka"}});
  });
  Edit("tuning.json", [](json& j) { j["difficulty"]["presets"]["low"] = -1; });
  EXPECT_FALSE(LoadGameData(dir, &error));
  EXPECT_NE(error.find("/difficulty/presets/low"), std::string::npos) << error;
  EXPECT_EQ(GameData::Catalogue().characterList.size(), characters);
  EXPECT_EQ(prefs.Size(), 0u);
  // The store is local to this test, so the pointer to it must be dropped before the test returns.
  engine::PlayerPrefs::Use(nullptr);
}

}  // namespace
