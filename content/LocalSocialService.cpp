/*
 * Provides the game's social service for the system user of this machine, with a LeaderboardStore
 * keeping the scores and achievements. SignIn() answers within the call; scores, runs, progress
 * and rank lookups reach the store only after it has succeeded, while the two screens need only a
 * store. Store answers come through completion handlers, which may run at once or on a later
 * frame, and the screens open from there.
 */
#include "content/LocalSocialService.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "content/SocialScreens.h"
#include "engine/Log.h"

// player_ is built from the member settings_, since the parameter has been moved from; settings_
// must therefore be declared before player_ in the class.
LocalSocialService::LocalSocialService(DeploymentSettings::Social settings, std::shared_ptr<LeaderboardStore> store)
    : settings_(std::move(settings)), store_(std::move(store)), player_(LocalPlayer(settings_.playerName)) {}

// The id comes from the system user alone, so changing the configured name keeps the same id: user
// "dev" with the name "Ace" gives "local:dev" and "Ace". The account database is asked first, then
// USER, and "player" is the last resort.
PlayerProfile LocalSocialService::LocalPlayer(const std::string& configuredName) {
  std::string user;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name && *pw->pw_name) user = pw->pw_name;
  if (user.empty())
    if (const char* env = std::getenv("USER"); env && *env) user = env;
  if (user.empty()) user = "player";
  return PlayerProfile{"local:" + user, configuredName.empty() ? user : configuredName};
}

void LocalSocialService::Activate(bool debugLog) {
  debugLog_ = debugLog;
  if (debugLog_) engine::Log::Debug("Local social service active for '{}'", player_.name);
}

void LocalSocialService::SignIn(std::function<void(bool)> done) {
  signedIn_ = IsAvailable();
  if (signedIn_) engine::Log::Info("Signed in to the local social service as '{}'", player_.name);
  if (done) done(signedIn_);
}

void LocalSocialService::ReportScore(int64_t score, const std::string& leaderboardId, std::function<void(bool)> done) {
  if (!signedIn_ || !store_) {
    if (done) done(false);
    return;
  }
  store_->SubmitScore(leaderboardId, player_, score, std::move(done));
}

void LocalSocialService::ReportRun(const std::string& leaderboardId, int32_t jumps, double seconds) {
  if (signedIn_ && store_) store_->SubmitRun(leaderboardId, player_, jumps, seconds);
}

void LocalSocialService::ReportProgress(const std::string& achievementId, double progress,
                                        std::function<void(bool)> done) {
  if (!signedIn_ || !store_) {
    if (done) done(false);
    return;
  }
  // Partial progress is not kept: only a completed achievement changes anything.
  if (progress < 100.0) {
    if (done) done(true);
    return;
  }
  store_->UnlockAchievement(player_, achievementId, std::move(done));
}

void LocalSocialService::ShowLeaderboardUI(const std::string& leaderboardId) {
  if (!store_) return;
  const std::string own = player_.id;
  // The handler keeps this, so the service must still exist when the store answers and when the
  // leaderboard screen calls back for the achievements.
  store_->LoadScores(leaderboardId, own, 1, 10, [this, own](bool ok, LeaderboardPage page) {
    if (!ok) return;
    SocialScreens::Get()->ShowLeaderboard(page, own, [this] { ShowAchievementsUI(); });
  });
}

void LocalSocialService::ShowAchievementsUI() {
  if (!store_) return;
  const std::vector<std::pair<std::string, std::string>> declared = {
      {settings_.achievement_first_5_jumps, "5 jumps in a run"},
      {settings_.achievement_first_10_jumps, "10 jumps in a run"},
      {settings_.achievement_first_20_jumps, "20 jumps in a run"},
  };
  std::vector<std::string> ids;
  for (const auto& d : declared) ids.push_back(d.first);
  store_->LoadAchievements(player_.id, ids, [declared](bool ok, std::vector<AchievementState> states) {
    if (!ok) return;
    std::vector<SocialScreens::Achievement> shown;
    // Titles and states are paired by position, which relies on the store answering in the order
    // asked. A shorter answer shows only the rows it covers, such as two of the three.
    for (size_t i = 0; i < declared.size() && i < states.size(); ++i)
      shown.push_back({declared[i].second, states[i].unlocked});
    SocialScreens::Get()->ShowAchievements(shown);
  });
}

void LocalSocialService::LoadScores(const std::string& leaderboardId,
                                    std::function<void(bool, std::optional<int32_t>)> done) {
  if (!signedIn_ || !store_) {
    if (done) done(false, std::nullopt);
    return;
  }
  // Ten rows are requested but only the own entry is used, and it comes whatever its rank: a
  // player in place 57 gets 57. Success without a rank means the player has no score.
  store_->LoadScores(leaderboardId, player_.id, 1, 10, [done = std::move(done)](bool ok, LeaderboardPage page) {
    if (!done) return;
    done(ok, ok && page.own ? std::optional<int32_t>(page.own->rank) : std::nullopt);
  });
}
