// The score rule, the jump record and the lifetime counters; the difficulty table and its
// easy-mode cycle.
#include <nlohmann/json.hpp>

#include <climits>
#include <filesystem>
#include <fstream>

#include "engine/Prefs.h"
#include "game/GameParameters.h"
#include "game/GameSession.h"
#include "tests/game/GameFixture.h"

namespace {

using SessionTest = GameTest;

// Checks the run's bookkeeping and the difficulty settings, both reached mostly through static
// functions backed by the preference store. The session tests fill in a run's counts, save or
// score it, and read the totals back from memory or from the file on disk. The difficulty tests
// store a mode, enter play by calling SetVariableAngularDrag, and look at the flags and the number
// of change notices. Values set before such a call are part of each case, because some modes leave
// the existing state alone.
TEST_F(SessionTest, ScoreTiersMultiplyTheWholeJumpCount) {
  // The tier's rate applies to all jumps: 100 each up to 10, 150 up to 20, 200 up to 30 and 300
  // above. Results go up to a full hundred, so 11 x 150 = 1650 becomes 1700 and 15 x 150 = 2250
  // becomes 2300.
  const struct {
    int jumps, score;
  } table[] = {{0, 0},       {1, 100},     {5, 500},     {10, 1000},   {11, 1700}, {12, 1800},
               {15, 2300},   {20, 3000},   {21, 4200},   {30, 6000},   {31, 9300}, {100, 30000}};
  for (const auto& row : table) EXPECT_EQ(GameSession::CalculateScore(row.jumps), row.score) << row.jumps << " jumps";
}

TEST_F(SessionTest, LifetimeCountersReadZeroOnAFreshStore) {
  EXPECT_EQ(GameSession::MaxJumps(), 0);
  EXPECT_EQ(GameSession::TotalItems(), 0);
  EXPECT_EQ(GameSession::TotalJumps(), 0);
  EXPECT_EQ(GameSession::TotalSessions(), 0);
  EXPECT_EQ(GameSession::TotalScore(), 0);
}

TEST_F(SessionTest, ARunsEndReachesTheDiskInOneSave) {
  engine::PrefsStore& store = UseDiskPrefs();
  GameSession::SetTotalScore(100);
  // Writes a file holding only the old total, so that there is something for the run's save to
  // replace and keep as the backup.
  ASSERT_TRUE(store.Flush());
  GameSession s;
  s.currentJumps = 12;
  s.currentItems = 2;
  s.SaveRunToTotals();
  // The save works out the score itself, 12 x 150 = 1800, and adds it to the stored 100, which
  // gives the 1900 found on disk.
  EXPECT_EQ(s.currentScore, 1800);
  ASSERT_TRUE(store.Flush());
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    return nlohmann::json::parse(in)["int"];
  };
  const auto saved = read(store.FilePath());
  EXPECT_EQ(saved["TotalScore"], 1900);
  EXPECT_EQ(saved["TotalItems"], 2);
  EXPECT_EQ(saved["TotalJumps"], 12);
  EXPECT_EQ(saved["TotalSessions"], 1);
  EXPECT_EQ(saved["MaxJumps"], 12);
  // One write: the file it replaced (now the backup) is the one from before the run, whole.
  EXPECT_EQ(read(store.FilePath().string() + ".bak"), nlohmann::json::parse(R"({"TotalScore": 100})"));
}

TEST_F(SessionTest, CountersAndScoresStopAtTheLargest32BitNumber) {
  // Only 50 points of room are left while the run adds 1800, so a plain addition would overflow.
  // The totals have to stop at the limit instead of turning negative.
  GameSession::SetTotalScore(INT32_MAX - 50);
  GameSession::SetTotalJumps(INT32_MAX - 5);
  GameSession::SetTotalItems(INT32_MAX);
  GameSession::SetTotalSessions(INT32_MAX);
  GameSession s;
  s.currentJumps = 12;
  s.currentItems = 3;
  s.SaveRunToTotals();
  EXPECT_EQ(GameSession::TotalScore(), INT32_MAX);
  EXPECT_EQ(GameSession::TotalJumps(), INT32_MAX);
  EXPECT_EQ(GameSession::TotalItems(), INT32_MAX);
  EXPECT_EQ(GameSession::TotalSessions(), INT32_MAX);
  // At 300 a jump even 8,000,000 jumps make 2.4 billion, above the limit of about 2.147 billion.
  // One million still fits, so its exact score is checked below.
  for (int32_t jumps : {8'000'000, 100'000'000, INT32_MAX})
    EXPECT_EQ(GameSession::CalculateScore(jumps), INT32_MAX) << jumps << " jumps";
  EXPECT_EQ(GameSession::CalculateScore(1'000'000), 300'000'000);
}

TEST_F(SessionTest, RecordRisesJumpByJumpAndTheSaveOfThatRunIsNoNewRecord) {
  GameSession::SetMaxJumps(3);
  GameSession s;
  std::vector<bool> results;
  // The stored record is 3, so jumps 1 to 3 change nothing. Jump 4 beats it and jump 5 beats the 4
  // just stored.
  for (int j = 1; j <= 5; ++j) {
    s.currentJumps = j;
    results.push_back(s.SetRecordMaxJumps());
  }
  EXPECT_EQ(results, (std::vector<bool>{false, false, false, true, true}));
  EXPECT_EQ(GameSession::MaxJumps(), 5);
  EXPECT_TRUE(GameSession::RecentlyBrokenRecordJumps);
  // The count of 5 now only equals the record, so the call answers false and also resets the flag.
  // Whoever needs the flag must read it before this call.
  EXPECT_FALSE(s.SetRecordMaxJumps()) << "saving the run compares with the record it set";
  EXPECT_FALSE(GameSession::RecentlyBrokenRecordJumps);
}

// Only a strictly higher count is a record; an equal one leaves the stored value as it is.
TEST_F(SessionTest, ATieIsNoRecord) {
  GameSession::SetMaxJumps(8);
  GameSession s;
  s.currentJumps = 8;
  EXPECT_FALSE(s.SetRecordMaxJumps());
  EXPECT_EQ(GameSession::MaxJumps(), 8);
}

// --- difficulty ------------------------------------------------------------------------------

class DifficultyTest : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    GameParameters::OnChanged.Add(&changes, [this] { ++changes; });
  }
  // GoogleTest builds a new fixture object for each test, so the count starts at zero every time.
  int changes = 0;
};

// The easy values make the change gentler: drag falls to 0.3 by jump 40, against 0.2 by jump 20 in
// the normal table.
TEST_F(DifficultyTest, TheTableHoldsTheAuthoredValues) {
  EXPECT_TRUE(GameParameters::variableAngularDrag);
  EXPECT_FLOAT_EQ(GameParameters::initialAngularDrag, 1.0f);
  EXPECT_FLOAT_EQ(GameParameters::finalAngularDrag, 0.2f);
  EXPECT_EQ(GameParameters::finalJumpforAngularDrag, 20);
  EXPECT_FLOAT_EQ(GameParameters::correctionPower, -0.5f);
  EXPECT_FLOAT_EQ(GameParameters::initialAngularDragEasy, 1.0f);
  EXPECT_FLOAT_EQ(GameParameters::finalAngularDragEasy, 0.3f);
  EXPECT_EQ(GameParameters::finalJumpforAngularDragEasy, 40);
  EXPECT_FLOAT_EQ(GameParameters::correctionPowerEasy, -0.75f);
  EXPECT_FALSE(GameParameters::easyModeActivated);
  EXPECT_FALSE(GameParameters::isSet);
}

TEST_F(DifficultyTest, ModeTwoMakesEveryFourthEntryEasy) {
  engine::PlayerPrefs::SetInt("TAB_EasyMode", 2);
  std::vector<int> counterBefore;
  std::vector<bool> easy;
  for (int entry = 1; entry <= 9; ++entry) {
    // Read before the call, because the call advances the counter. An entry is easy when it finds
    // 0 here, and after 3 the counter returns to 0, so entries 1, 5 and 9 are easy.
    counterBefore.push_back(engine::PlayerPrefs::GetInt("TAB_SessionCounter", 0));
    GameParameters::SetVariableAngularDrag();
    easy.push_back(GameParameters::easyModeActivated);
  }
  EXPECT_EQ(counterBefore, (std::vector<int>{0, 1, 2, 3, 0, 1, 2, 3, 0}));
  EXPECT_EQ(easy, (std::vector<bool>{true, false, false, false, true, false, false, false, true}));
  // Every entry sends one notice, also when the easy flag stays the same.
  EXPECT_EQ(changes, 9);
  EXPECT_TRUE(GameParameters::isSet);
}

TEST_F(DifficultyTest, FixedModesAndUnknownValues) {
  const struct {
    const char* what;
    bool hasKey;
    int mode;
    bool before, after;
  } table[] = {
      {"no key: never easy", false, 0, true, false},
      {"mode 0: never easy", true, 0, true, false},
      {"mode 1: always easy", true, 1, false, true},
      {"mode 3 keeps a false", true, 3, false, false},
      {"mode 3 keeps a true", true, 3, true, true},
      {"mode -1 keeps a true", true, -1, true, true},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    engine::PlayerPrefs::DeleteKey("TAB_EasyMode");
    if (row.hasKey) engine::PlayerPrefs::SetInt("TAB_EasyMode", row.mode);
    // For the modes that decide, the flag starts opposite to the expected result, so it has to be
    // written. Unknown modes must leave either value untouched.
    GameParameters::easyModeActivated = row.before;
    // Repeated entries show that these modes do not cycle. The missing counter key afterwards
    // shows that they do not even start counting.
    for (int i = 0; i < 3; ++i) {
      GameParameters::SetVariableAngularDrag();
      EXPECT_EQ(GameParameters::easyModeActivated, row.after);
    }
    EXPECT_FALSE(engine::PlayerPrefs::HasKey("TAB_SessionCounter"));
  }
}

TEST_F(DifficultyTest, PresetsSwitchTheScheduleOffForGood) {
  const struct {
    void (*preset)();
    float drag;
  } table[] = {{&GameParameters::SetVeryLowAngularDrag, 0.01f},
               {&GameParameters::SetLowAngularDrag, 0.2f},
               {&GameParameters::SetHighAngularDrag, 0.7f},
               {&GameParameters::SetVeryHighAngularDrag, 1.5f}};
  for (const auto& row : table) {
    changes = 0;
    row.preset();
    EXPECT_FALSE(GameParameters::variableAngularDrag);
    EXPECT_FLOAT_EQ(GameParameters::initialAngularDrag, row.drag);
    EXPECT_EQ(changes, 1);
    // A preset has to survive entering play. The call still sends its notice, hence the second
    // change, but neither the schedule nor the drag moves.
    GameParameters::SetVariableAngularDrag();
    EXPECT_FALSE(GameParameters::variableAngularDrag) << "entering play does not turn the schedule back on";
    EXPECT_FLOAT_EQ(GameParameters::initialAngularDrag, row.drag);
    EXPECT_EQ(changes, 2);
  }
}

}  // namespace
