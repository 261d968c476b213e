// The low layer of the social platform: signs the player in, remembers whether to sign in by
// itself at the next start, reports scores and achievements, opens the service's own screens and
// looks up the player's rank. It is the only code that calls the social service.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "content/SocialService.h"
#include "engine/Callback.h"

class GooglePlayServices {
 public:
  GooglePlayServices() = delete;

  // A sign-in request is under way.
  static inline bool mAuthenticating = false;
  // A sign-in started or ended (either way): screens that show the sign-in state refresh.
  static inline engine::Callback<> OnSignInChanged;

  // The service the game talks to; none means "not available on this device". Installing one
  // forgets a sign-in that was under way with the previous one.
  static void UseService(std::shared_ptr<SocialService> service);
  static SocialService* Service();

  static bool IsUserAuthed();
  // "AutoConnectToGooglePlay" > 0: sign in automatically at start.
  static bool AutoConnect();
  static void SetAutoConnect(bool on);
  static bool IsAuthedOrTrying();
  static bool IsSupported();

  static void Auth();
  static void ProcessAuthentication(bool success);
  static void ReportCachedAchievements();
  static void ReportScore(int64_t score, const std::string& leaderboardId, std::function<void(bool)> callback);
  // A finished run, passed on only while signed in or signing in (like a score, never kept).
  static void ReportRun(int32_t jumps, double seconds, const std::string& leaderboardId);
  static void ReportAchievement(const std::string& id, std::function<void(bool)> callback);
  static void ShowLeaderboardUI(const std::string& id);
  static void ShowAchievementsUI();
  static std::shared_ptr<RankResult> GetPlayerRankAsync(const std::string& leaderboardId);
};

// Remembers, in the preferences store, achievements unlocked while the player was not signed in.
class AchievementCache {
 public:
  AchievementCache() = delete;
  // The ids that may be cached: the 5-jumps achievement.
  static inline std::vector<std::string> definedAchievements{"achievement_first_5_jumps"};

  static void CacheUnlockedAchievement(const std::string& id);
  static void ConsumeCache(const std::string& id);
  static std::vector<std::string> GetAllCachedAchievements();
};
