/*
 * Forwards the game's social calls to GooglePlayServices, so callers need not name it. Most calls
 * pass straight through; the achievement calls are first checked against the sign-in state, and
 * score reports have their outcome logged. ApplySettings supplies the configured ids.
 */
#include "content/SocialPlatform.h"

#include "content/GooglePlayServices.h"
#include "engine/Log.h"

void SocialPlatform::ApplySettings(const DeploymentSettings::Social& social) {
  DEFAULT_LEADERBOARD_ID = social.leaderboard_jump_leaders;
  TEST_ACHIEVEMENT_ID = social.achievement_first_5_jumps;
  // Assigned, not appended, so applying the settings again does not pile up ids.
  AchievementCache::definedAchievements = {social.achievement_first_5_jumps};
}

bool SocialPlatform::AutoConnect() { return GooglePlayServices::AutoConnect(); }
void SocialPlatform::SetAutoConnect(bool on) { GooglePlayServices::SetAutoConnect(on); }
bool SocialPlatform::IsAuthedOrTrying() { return GooglePlayServices::IsAuthedOrTrying(); }
bool SocialPlatform::IsAuthed() { return GooglePlayServices::IsUserAuthed(); }
void SocialPlatform::Auth() { GooglePlayServices::Auth(); }
void SocialPlatform::ReportCachedAchievements() { GooglePlayServices::ReportCachedAchievements(); }
void SocialPlatform::ShowLeaderboardUI(const std::string& leaderboardId) {
  GooglePlayServices::ShowLeaderboardUI(leaderboardId);
}

std::shared_ptr<RankResult> SocialPlatform::GetPlayerRankAsync(const std::string& leaderboardId) {
  return GooglePlayServices::GetPlayerRankAsync(leaderboardId);
}

void SocialPlatform::ReportScore(int64_t score, const std::string& leaderboardId, std::function<void(bool)> callback) {
  // The caller's callback is moved into the wrapper, which may outlive this call. It may be empty,
  // and then the outcome is only logged.
  GooglePlayServices::ReportScore(score, leaderboardId, [callback = std::move(callback)](bool success) {
    if (success) {
      engine::Log::Info("Reported score successfully");
    } else {
      engine::Log::Error("Failed to report score");
    }
    if (callback) callback(success);
  });
}

void SocialPlatform::ReportRun(int32_t jumps, double seconds, const std::string& leaderboardId) {
  GooglePlayServices::ReportRun(jumps, seconds, leaderboardId);
}

void SocialPlatform::ShowAchievementsUI() {
  if (IsAuthed()) GooglePlayServices::ShowAchievementsUI();
}

void SocialPlatform::ReportAchievement(const std::string& id) {
  // While signed out the id is not passed on at all; the null callback means that no outcome is
  // reported back.
  if (IsAuthed()) GooglePlayServices::ReportAchievement(id, nullptr);
}

engine::Callback<>& SocialPlatform::OnSignInChanged() { return GooglePlayServices::OnSignInChanged; }
