// The desktop's ad mediation service: house rewarded videos. After initialisation a load makes a
// video ready after the configured load time (or finds none, as often as the fill rate says);
// showing plays one of our own clips full screen with its sound. The reward comes when the clip
// ends; a close button appears after a few seconds and closing early gives no reward. Every
// impression is reported with revenue 0. Meta-data and consent are kept and logged: no network
// sees them.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/Object.h"
#include "services/AdMediation.h"
#include "services/AdsSettings.h"

class HouseAdMediation : public AdMediation {
 public:
  explicit HouseAdMediation(AdsSettings settings = AdsSettings::Current());
  ~HouseAdMediation() override;

  void ValidateIntegration() override;
  void SetMetaData(const std::string& key, const std::string& value) override;
  void SetConsent(bool consent) override;
  void Init(const std::string& appKey, const std::vector<std::string>& adUnits) override;
  bool IsRewardedVideoAvailable() override;
  void LoadRewardedVideo() override;
  void ShowRewardedVideo(const std::string& placement) override;
  void OnApplicationPause(bool paused) override;
  void LaunchTestSuite() override;

  const std::vector<std::pair<std::string, std::string>>& metaData() const { return metaData_; }
  bool consent() const { return consent_; }
  bool initialized() const { return initialized_; }
  const AdsSettings& settings() const { return settings_; }
  // The clip made ready by the last load (empty while none is).
  const std::string& readyClip() const { return readyClip_; }

  // Called once a frame by the provider's own object: finishes loads that are due.
  void Tick();
  // The overlay reports how the showing ended.
  void ShowEnded(bool completed);

 private:
  AdsSettings settings_;
  std::vector<std::pair<std::string, std::string>> metaData_;
  bool consent_ = false;
  bool initialized_ = false;
  bool loading_ = false;
  double loadDoneAt_ = 0.0;
  std::string readyClip_;
  std::string showingPlacement_;
  bool showing_ = false;
  engine::Handle<engine::GameObject> driver_;
  engine::Handle<engine::GameObject> overlay_;
  void EnsureDriver();
  void EndShow();
  std::filesystem::path ClipPath(const std::string& clip) const;
};
