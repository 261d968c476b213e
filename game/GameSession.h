// One run's counters (jumps, items, score), the player's lifetime counters kept in the
// preferences store, and the score rule that turns a run's jumps into points.
#pragma once

#include <cstdint>

#include "game/ScoreRule.h"

class GameSession {
 public:
  static constexpr int GLOBAL_MULTIPLIER = score_rule::GLOBAL_MULTIPLIER;
  static constexpr int TIER_1 = score_rule::TIER_1;
  static constexpr int TIER_2 = score_rule::TIER_2;
  static constexpr int TIER_3 = score_rule::TIER_3;
  static constexpr float TIER_1_MULT = score_rule::TIER_1_MULT;
  static constexpr float TIER_2_MULT = score_rule::TIER_2_MULT;
  static constexpr float TIER_3_MULT = score_rule::TIER_3_MULT;

  GameSession();

  int32_t currentJumps = 0;  // performed jumps in this run (a rewind continues the count)
  int32_t currentItems = 0;  // items picked up in this run
  int32_t currentScore = 0;  // set when the run is saved
  double startedAt = 0;      // game time when the run began

  // The result of the latest SetRecordMaxJumps call.
  static inline bool RecentlyBrokenRecordJumps = false;

  // Seconds of game time since the run began (rewinds and the game-over pause included): how
  // long the run took, for a score server that checks a run's jumps against its length.
  double PlaySeconds() const;

  // Points for a run: whole tiers multiply the whole jump count, so the score leaps at 11, 21, 31.
  static int32_t CalculateScore(int32_t jumps);

  // Stores currentJumps as the record when it beats it (a tie is no record).
  bool SetRecordMaxJumps();
  void AddCurrentScoreToTotal();
  void AddCurrentItemsToTotal();
  void AddCurrentJumpsToTotal();
  void AddSessionToTotal();
  // The end of a run as one change of the saved state: sets currentScore, adds score, items,
  // jumps and one run to the lifetime counters in that order and updates the record, and all of
  // it reaches the disk in one save (a crash keeps the whole run or none of it).
  void SaveRunToTotals();
  // total + amount, held to the 32-bit range.
  static int32_t SaturatingAdd(int32_t total, int32_t amount);

  // Lifetime counters: read with default 0; every write is saved to disk at once.
  static int32_t MaxJumps();
  static void SetMaxJumps(int32_t v);
  static int32_t TotalItems();
  static void SetTotalItems(int32_t v);
  static int32_t TotalJumps();
  static void SetTotalJumps(int32_t v);
  static int32_t TotalSessions();
  static void SetTotalSessions(int32_t v);
  static int32_t TotalScore();
  static void SetTotalScore(int32_t v);
};
