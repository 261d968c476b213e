// The front of the social platform that the menus and the game flow use: it forwards to
// GooglePlayServices, logs the outcome of score reports and only opens the achievements screen or
// reports an achievement while the player is signed in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "content/DeploymentSettings.h"
#include "content/SocialService.h"
#include "engine/Callback.h"

class SocialPlatform {
 public:
  SocialPlatform() = delete;
  // The leaderboard and the 5-jumps achievement of the deployment settings.
  static inline std::string DEFAULT_LEADERBOARD_ID = "leaderboard_jump_leaders";
  static inline std::string TEST_ACHIEVEMENT_ID = "achievement_first_5_jumps";

  // Takes the ids of the settings (also the achievement cache's defined ids).
  static void ApplySettings(const DeploymentSettings::Social& social);

  static bool AutoConnect();
  static void SetAutoConnect(bool on);
  static bool IsAuthedOrTrying();
  static bool IsAuthed();
  static void Auth();
  static void ReportCachedAchievements();
  static void ShowLeaderboardUI(const std::string& leaderboardId);
  static std::shared_ptr<RankResult> GetPlayerRankAsync(const std::string& leaderboardId);
  static void ReportScore(int64_t score, const std::string& leaderboardId, std::function<void(bool)> callback);
  static void ReportRun(int32_t jumps, double seconds, const std::string& leaderboardId);
  static void ShowAchievementsUI();
  static void ReportAchievement(const std::string& id);
  // Raised when a sign-in starts and when it ends, whatever its outcome.
  static engine::Callback<>& OnSignInChanged();
};
