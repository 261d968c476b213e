// Where the social service keeps leaderboards and achievements. The local store is a SQLite file
// in the data directory; a networked store (a score-server client with an outbox of its own)
// implements the same interface, so every answer comes through a completion handler that may run
// at once or on a later frame, always on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct PlayerProfile {
  std::string id;    // stable key of the player in the store
  std::string name;  // shown on the leaderboard
};

struct LeaderboardEntry {
  std::string playerId;
  std::string playerName;
  int64_t score = 0;
  // 1 + the number of players with a better score: tied players share a rank.
  int32_t rank = 0;
};

struct LeaderboardPage {
  // Rows from the first rank asked for, best first; ties in the order they were reached.
  std::vector<LeaderboardEntry> rows;
  // The asking player's own entry, wherever it ranks; none without a score.
  std::optional<LeaderboardEntry> own;
};

struct AchievementState {
  std::string id;
  bool unlocked = false;
};

class LeaderboardStore {
 public:
  virtual ~LeaderboardStore() = default;

  // Keeps the better of the player's stored score and `score` (a score is never lowered).
  // done(true) once the score is kept, or an equal or better one already was.
  virtual void SubmitScore(const std::string& leaderboardId, const PlayerProfile& player, int64_t score,
                           std::function<void(bool ok)> done) = 0;
  // `count` rows from rank position `first` (1 = the best), and the player's own entry.
  virtual void LoadScores(const std::string& leaderboardId, const std::string& playerId, int first, int count,
                          std::function<void(bool ok, LeaderboardPage page)> done) = 0;
  // A finished run, for stores that score runs themselves (the score server's client). The local
  // store keeps the totals that SubmitScore hands it and has nothing to do here.
  virtual void SubmitRun(const std::string& /*leaderboardId*/, const PlayerProfile& /*player*/, int32_t /*jumps*/,
                         double /*seconds*/) {}
  // Marks the achievement unlocked for the player; unlocking twice is fine.
  virtual void UnlockAchievement(const PlayerProfile& player, const std::string& achievementId,
                                 std::function<void(bool ok)> done) = 0;
  // The state of each id asked for, in the same order.
  virtual void LoadAchievements(const std::string& playerId, const std::vector<std::string>& achievementIds,
                                std::function<void(bool ok, std::vector<AchievementState> states)> done) = 0;
};
