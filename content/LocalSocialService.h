// The desktop social service: the signed-in player is the local player profile (the name of the
// settings, or the operating-system user), scores and achievements go to a LeaderboardStore (the
// SQLite file in the data directory by default), and the service's screens are in-game panels.
// Switched off in the settings, it says it is not available, so nothing signs in.
#pragma once

#include <memory>
#include <string>

#include "content/DeploymentSettings.h"
#include "content/LeaderboardStore.h"
#include "content/SocialService.h"

class LocalSocialService : public SocialService {
 public:
  LocalSocialService(DeploymentSettings::Social settings, std::shared_ptr<LeaderboardStore> store);

  bool IsSignedIn() const override { return signedIn_; }
  bool IsAvailable() const override { return settings_.enabled && store_ != nullptr; }
  void Activate(bool debugLog) override;
  void SignIn(std::function<void(bool)> done) override;
  void ReportScore(int64_t score, const std::string& leaderboardId, std::function<void(bool)> done) override;
  void ReportRun(const std::string& leaderboardId, int32_t jumps, double seconds) override;
  void ReportProgress(const std::string& achievementId, double progress, std::function<void(bool)> done) override;
  void ShowLeaderboardUI(const std::string& leaderboardId) override;
  void ShowAchievementsUI() override;
  void LoadScores(const std::string& leaderboardId,
                  std::function<void(bool, std::optional<int32_t>)> done) override;

  const PlayerProfile& Player() const { return player_; }
  // The local player: the settings' name, else the operating-system user ("player" when unknown).
  static PlayerProfile LocalPlayer(const std::string& configuredName);

 private:
  DeploymentSettings::Social settings_;
  std::shared_ptr<LeaderboardStore> store_;
  PlayerProfile player_;
  bool signedIn_ = false;
  bool debugLog_ = false;
};
