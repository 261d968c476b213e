// The content catalogue, the unlock rules, the milestones, the asset map and the progress store.
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/AssetsManager.h"
#include "content/Database.h"
#include "content/Progression.h"
#include "engine/Prefs.h"
#include "game/Blackboard.h"
#include "tests/game/GameFixture.h"

namespace {

using CT = Database::ConditionType;

// Checks how lifetime counters turn into unlocked content and how the results are stored. The
// Blackboard compares a condition with the counters kept by GameSession, and its sweeps record
// what was earned through Progression, which writes to PlayerPrefs. Some tests give the hub a
// small local Database, others use the shipped catalogue. The remaining tests cover id lookups,
// asset templates, milestones and the stored progress keys. Sweeps leave out what is already
// unlocked, so InitializeSaveGame has to run first where default items must not be reported.
class UnlockTest : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    hub = Blackboard::Instance();
  }
  // Takes the score before the scene so that the scene can be left out; the braces put them back
  // in the order of the struct's fields.
  static Database::UnlockCondition Cond(CT t, int score, std::string scene = "") { return {t, std::move(scene), score}; }
  Blackboard* hub = nullptr;
};

TEST_F(UnlockTest, ConditionTestsReadTheLifetimeCounters) {
  GameSession::SetTotalJumps(100);
  GameSession::SetTotalItems(7);
  GameSession::SetMaxJumps(12);
  // The three counters hold different values, so reading the wrong one shows up in progress.
  // Progress is the raw counter, not capped at the threshold: a threshold of 0 still reports 100.
  // Types that no counter can satisfy report 0 and are not met, even with a threshold of 0.
  const struct {
    const char* what;
    Database::UnlockCondition uc;
    bool met;
    int progress;
  } table[] = {
      {"jumps reached exactly", Cond(CT::TotalJumps, 100), true, 100},
      {"jumps one short", Cond(CT::TotalJumps, 101), false, 100},
      {"items", Cond(CT::Items, 7), true, 7},
      {"items short", Cond(CT::Items, 8), false, 7},
      {"record, whatever scene it names", Cond(CT::BeatRecord, 12, "volcano_map"), true, 12},
      {"record short", Cond(CT::BeatRecord, 13, "beach_map"), false, 12},
      {"threshold 0 is met", Cond(CT::TotalJumps, 0), true, 100},
      {"watch ad never", Cond(CT::WatchAd, 0), false, 0},
      {"none never", Cond(CT::None, 0), false, 0},
      {"a value outside the members never", Cond(static_cast<CT>(9), 0), false, 0},
  };
  for (const auto& row : table) {
    // Starts at a value no row expects, so a call that leaves progress unwritten fails the
    // comparison, including when the condition is not met.
    int progress = -1;
    EXPECT_EQ(hub->IsUnlockConditionsMet(&row.uc, progress), row.met) << row.what;
    EXPECT_EQ(progress, row.progress) << row.what;
  }
  int progress = -1;
  // A null condition is accepted: it counts as not met and still sets progress to 0.
  EXPECT_FALSE(hub->IsUnlockConditionsMet(nullptr, progress));
  EXPECT_EQ(progress, 0);
}

TEST_F(UnlockTest, TotalJumpsAtNinetyNineAndAHundred) {
  // The same condition object is used for both calls; only the counter changes, so the result has
  // to be worked out afresh each time. The threshold is inclusive: 99 fails and 100 passes.
  auto uc = Cond(CT::TotalJumps, 100);
  int progress = 0;
  GameSession::SetTotalJumps(99);
  EXPECT_FALSE(hub->IsUnlockConditionsMet(&uc, progress));
  EXPECT_EQ(progress, 99);
  GameSession::SetTotalJumps(100);
  EXPECT_TRUE(hub->IsUnlockConditionsMet(&uc, progress));
  EXPECT_EQ(progress, 100);
}

TEST_F(UnlockTest, ASweepUnlocksEveryEarnedItemOnceInListOrder) {
  Database db;
  // "late" needs more jumps than "early" but stands before it, so the expected result tells list
  // order from threshold order. With 60 jumps and 2 items, the thresholds 50, 10 and 2 are all
  // reached, while "ad" cannot be earned by counters.
  db.characterList = {{"zelka", "Zelka", Cond(CT::None, 0)},
                      {"late", "Late", Cond(CT::TotalJumps, 50)},
                      {"early", "Early", Cond(CT::TotalJumps, 10)},
                      {"ad", "Ad", Cond(CT::WatchAd, 0)},
                      {"picker", "Picker", Cond(CT::Items, 2)}};
  // The hub is given the address of a local object, so db has to outlive every sweep made in this
  // test.
  hub->database = &db;
  // Unlocks the default character. Its condition is None, which is never met, so a sweep could not
  // unlock it.
  Progression::InitializeSaveGame();
  EXPECT_TRUE(hub->CheckAndUnlockCharacters().empty()) << "a fresh player earns nothing";
  GameSession::SetTotalJumps(60);
  GameSession::SetTotalItems(2);
  EXPECT_EQ(hub->CheckAndUnlockCharacters(), (std::vector<std::string>{"late", "early", "picker"}));
  EXPECT_TRUE(Progression::IsCharacterUnlocked("late"));
  EXPECT_FALSE(Progression::IsCharacterUnlocked("ad"));
  EXPECT_TRUE(hub->CheckAndUnlockCharacters().empty()) << "already unlocked items are not listed again";
}

// An unlock is the player's progress: it reaches the disk with the sweep that made it, not with
// whatever saves next (in play that is a record jump, which then carried the new keys).
TEST_F(UnlockTest, WhatASweepUnlocksIsOnDiskAtOnce) {
  engine::PrefsStore& store = UseDiskPrefs();
  Database db;
  db.characterList = {{"zelka", "Zelka", Cond(CT::None, 0)}, {"early", "Early", Cond(CT::TotalJumps, 10)}};
  // Only the fields this test needs are filled in. The first scene keeps its default condition and
  // the second is earned at 10 jumps.
  db.sceneList.resize(2);
  db.sceneList[0].sceneID = "beach_map";
  db.sceneList[1].sceneID = "cave_map";
  db.sceneList[1].unlockCondition = Cond(CT::TotalJumps, 10);
  hub->database = &db;
  GameSession::SetTotalJumps(10);  // saves
  // Gets the counter's own save out of the way before the sweep, so that it is not what carries
  // the new unlock keys.
  ASSERT_TRUE(store.Flush());
  hub->CheckAndUnlockAll();
  ASSERT_TRUE(store.Flush());
  std::ifstream in(store.FilePath());
  // Whole-number preferences sit under "int" in the file. The element is copied out, because a
  // reference would point into the parsed document, which is gone after this statement. A key that
  // is absent reads as 0 below and fails the check without an exception.
  const auto saved = nlohmann::json::parse(in)["int"];
  EXPECT_EQ(saved.value("CHAR_early", 0), 1);
  EXPECT_EQ(saved.value("SCENE_cave_map", 0), 1);
}

TEST_F(UnlockTest, SceneAndPogoSweepsAndTheCatalogueTwins) {
  // With 1000 in every counter, all shipped scenes and all pogos not tied to a video must be
  // earned. A catalogue entry asking for more than that would make this test fail.
  GameSession::SetTotalJumps(1000);
  GameSession::SetMaxJumps(1000);
  GameSession::SetTotalItems(1000);
  Progression::InitializeSaveGame();
  const Database& db = GameData::Catalogue();
  std::vector<std::string> scenes = hub->CheckAndUnlockScenes();
  std::vector<std::string> pogos = hub->CheckAndUnlockPogos();
  std::vector<std::string> expectedScenes, expectedPogos;
  // No condition type is filtered out here, unlike for the pogos below, so a shipped scene that
  // could only be unlocked by a video would break the comparison. The default is skipped because
  // it was unlocked before the sweep.
  for (const auto& s : db.sceneList)
    if (s.sceneID != Progression::defaultScene) expectedScenes.push_back(s.sceneID);
  for (const auto& p : db.pogoList)
    if (p.unlockCondition.conditionType != CT::WatchAd && p.pogoID != Progression::defaultPogo)
      expectedPogos.push_back(p.pogoID);
  EXPECT_EQ(scenes, expectedScenes);
  EXPECT_EQ(pogos, expectedPogos);
  // The lookups by id ignore letter case and test the condition itself, so a scene that the sweep
  // has just unlocked still answers true. An unknown id answers false.
  EXPECT_TRUE(hub->IsSceneUnlockConditionsMet("CITY_MAP"));
  EXPECT_FALSE(hub->IsCharacterUnlockConditionsMet("sanic")) << "unlocked only by a video";
  EXPECT_FALSE(hub->IsCharacterUnlockConditionsMet("nobody"));
}

// The two scene ids differ only in letter case, so "BEACH_map" matches both and the name tells
// which entry was returned. An unknown id gives a null pointer, for the item as well as for its
// unlock condition, so callers have to check before reading a score.
TEST(DatabaseLookup, IdsMatchInAnyLetterCaseAssetsOnlyExactly) {
  Database db;
  db.sceneList = {{"Beach_Map", "Beach", {}, "", false}, {"beach_map", "Second", {}, "", false}};
  db.characterList = {{"zelka", "Zelka", {CT::TotalJumps, "", 5}}};
  db.pogoList = {{"pogo01", "Classic", {}}};
  ASSERT_NE(db.GetScene("BEACH_map"), nullptr);
  EXPECT_EQ(db.GetScene("BEACH_map")->name, "Beach") << "the first match in list order";
  EXPECT_EQ(db.GetScene("desert"), nullptr);
  EXPECT_EQ(db.GetCharacterUnlockCondition("ZELKA")->score, 5);
  EXPECT_EQ(db.GetPogoUnlockCondition("none"), nullptr);
  EXPECT_NE(db.GetPogo("POGO01"), nullptr);
}

TEST(ConditionNames, SpelledAsThePlayerSeesThem) {
  EXPECT_EQ(ConditionTypeName(CT::BeatRecord), "BeatRecord");
  EXPECT_EQ(ConditionTypeName(CT::TotalJumps), "TotalJumps");
  EXPECT_EQ(ConditionTypeName(CT::WatchAd), "WatchAd");
  EXPECT_EQ(ConditionTypeName(CT::Items), "Items");
  EXPECT_EQ(ConditionTypeName(CT::None), "None");
  // Pins the number as well as the names: a new member placed before Items without a value of its
  // own would shift it.
  EXPECT_EQ(int(CT::Items), 4);
}

using AssetsTest = GameTest;

// Only the template for zelka is registered, so bruno is listed in the map but has nothing behind
// it. An id missing from the map gives null without an error; a listed id whose template is
// missing gives null and logs the template's path.
TEST_F(AssetsTest, AssetLookupIsCaseSensitiveAndNamesAMissingTemplate) {
  engine::Resources::Register("Characters/zelka", [](engine::GameObject&) {});
  auto* am = Make<AssetsManager>("assets");
  am->characterAssets = {{"zelka", "Characters/zelka"}, {"bruno", "Characters/bruno"}};
  am->pogoAssets = {{"pogo01", "Pogos/pogo01"}};
  EXPECT_EQ(am->GetCharacterAssetPrefab("zelka"), engine::Resources::Load("Characters/zelka"));
  EXPECT_EQ(am->GetCharacterAssetPrefab("Zelka"), nullptr);
  // Has to come before the lookup of bruno, which does log an error.
  EXPECT_FALSE(log_->Contains(engine::LogLevel::Error, "AssetsManager"));
  EXPECT_EQ(am->GetCharacterAssetPrefab("bruno"), nullptr);
  EXPECT_TRUE(log_->Contains(engine::LogLevel::Error, "'Characters/bruno'"));
  EXPECT_EQ(am->GetPogoAssetPrefab("pogo01"), nullptr);
}

TEST(Milestones, TheLastReachedMilestoneInListOrder) {
  MilestoneDB db;
  db.milestones = {{10, 40.f}, {25, 70.f}};
  // Stays null when no milestone is reached. On success it points into the list, so it has to be
  // asked for again after the list is replaced.
  const MilestoneDB::Milestone* m = nullptr;
  EXPECT_FALSE(db.GetCurrentMilestone(9, m));
  EXPECT_EQ(m, nullptr);
  ASSERT_TRUE(db.GetCurrentMilestone(10, m));
  EXPECT_EQ(m->numJumps, 10);
  // 30 jumps reach both 10 and 25, and the later entry wins.
  ASSERT_TRUE(db.GetCurrentMilestone(30, m));
  EXPECT_EQ(m->numJumps, 25);
  // The walk does not stop early, even if the list is out of order.
  db.milestones = {{25, 70.f}, {10, 40.f}};
  // Now 25 comes first and 10 last, both are reached, and the result is 10. The highest milestone
  // is therefore returned only if the list is in rising order.
  ASSERT_TRUE(db.GetCurrentMilestone(30, m));
  EXPECT_EQ(m->numJumps, 10);
}

TEST(Milestones, TheShippedTableReachesEveryMessageRow) {
  std::string error;
  ASSERT_TRUE(LoadGameData(GameData::DefaultDataDir(), &error)) << error;
  const auto& ms = GameData::Milestones().milestones;
  ASSERT_FALSE(ms.empty());
  // A first milestone at 1 means that a run with at least one jump always has one.
  EXPECT_EQ(ms.front().numJumps, 1);
  EXPECT_GE(ms.back().numJumps, 100);
  EXPECT_GE(ms.back().betterThan, 90.f);
  bool rows[5] = {};
  for (const auto& m : ms) {
    const float p = m.betterThan;
    // Each lower bound belongs to its row: 70 falls in row 1, a value just under 70 in row 2, and
    // anything below 20 in row 4. The loop after this fails for a row that no milestone lands in.
    rows[p >= 90 ? 0 : p >= 70 ? 1 : p >= 40 ? 2 : p >= 20 ? 3 : 4] = true;
  }
  for (int r = 0; r < 5; ++r) EXPECT_TRUE(rows[r]) << "message row " << r;
}

// --- progress store --------------------------------------------------------------------------

using ProgressionTest = GameTest;

TEST_F(ProgressionTest, AFreshInstallOwnsTheDefaultsAndReportsNothingNew) {
  Progression::InitializeSaveGame();
  EXPECT_TRUE(Progression::IsCharacterUnlocked("zelka"));
  EXPECT_TRUE(Progression::IsSceneUnlocked("beach_map"));
  EXPECT_TRUE(Progression::IsPogoUnlocked("pogo01"));
  EXPECT_EQ(Progression::GetCurrentCharacter(), "zelka");
  EXPECT_EQ(Progression::GetCurrentScene(), "beach_map");
  EXPECT_EQ(Progression::GetCurrentPogo(), "pogo01");
  // The current ids above are fallbacks returned by the getters; nothing has been written for
  // them.
  EXPECT_FALSE(engine::PlayerPrefs::HasKey("CUR_CHAR"));
  EXPECT_FALSE(Progression::WasSelectedCharacter("zelka"));
  const Database& db = GameData::Catalogue();
  // The defaults are unlocked and were never selected, yet they do not count as new, because
  // default ids are left out of this check.
  EXPECT_FALSE(Progression::AreCharactersUnlockedNotSelected(db.characterList));
  EXPECT_FALSE(Progression::AreScenesUnlockedNotSelected(db.sceneList));
  EXPECT_FALSE(Progression::ArePogosUnlockedNotSelected(db.pogoList));
  EXPECT_FALSE(Progression::IsTutorialCompleted());
  EXPECT_FALSE(Progression::HasRatedUs());
}

TEST_F(ProgressionTest, KeysUseTheIdInLowerCaseCurrentIdsKeepTheirCase) {
  Progression::UnlockCharacter("BrUnO");
  EXPECT_TRUE(engine::PlayerPrefs::HasKey("CHAR_bruno"));
  EXPECT_TRUE(Progression::IsCharacterUnlocked("bruno"));
  EXPECT_TRUE(Progression::IsCharacterUnlocked("BRUNO"));
  // Writes two entries: the current id exactly as given, and a "was selected" flag under the id in
  // lower case. That is why the comparison with the current id depends on letter case while the
  // flag lookup does not.
  Progression::SetCurrentCharacter("BrUnO");
  EXPECT_EQ(engine::PlayerPrefs::GetString("CUR_CHAR"), "BrUnO");
  EXPECT_EQ(engine::PlayerPrefs::GetInt("WSEL_CHAR_bruno"), 1);
  EXPECT_TRUE(Progression::IsCharacterCurrent("BrUnO"));
  EXPECT_FALSE(Progression::IsCharacterCurrent("bruno"));
  EXPECT_TRUE(Progression::WasSelectedCharacter("BRUNO"));
  Progression::UnlockScene("City_Map");
  Progression::UnlockPogo("POGO02");
  EXPECT_TRUE(engine::PlayerPrefs::HasKey("SCENE_city_map"));
  EXPECT_TRUE(engine::PlayerPrefs::HasKey("POGO_pogo02"));
  Progression::SetCurrentScene("City_Map");
  Progression::SetCurrentPogo("POGO02");
  EXPECT_EQ(engine::PlayerPrefs::GetInt("WSEL_SCENE_city_map"), 1);
  EXPECT_EQ(engine::PlayerPrefs::GetInt("WSEL_POGO_pogo02"), 1);
  EXPECT_TRUE(Progression::IsPogoCurrent("POGO02"));
  // The stored id is "City_Map", so the lower-case spelling is not the current scene although it
  // shares the same unlock key.
  EXPECT_FALSE(Progression::IsSceneCurrent("city_map"));
}

TEST_F(ProgressionTest, OnlyExactlyOneCounts) {
  // 2 is neither unset nor the value that counts, so a test for "not zero" would wrongly pass all
  // four flags.
  for (const char* key : {"CHAR_bruno", "FTUE_PASS", "SHOWNRATEUS", "WSEL_POGO_pogo02"})
    engine::PlayerPrefs::SetInt(key, 2);
  EXPECT_FALSE(Progression::IsCharacterUnlocked("bruno"));
  EXPECT_FALSE(Progression::IsTutorialCompleted());
  EXPECT_FALSE(Progression::HasRatedUs());
  EXPECT_FALSE(Progression::WasSelectedPogo("pogo02"));
  // Both calls overwrite the 2 with 1 even though the key already exists.
  Progression::CompleteTutorial();
  Progression::DidRateUs();
  EXPECT_TRUE(Progression::IsTutorialCompleted());
  EXPECT_TRUE(Progression::HasRatedUs());
}

TEST_F(ProgressionTest, DefaultIdsCountForEveryKindOfItem) {
  // The default ids are checked without regard to the kind of item, and in their exact spelling,
  // unlike the unlock keys.
  for (const char* id : {"zelka", "beach_map", "pogo01"}) EXPECT_TRUE(Progression::IsDefaultValue(id)) << id;
  EXPECT_FALSE(Progression::IsDefaultValue("ZELKA"));
  EXPECT_FALSE(Progression::IsDefaultValue("pogo02"));
  // A character carrying the default pogo's id: unlocked and never selected, it is still not
  // reported as new, because its id counts as a default.
  std::vector<Database::Character> chars = {{"pogo01", "odd", {}}};
  Progression::UnlockCharacter("pogo01");
  EXPECT_FALSE(Progression::AreCharactersUnlockedNotSelected(chars));
}

TEST_F(ProgressionTest, NewItemFlagUntilTheItemIsMadeCurrent) {
  // volcano_map stays locked throughout, which shows that a locked item does not raise the flag.
  std::vector<Database::Scene> scenes = {{"beach_map", "Beach", {}, "", false},
                                         {"city_map", "City", {}, "", false},
                                         {"volcano_map", "Volcano", {}, "", false}};
  EXPECT_FALSE(Progression::AreScenesUnlockedNotSelected({}));
  Progression::InitializeSaveGame();
  EXPECT_FALSE(Progression::AreScenesUnlockedNotSelected(scenes)) << "only the default is unlocked";
  Progression::UnlockScene("city_map");
  EXPECT_TRUE(Progression::AreScenesUnlockedNotSelected(scenes));
  Progression::SetCurrentScene("city_map");
  EXPECT_FALSE(Progression::AreScenesUnlockedNotSelected(scenes));
  // Moving back to the default replaces the current id but leaves the "was selected" flag of
  // city_map in place.
  Progression::SetCurrentScene("beach_map");
  EXPECT_FALSE(Progression::AreScenesUnlockedNotSelected(scenes)) << "made current once: never new again";

  std::vector<Database::Pogo> pogos = {{"pogo01", "", {}}, {"pogo02", "", {}}};
  Progression::UnlockPogo("pogo02");
  EXPECT_TRUE(Progression::ArePogosUnlockedNotSelected(pogos));
  // The upper-case spelling clears the flag for "pogo02" too, since the flag is stored under the
  // id in lower case.
  Progression::SetCurrentPogo("POGO02");
  EXPECT_FALSE(Progression::ArePogosUnlockedNotSelected(pogos));
}

}  // namespace
