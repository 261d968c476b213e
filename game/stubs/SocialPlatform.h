// STAND-IN for the social gaming service front (the social platform issue replaces this file and
// the include in the game state machine). Signing in never succeeds on this stand-in unless a
// test says so (`authed`); the reports are recorded so the game flow can be checked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/Prefs.h"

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
  static void ResetStandIn() {
    authed = trying = false;
    authCalls = cachedReports = 0;
    reportedScores.clear();
    reportedAchievements.clear();
  }
};
