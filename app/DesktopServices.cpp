/*
 * Connects the game's service interfaces to their desktop implementations, choosing each from the
 * deployment settings and the data directory. The score store is picked first because the social
 * service takes it as an argument. RemoveDesktopServices undoes the installation by putting null
 * in each slot that InstallDesktopServices filled.
 */
#include "app/DesktopServices.h"

#include <memory>

#include "content/DeploymentSettings.h"
#include "content/GooglePlayServices.h"
#include "content/LocalSocialService.h"
#include "content/SocialPlatform.h"
#include "content/ScoreServerStore.h"
#include "content/SqliteLeaderboardStore.h"
#include "engine/Log.h"
#include "services/AdMediation.h"
#include "services/ConsentService.h"
#include "services/DesktopNotificationManager.h"
#include "services/DesktopReviewManager.h"
#include "services/GameNotificationManager.h"
#include "services/HouseAds.h"
#include "services/JsonLinesAnalytics.h"
#include "services/LocalConsentService.h"
#include "services/LocalRemoteConfig.h"
#include "services/RemoteConfigService.h"

namespace boundle {

namespace {
// A function-local static is built on first use, so the override can be set before anything else
// here has run.
std::string& ScoreServerOverride() {
  static std::string address;
  return address;
}
}  // namespace

// Call this before InstallDesktopServices, which reads the address once while choosing the store;
// a later change does not replace a store already made.
void UseScoreServer(const std::string& address) { ScoreServerOverride() = address; }

void InstallDesktopServices(const std::filesystem::path& dataDir) {
  const DeploymentSettings settings = DeploymentSettings::Get();
  SocialPlatform::ApplySettings(settings.social);
  // Stays null when social features are disabled, and the social service is then given that null
  // store.
  std::shared_ptr<LeaderboardStore> store;
  const std::string server = ScoreServerOverride().empty() ? settings.social.scoreServer : ScoreServerOverride();
  if (settings.social.enabled && !server.empty()) {
    engine::Log::Info("Scores go to the score server at {}", server);
    store = std::make_shared<ScoreServerStore>(dataDir, ScoreServerStore::Options{server});
  } else if (settings.social.enabled) {
    store = std::make_shared<SqliteLeaderboardStore>(dataDir);
  }
  GooglePlayServices::UseService(std::make_shared<LocalSocialService>(settings.social, store));

  RemoteConfigService::Install(
      std::make_shared<LocalRemoteConfig>(settings.remoteConfig.address, settings.remoteConfig.timeoutSeconds));
  // An empty directory must stay an empty path: joining it with the file name would give a
  // relative path, and so a file in the working directory.
  AnalyticsService::Install(std::make_shared<JsonLinesAnalytics>(
      dataDir.empty() ? std::filesystem::path() : dataDir / JsonLinesAnalytics::kFileName, settings.analytics.enabled));
  const std::string review = settings.web.review;
  // The string is captured by value because the provider outlives this function's settings.
  review::SetProvider([review] { return std::make_unique<DesktopReviewManager>(review); });
  ConsentService::Install(std::make_shared<LocalConsentService>(settings.consent.formRegions, dataDir));
  GameNotificationManager::SetFactory([dataDir](engine::GameObject& go) {
    auto* manager = go.AddComponent<DesktopNotificationManager>();
    manager->dataDir = dataDir;
    return manager;
  });
  // Rewarded videos are our own house clips.
  AdMediation::Install(std::make_shared<HouseAdMediation>());
}

void RemoveDesktopServices() {
  GooglePlayServices::UseService(nullptr);
  RemoteConfigService::Install(nullptr);
  AnalyticsService::Install(nullptr);
  review::SetProvider(nullptr);
  ConsentService::Install(nullptr);
  GameNotificationManager::SetFactory(nullptr);
  AdMediation::Install(nullptr);
}

}  // namespace boundle
