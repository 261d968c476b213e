// The social platform: sign-in rules, the achievement cache, score reports and rank lookups
// against a scripted service; the SQLite leaderboard store and the local service on disk.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "content/GooglePlayServices.h"
#include "content/LocalSocialService.h"
#include "content/SocialPlatform.h"
#include "content/SocialScreens.h"
#include "content/SqliteLeaderboardStore.h"
#include "engine/Prefs.h"
#include "engine/UI.h"
#include "tests/game/GameSceneFixture.h"
#include "tests/support/FakeSocialService.h"

using engine::LogLevel;
using engine::PlayerPrefs;

namespace {
const std::string kFive = "achievement_first_5_jumps";
const std::string kBoard = "leaderboard_jump_leaders";
}  // namespace

// Puts a scripted service behind the static GooglePlayServices front. The test keeps its own
// handle, so it can set the answers beforehand and read the recorded calls afterwards.
class SocialTest : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    social = std::make_shared<FakeSocialService>();
    GooglePlayServices::UseService(social);
  }
  // The front is static and would carry the service into the next test, so it is taken out before
  // the base fixture is torn down.
  void TearDown() override {
    GooglePlayServices::UseService(nullptr);
    GameTest::TearDown();
  }
  std::shared_ptr<FakeSocialService> social;
};

// With holdSignIn set the fake leaves a sign-in open until AnswerSignIn is called, which makes the
// state between request and answer visible.
TEST_F(SocialTest, ASecondSignInWhileTheFirstIsUnderWayIsIgnoredAndAFailureStopsAutoConnect) {
  social->holdSignIn = true;
  GooglePlayServices::Auth();
  EXPECT_TRUE(GooglePlayServices::mAuthenticating);
  EXPECT_TRUE(GooglePlayServices::IsAuthedOrTrying());
  // The default of -1 tells a missing key from a stored 0. The 1 is written when the sign-in
  // starts, before its answer is known.
  EXPECT_EQ(PlayerPrefs::GetInt("AutoConnectToGooglePlay", -1), 1);
  GooglePlayServices::Auth();
  EXPECT_EQ(social->signInCalls, 1);
  EXPECT_TRUE(log_->Contains(LogLevel::Warning, "Ignoring repeated call to Authenticate()."));

  social->AnswerSignIn(false);
  EXPECT_FALSE(GooglePlayServices::IsAuthedOrTrying());
  EXPECT_EQ(PlayerPrefs::GetInt("AutoConnectToGooglePlay", -1), 0) << "no more signing in by itself";
}

// An unlocked achievement is kept as a flag under "CACHED_" plus its id. The flag is set by the
// report, sent after the sign-in and put back to 0 once the service has accepted it.
TEST_F(SocialTest, AchievementsWhileSignedOutAreCachedAndReportedAfterTheNextSignIn) {
  social->holdSignIn = true;
  // A flag for an id the game doesn't define. The later report goes through the defined ids, so
  // this one is neither sent nor reset.
  PlayerPrefs::SetInt("CACHED_achievement_undefined", 1);
  GooglePlayServices::ReportAchievement(kFive, nullptr);
  EXPECT_EQ(PlayerPrefs::GetInt("CACHED_" + kFive), 1);
  EXPECT_EQ(social->signInCalls, 1) << "a report while signed out starts a sign-in";
  EXPECT_TRUE(social->achievements.empty());

  social->AnswerSignIn(true);
  EXPECT_EQ(social->achievements, std::vector<std::string>{kFive}) << "only the defined id is reported";
  EXPECT_EQ(PlayerPrefs::GetInt("CACHED_" + kFive), 0);
  EXPECT_EQ(PlayerPrefs::GetInt("CACHED_achievement_undefined"), 1);
}

TEST_F(SocialTest, AFailedAchievementReportIsLoggedAndStaysCached) {
  // The flag is set directly and signedIn is switched on by hand, so no sign-in runs and the only
  // report is the one made below.
  AchievementCache::CacheUnlockedAchievement(kFive);
  social->signedIn = true;
  social->reportsSucceed = false;
  GooglePlayServices::ReportCachedAchievements();
  EXPECT_TRUE(log_->Contains(LogLevel::Error, "ReportAchievement Error"));
  // The flag is cleared on success only, so a later report can try this achievement again.
  EXPECT_EQ(PlayerPrefs::GetInt("CACHED_" + kFive), 1);
}

// SocialPlatform is stricter than GooglePlayServices: while signed out it does nothing at all,
// where the call below it would cache the achievement and start a sign-in.
TEST_F(SocialTest, TheFrontOnlyReportsAchievementsAndOpensItsScreenWhileSignedIn) {
  SocialPlatform::ReportAchievement(kFive);
  SocialPlatform::ShowAchievementsUI();
  EXPECT_FALSE(PlayerPrefs::HasKey("CACHED_" + kFive)) << "not cached";
  EXPECT_EQ(social->signInCalls, 0) << "no sign-in";
  EXPECT_TRUE(social->achievements.empty());
  EXPECT_EQ(social->achievementScreens, 0);

  social->signedIn = true;
  SocialPlatform::ReportAchievement(kFive);
  SocialPlatform::ShowAchievementsUI();
  EXPECT_EQ(social->achievements, std::vector<std::string>{kFive});
  EXPECT_EQ(social->achievementScreens, 1);
}

// The signed-out report loses its score but starts a sign-in, which the fake answers at once. That
// is why the second report, for 300, goes through without signedIn being set here.
TEST_F(SocialTest, ScoreReportsAreLoggedAndDroppedWhileSignedOut) {
  SocialPlatform::ReportScore(120, kBoard, nullptr);
  EXPECT_TRUE(social->scores.empty()) << "dropped, not kept for later";
  EXPECT_EQ(social->signInCalls, 1);

  // Two flags are needed, since result alone can't tell a callback given false from one that never
  // ran.
  bool answered = false, result = false;
  SocialPlatform::ReportScore(300, kBoard, [&](bool ok) { answered = true, result = ok; });
  ASSERT_EQ(social->scores.size(), 1u);
  EXPECT_EQ(social->scores[0], std::make_pair(kBoard, int64_t{300}));
  EXPECT_TRUE(answered && result);
  EXPECT_TRUE(log_->Contains("Reported score successfully"));
  social->reportsSucceed = false;
  // The result is still true from the report before, so the false below proves that this callback
  // ran.
  SocialPlatform::ReportScore(400, kBoard, [&](bool ok) { result = ok; });
  EXPECT_FALSE(result);
  EXPECT_TRUE(log_->Contains(LogLevel::Error, "Failed to report score"));
}

// A rank comes back only when the player is signed in, the load succeeds and the board holds a
// score. In the other cases the lookup still finishes, with an empty value.
TEST_F(SocialTest, RankLookups) {
  struct Case {
    const char* what;
    bool signedIn;
    bool loadSucceeds;
    std::optional<int32_t> rank;
    std::optional<int32_t> expected;
  };
  for (const Case& c : {Case{"signed out", false, true, 3, std::nullopt},
                        Case{"no score on the board", true, true, std::nullopt, std::nullopt},
                        Case{"ranked", true, true, 3, 3},
                        Case{"the load fails", true, false, 3, std::nullopt}}) {
    // Each row gets a new service and an empty log, so the counts and messages checked below
    // belong to that row alone.
    social = std::make_shared<FakeSocialService>();
    social->signedIn = c.signedIn;
    social->loadSucceeds = c.loadSucceeds;
    social->rank = c.rank;
    GooglePlayServices::UseService(social);
    log_->Clear();
    auto result = SocialPlatform::GetPlayerRankAsync(kBoard);
    ASSERT_TRUE(result->IsDone()) << c.what;
    EXPECT_EQ(result->Value(), c.expected) << c.what;
    // A signed-out lookup starts a sign-in but doesn't wait for it: the result is already done and
    // empty, though the fake holds rank 3.
    EXPECT_EQ(social->signInCalls, c.signedIn ? 0 : 1) << c.what;
    // Having no score is a normal answer and logs no error. Only a failed load does.
    EXPECT_EQ(log_->Contains(LogLevel::Error, "GetPlayerRankAsync FAILED"), !c.loadSucceeds) << c.what;
    if (c.signedIn) {
      EXPECT_TRUE(log_->Contains("GetPlayerRankAsync for leaderboardid : " + kBoard)) << c.what;
    }
  }
}

// Availability is checked before anything else, so Auth neither reaches the service nor writes the
// auto-connect key, and the leaderboard screen isn't opened.
TEST_F(SocialTest, AServiceThatIsNotAvailableNeverSignsIn) {
  social->available = false;
  GooglePlayServices::Auth();
  GooglePlayServices::ShowLeaderboardUI(kBoard);
  EXPECT_EQ(social->signInCalls, 0);
  EXPECT_TRUE(social->leaderboardScreens.empty());
  EXPECT_FALSE(PlayerPrefs::HasKey("AutoConnectToGooglePlay"));
  EXPECT_TRUE(log_->Contains(LogLevel::Error, "not available"));
}

// --- the game start ---------------------------------------------------------------------------

class SocialGameStartTest : public GameSceneTest {};

// Two starts are compared. The first finds no auto-connect key and stays signed out; the second
// finds 1, signs in once and then sends the waiting achievement.
TEST_F(SocialGameStartTest, TheGameOnlySignsInByItselfOnceThePlayerHasSignedInBefore) {
  Progression::CompleteTutorial();
  StartGame();
  EXPECT_EQ(social->signInCalls, 0) << "the very first start";

  PlayerPrefs::SetInt("AutoConnectToGooglePlay", 1);
  AchievementCache::CacheUnlockedAchievement(SocialPlatform::TEST_ACHIEVEMENT_ID);
  StartGame();
  EXPECT_EQ(social->signInCalls, 1);
  EXPECT_EQ(social->achievements, std::vector<std::string>{SocialPlatform::TEST_ACHIEVEMENT_ID})
      << "the cached achievement goes out after the sign-in";
}

// --- the SQLite store -------------------------------------------------------------------------

class LeaderboardStoreTest : public GameTest {
 protected:
  // The callback writes to a local that is read straight after the call, so this helper relies on
  // the store answering before SubmitScore returns.
  void Submit(SqliteLeaderboardStore& store, const std::string& id, int64_t score, const std::string& board = kBoard) {
    bool ok = false;
    store.SubmitScore(board, {id, "name of " + id}, score, [&](bool r) { ok = r; });
    EXPECT_TRUE(ok) << id << " " << score;
  }
  // Asks for at most count rows starting at place first, counted from 1. The own id picks the
  // player whose row comes back separately in page.own.
  LeaderboardPage Load(SqliteLeaderboardStore& store, const std::string& own, int first = 1, int count = 10) {
    LeaderboardPage out;
    bool ok = false;
    store.LoadScores(kBoard, own, first, count, [&](bool r, LeaderboardPage p) { ok = r, out = std::move(p); });
    EXPECT_TRUE(ok);
    return out;
  }
};

// A rank is one more than the number of higher scores. With 900, 500, 500 and 100 this gives 1, 2,
// 2 and 4, so no one has rank 3 after the tie.
TEST_F(LeaderboardStoreTest, TiedPlayersShareARankAndAScoreIsNeverLowered) {
  SqliteLeaderboardStore store(DataDir());
  Submit(store, "ann", 500);
  Submit(store, "bob", 900);
  Submit(store, "cy", 500);
  Submit(store, "dee", 100);
  Submit(store, "bob", 200);   // lower: kept at 900
  // Would lead the page if boards were mixed; the four rows below show that they are kept apart.
  Submit(store, "other", 5000, "another_board");

  LeaderboardPage page = Load(store, "cy");
  ASSERT_EQ(page.rows.size(), 4u);
  const std::vector<std::tuple<std::string, int64_t, int32_t>> expected = {
      {"bob", 900, 1}, {"ann", 500, 2}, {"cy", 500, 2}, {"dee", 100, 4}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(page.rows[i].playerId, std::get<0>(expected[i])) << i;
    EXPECT_EQ(page.rows[i].score, std::get<1>(expected[i])) << i;
    EXPECT_EQ(page.rows[i].rank, std::get<2>(expected[i])) << i;
  }
  ASSERT_TRUE(page.own);
  EXPECT_EQ(page.own->rank, 2);
  EXPECT_FALSE(Load(store, "nobody").own) << "no rank without a score";

  // Beating the leader moves a player up; the board survives reopening the file.
  Submit(store, "dee", 901);
  SqliteLeaderboardStore reopened(DataDir());
  // The count of 2 cuts the page to the top two of four players: dee with 901 and, behind, bob
  // with 900.
  LeaderboardPage after = Load(reopened, "dee", 1, 2);
  ASSERT_EQ(after.rows.size(), 2u);
  EXPECT_EQ(after.rows[0].playerId, "dee");
  EXPECT_EQ(after.rows[1].rank, 2);
  ASSERT_TRUE(Load(reopened, "bob").own);
  EXPECT_EQ(Load(reopened, "bob").own->score, 900);
}

// The quote and the SQL inside the name would alter a statement that was put together from text.
// One row with the exact name shows that it was kept as plain data.
TEST_F(LeaderboardStoreTest, NamesAreStoredAsTheyAre) {
  SqliteLeaderboardStore store(DataDir());
  const std::string name = "Robert'); DROP TABLE scores;--";
  store.SubmitScore(kBoard, {"rob", name}, 10, nullptr);
  LeaderboardPage page = Load(store, "rob");
  ASSERT_EQ(page.rows.size(), 1u);
  EXPECT_EQ(page.rows[0].playerName, name);
}

TEST_F(LeaderboardStoreTest, ADamagedFileIsReportedKeptAsideAndRebuilt) {
  const auto file = DataDir() / SqliteLeaderboardStore::kFileName;
  {
    // The braces around this stream close the file, so its bytes are on disk before the store
    // opens it.
    std::ofstream out(file, std::ios::binary);
    out << "this is not a database, just some bytes that were left here by a crash";
  }
  SqliteLeaderboardStore store(DataDir());
  EXPECT_EQ(log_->Count(LogLevel::Error, "is damaged"), 1);
  EXPECT_TRUE(store.Persistent());
  int asides = 0;
  // Calling rfind with position 0 tests for a prefix only, so the rebuilt social.db itself isn't
  // counted.
  for (const auto& e : std::filesystem::directory_iterator(DataDir()))
    if (e.path().filename().string().rfind("social.db.damaged-", 0) == 0) ++asides;
  EXPECT_EQ(asides, 1) << "the damaged file is kept for inspection";

  Submit(store, "ann", 42);
  EXPECT_EQ(Load(store, "ann").own->rank, 1) << "the rebuilt store works";
}

// The answer has one state for each id asked for, in the order asked, locked ones included.
// Unlocks belong to a player, so bob sees the same id as locked.
TEST_F(LeaderboardStoreTest, AchievementsUnlockOncePerPlayer) {
  SqliteLeaderboardStore store(DataDir());
  for (int i = 0; i < 2; ++i) store.UnlockAchievement({"ann", "Ann"}, kFive, nullptr);
  std::vector<AchievementState> states;
  store.LoadAchievements("ann", {kFive, "achievement_first_10_jumps"},
                         [&](bool, std::vector<AchievementState> s) { states = std::move(s); });
  ASSERT_EQ(states.size(), 2u);
  EXPECT_TRUE(states[0].unlocked);
  EXPECT_FALSE(states[1].unlocked);
  store.LoadAchievements("bob", {kFive}, [&](bool, std::vector<AchievementState> s) { states = std::move(s); });
  EXPECT_FALSE(states[0].unlocked);
}

// --- the local service ------------------------------------------------------------------------

TEST_F(LeaderboardStoreTest, TheLocalServiceSignsInTheLocalPlayerAndShowsItsScreens) {
  DeploymentSettings::Social settings;
  settings.playerName = "Zelka";
  auto store = std::make_shared<SqliteLeaderboardStore>(DataDir());
  // Twelve players, p0 with 1000 up to p11 with 1110, in steps of 10.
  for (int i = 0; i < 12; ++i) Submit(*store, "p" + std::to_string(i), 1000 + i * 10);
  // The service works on the same store object as the test, so its board already holds the twelve
  // rows above.
  auto service = std::make_shared<LocalSocialService>(settings, store);
  GooglePlayServices::UseService(service);

  SocialPlatform::Auth();
  ASSERT_TRUE(SocialPlatform::IsAuthed());
  EXPECT_EQ(service->Player().name, "Zelka");
  // 1005 beats only p0 with 1000. Eleven players are ahead, so the rank is 12 and the player falls
  // outside the ten rows of the screen.
  SocialPlatform::ReportScore(1005, kBoard, nullptr);
  auto rank = SocialPlatform::GetPlayerRankAsync(kBoard);
  ASSERT_TRUE(rank->IsDone());
  EXPECT_EQ(rank->Value(), 12) << "eleven players scored more";

  SocialPlatform::ShowLeaderboardUI(kBoard);
  RunFrames(1);
  SocialScreens* screens = SocialScreens::Get();
  ASSERT_TRUE(screens->IsShown());
  // A missing object or text gives a string with its path, so a failed comparison names the path
  // that wasn't found instead of crashing.
  auto text = [](const std::string& path) {
    engine::GameObject* go = engine::UI::FindByPath(path);
    auto* t = go ? go->GetComponent<engine::Text>() : nullptr;
    return t ? t->text : std::string("<missing " + path + ">");
  };
  EXPECT_EQ(text("SocialScreens/Canvas/Panel/Row1/Name"), "name of p11");
  // Row 10 is p2 with 1020, the last one before the player's own row.
  EXPECT_EQ(text("SocialScreens/Canvas/Panel/Row10/Rank"), "#10");
  EXPECT_EQ(text("SocialScreens/Canvas/Panel/Own/Name"), "Zelka") << "the player's own row below the top ten";
  EXPECT_EQ(text("SocialScreens/Canvas/Panel/Own/Rank"), "#12");
  ASSERT_TRUE(engine::UI::ClickPath("SocialScreens/Canvas/Panel/Close"));
  EXPECT_FALSE(screens->IsShown());

  GooglePlayServices::ReportAchievement(SocialPlatform::TEST_ACHIEVEMENT_ID, nullptr);
  SocialPlatform::ShowLeaderboardUI(kBoard);
  RunFrames(1);
  ASSERT_TRUE(engine::UI::ClickPath("SocialScreens/Canvas/Panel/Achievements")) << "from the leaderboard";
  RunFrames(1);
  EXPECT_EQ(text("SocialScreens/Canvas/Panel/Achievement1/State"), "Unlocked");
  EXPECT_EQ(text("SocialScreens/Canvas/Panel/Achievement2/State"), "Locked");
  // This fixture has no TearDown that takes the service out, unlike SocialTest, so the test does
  // it itself.
  GooglePlayServices::UseService(nullptr);
}

TEST_F(LeaderboardStoreTest, SwitchedOffTheLocalServiceIsNotAvailable) {
  DeploymentSettings::Social settings;
  settings.enabled = false;
  // No store is handed over, since a service that is switched off has to answer without one.
  GooglePlayServices::UseService(std::make_shared<LocalSocialService>(settings, nullptr));
  SocialPlatform::Auth();
  EXPECT_FALSE(SocialPlatform::IsAuthedOrTrying());
  // Reading the value directly works because the lookup is finished at once with an empty rank.
  EXPECT_FALSE(SocialPlatform::GetPlayerRankAsync(kBoard)->Value().has_value());
  GooglePlayServices::UseService(nullptr);
}
