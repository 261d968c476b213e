// STAND-IN for the social gaming service front (the social platform issue replaces this file and
// the include in the game state machine). Signing in never succeeds on this stand-in unless a
// test says so (`authed`); the reports are recorded so the game flow can be checked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Prefs.h"

// The answer of a rank query: done once the service has answered; no rank when the player has
// none; an error when the query failed.
struct RankResult {
  bool done = false;
  std::optional<int> rank;
  std::string error;
};

class SocialPlatform {
 public:
  SocialPlatform() = delete;
  static inline const std::string DEFAULT_LEADERBOARD_ID = "leaderboard_jump_leaders";
  static inline const std::string TEST_ACHIEVEMENT_ID = "achievement_first_5_jumps";

  static inline bool authed = false;
  static inline bool trying = false;
  static inline int authCalls = 0;
  static inline int cachedReports = 0;
  static inline std::vector<int64_t> reportedScores;
  static inline std::vector<std::string> reportedAchievements;

  static bool AutoConnect() { return engine::PlayerPrefs::GetInt("AutoConnectToGooglePlay", 0) > 0; }
  static bool IsAuthed() { return authed; }
  static bool IsAuthedOrTrying() { return authed || trying; }
  static void Auth() { ++authCalls; }
  static void ReportCachedAchievements() { ++cachedReports; }
  static void ReportScore(int64_t score, const std::string& /*leaderboardId*/, std::function<void(bool)> callback) {
    if (IsAuthedOrTrying()) {
      reportedScores.push_back(score);
      if (callback) callback(true);
    } else {
      Auth();
    }
  }
  static void ReportAchievement(const std::string& id, std::function<void(bool)> callback = {}) {
    reportedAchievements.push_back(id);
    if (callback) callback(true);
  }
  // The rank the stand-in answers with (none: the player has no rank yet).
  static inline std::optional<int> rank;
  static inline int leaderboardScreens = 0;
  static void ShowLeaderboardUI(const std::string& /*leaderboardId*/) { ++leaderboardScreens; }
  static std::shared_ptr<RankResult> GetPlayerRankAsync(const std::string& /*leaderboardId*/) {
    auto r = std::make_shared<RankResult>();
    r->done = true;
    r->rank = rank;
    return r;
  }
  static void ResetStandIn() {
    rank.reset();
    leaderboardScreens = 0;
    authed = trying = false;
    authCalls = cachedReports = 0;
    reportedScores.clear();
    reportedAchievements.clear();
  }
};
