/*
 * Turns a finished run into lasting progress. The counters of the current run live in the object,
 * while the lifetime totals and the record are read from and written to the preferences store on
 * each access. SaveRunToTotals ties them together and belongs at the end of a run, once, since a
 * second call would add the same run again.
 */
#include "game/GameSession.h"

#include <climits>
#include <cmath>
#include <string>

#include "engine/Prefs.h"
#include "engine/Time.h"
#include "game/ScoreRule.h"

namespace {
int32_t Read(const char* key) { return engine::PlayerPrefs::GetInt(key, 0); }
void WriteAndSave(const char* key, int32_t v) {
  engine::PlayerPrefs::SetInt(key, v);
  engine::PlayerPrefs::Save();
}
}  // namespace

GameSession::GameSession() : startedAt(engine::Time::timeAsDouble()) {}

double GameSession::PlaySeconds() const { return engine::Time::timeAsDouble() - startedAt; }

// For example, 10 jumps give 1000 points, while 11 give 11 * 1.5 = 16.5, rounded up to 17, so
// 1700.
int32_t GameSession::CalculateScore(int32_t jumps) { return score_rule::CalculateScore(jumps); }

int32_t GameSession::SaturatingAdd(int32_t total, int32_t amount) {
  // The sum is taken in 64 bits because a 32-bit one could overflow before the check: 2147483000 +
  // 1000 is held at 2147483647.
  const int64_t sum = int64_t(total) + int64_t(amount);
  return sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : int32_t(sum);
}

bool GameSession::SetRecordMaxJumps() {
  bool broken = false;
  if (MaxJumps() < currentJumps) {
    SetMaxJumps(currentJumps);
    broken = true;
  }
  // Written on every call, so a run without a record clears the flag of the run before. It is
  // static and can be read without a session object, as GameUI does.
  RecentlyBrokenRecordJumps = broken;
  return broken;
}

// Lifetime counters stop at the largest 32-bit number instead of wrapping round to negative.
void GameSession::AddCurrentScoreToTotal() { SetTotalScore(SaturatingAdd(TotalScore(), currentScore)); }
void GameSession::AddCurrentItemsToTotal() { SetTotalItems(SaturatingAdd(TotalItems(), currentItems)); }
void GameSession::AddCurrentJumpsToTotal() { SetTotalJumps(SaturatingAdd(TotalJumps(), currentJumps)); }
void GameSession::AddSessionToTotal() { SetTotalSessions(SaturatingAdd(TotalSessions(), 1)); }

void GameSession::SaveRunToTotals() {
  // Must stay alive until the function ends, because each setter below asks for a save of its own.
  engine::PlayerPrefs::Batch oneSave;
  // Has to come before AddCurrentScoreToTotal, which adds whatever currentScore holds.
  currentScore = CalculateScore(currentJumps);
  AddCurrentScoreToTotal();
  AddCurrentItemsToTotal();
  AddCurrentJumpsToTotal();
  AddSessionToTotal();
  SetRecordMaxJumps();
}

int32_t GameSession::MaxJumps() { return Read("MaxJumps"); }
void GameSession::SetMaxJumps(int32_t v) { WriteAndSave("MaxJumps", v); }
int32_t GameSession::TotalItems() { return Read("TotalItems"); }
void GameSession::SetTotalItems(int32_t v) { WriteAndSave("TotalItems", v); }
int32_t GameSession::TotalJumps() { return Read("TotalJumps"); }
void GameSession::SetTotalJumps(int32_t v) { WriteAndSave("TotalJumps", v); }
int32_t GameSession::TotalSessions() { return Read("TotalSessions"); }
void GameSession::SetTotalSessions(int32_t v) { WriteAndSave("TotalSessions", v); }
int32_t GameSession::TotalScore() { return Read("TotalScore"); }
void GameSession::SetTotalScore(int32_t v) { WriteAndSave("TotalScore", v); }
