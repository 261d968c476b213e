#include "app/DesktopServices.h"

#include <memory>

#include "content/DeploymentSettings.h"
#include "content/GooglePlayServices.h"
#include "content/LocalSocialService.h"
#include "content/SocialPlatform.h"
#include "content/SqliteLeaderboardStore.h"

namespace boundle {

void InstallDesktopServices(const std::filesystem::path& dataDir) {
  const DeploymentSettings settings = DeploymentSettings::Get();
  SocialPlatform::ApplySettings(settings.social);
  std::shared_ptr<LeaderboardStore> store;
  if (settings.social.enabled) store = std::make_shared<SqliteLeaderboardStore>(dataDir);
  GooglePlayServices::UseService(std::make_shared<LocalSocialService>(settings.social, store));
}

void RemoveDesktopServices() { GooglePlayServices::UseService(nullptr); }

}  // namespace boundle
