/*
 * Routes sign-in, scores, runs, achievements and rank lookups to the installed social service. The
 * calls share the service pointer and mAuthenticating: Auth() sets the flag and
 * ProcessAuthentication() clears it when the service answers. A score, achievement, screen or rank
 * request made while signed out starts a sign-in instead of reaching the service. An achievement
 * is also noted in the preferences, and the noted ids listed in definedAchievements are sent after
 * a successful sign-in.
 */
#include "content/GooglePlayServices.h"

#include "engine/Log.h"
#include "engine/Prefs.h"

namespace {
// A function-local static is built on first use, so a service can be installed even during the
// static initialisation of another source file.
std::shared_ptr<SocialService>& Current() {
  static std::shared_ptr<SocialService> service;
  return service;
}
constexpr const char* kAutoConnectKey = "AutoConnectToGooglePlay";
constexpr const char* kCachedPrefix = "CACHED_";
}  // namespace

void GooglePlayServices::UseService(std::shared_ptr<SocialService> service) {
  Current() = std::move(service);
  mAuthenticating = false;
}

SocialService* GooglePlayServices::Service() { return Current().get(); }

bool GooglePlayServices::IsUserAuthed() { return Service() && Service()->IsSignedIn(); }

bool GooglePlayServices::AutoConnect() { return engine::PlayerPrefs::GetInt(kAutoConnectKey, 0) > 0; }

void GooglePlayServices::SetAutoConnect(bool on) { engine::PlayerPrefs::SetInt(kAutoConnectKey, on ? 1 : 0); }

bool GooglePlayServices::IsAuthedOrTrying() { return IsUserAuthed() || mAuthenticating; }

bool GooglePlayServices::IsSupported() { return Service() && Service()->IsAvailable(); }

void GooglePlayServices::Auth() {
  if (!IsSupported()) {
    engine::Log::Error("The social gaming service is not available on this device");
    return;
  }
  if (IsAuthedOrTrying()) {
    engine::Log::Warning("Ignoring repeated call to Authenticate().");
    return;
  }
  SocialService* service = Service();
  if (!service->IsSignedIn()) service->Activate(true);
  // Set before SignIn because the service may answer inside that call; set afterwards, the flag
  // would stay true and later calls to Auth() would be ignored.
  mAuthenticating = true;
  SetAutoConnect(true);
  OnSignInChanged.Invoke();
  service->SignIn([](bool success) { ProcessAuthentication(success); });
}

void GooglePlayServices::ProcessAuthentication(bool success) {
  mAuthenticating = false;
  if (success) {
    ReportCachedAchievements();
  } else {
    // Auth() had switched automatic sign-in on; a failure switches it off again, so the next start
    // does not retry by itself.
    SetAutoConnect(false);
  }
  OnSignInChanged.Invoke();
}

void GooglePlayServices::ReportCachedAchievements() {
  if (!IsUserAuthed()) return;
  for (const std::string& id : AchievementCache::GetAllCachedAchievements()) {
    ReportAchievement(id, [id](bool success) {
      // The note is cleared only once the service confirms, so a failed report stays cached for
      // the next sign-in.
      if (success) AchievementCache::ConsumeCache(id);
    });
  }
}

void GooglePlayServices::ReportScore(int64_t score, const std::string& leaderboardId,
                                     std::function<void(bool)> callback) {
  if (!IsAuthedOrTrying() || !Service()) {
    Auth();
    return;
  }
  // A score also gets here while a sign-in is still under way, and the service then decides;
  // LocalSocialService answers false until it is signed in.
  Service()->ReportScore(score, leaderboardId, [callback = std::move(callback)](bool success) {
    if (callback) callback(success);
  });
}

void GooglePlayServices::ReportRun(int32_t jumps, double seconds, const std::string& leaderboardId) {
  if (IsAuthedOrTrying() && Service()) Service()->ReportRun(leaderboardId, jumps, seconds);
}

void GooglePlayServices::ReportAchievement(const std::string& id, std::function<void(bool)> callback) {
  if (!IsAuthedOrTrying() || !Service()) {
    // Noted before Auth(), because a service that signs in at once sends the cached ids within
    // that call.
    AchievementCache::CacheUnlockedAchievement(id);
    Auth();
    return;
  }
  Service()->ReportProgress(id, 100.0, [callback = std::move(callback)](bool success) {
    if (!success) engine::Log::Error("ReportAchievement Error");
    if (callback) callback(success);
  });
}

void GooglePlayServices::ShowLeaderboardUI(const std::string& id) {
  if (!IsAuthedOrTrying() || !Service()) {
    Auth();
    return;
  }
  if (!id.empty()) Service()->ShowLeaderboardUI(id);
}

void GooglePlayServices::ShowAchievementsUI() {
  if (IsAuthedOrTrying() && Service()) {
    Service()->ShowAchievementsUI();
  } else {
    Auth();
  }
}

std::shared_ptr<RankResult> GooglePlayServices::GetPlayerRankAsync(const std::string& leaderboardId) {
  auto result = std::make_shared<RankResult>();
  // Stricter than the other requests: a sign-in under way is not enough. The result completes
  // empty even if Auth() succeeds within the call, so the caller has to ask again.
  if (!IsUserAuthed()) {
    Auth();
    result->Complete(std::nullopt);
    return result;
  }
  engine::Log::Info("GetPlayerRankAsync for leaderboardid : " + leaderboardId);
  Service()->LoadScores(leaderboardId, [result](bool success, std::optional<int32_t> ownRank) {
    if (!success) {
      engine::Log::Error("GetPlayerRankAsync FAILED");
      result->Complete(std::nullopt);
      return;
    }
    result->Complete(ownRank);
  });
  return result;
}

void AchievementCache::CacheUnlockedAchievement(const std::string& id) {
  engine::PlayerPrefs::SetInt(kCachedPrefix + id, 1);
}

// Writes 0 instead of removing the key; the listing below counts only the value 1.
void AchievementCache::ConsumeCache(const std::string& id) { engine::PlayerPrefs::SetInt(kCachedPrefix + id, 0); }

std::vector<std::string> AchievementCache::GetAllCachedAchievements() {
  std::vector<std::string> ids;
  for (const std::string& id : definedAchievements)
    if (engine::PlayerPrefs::GetInt(kCachedPrefix + id, 0) == 1) ids.push_back(id);
  return ids;
}
