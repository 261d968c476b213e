// The ad mediation service that rewarded videos come from, as the game sees it: meta-data, consent,
// initialisation, availability, loading, showing by placement, the app's pause state, and the
// notifications the service sends back. The app installs the provider at start-up (the house
// videos on the desktop); tests install a scriptable fake. Notifications are raised on the main
// thread, inside the frame, because the ad handler's routine polls the flags they write.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Callback.h"

// One shown ad as the service reports it, for the analytics impression event.
struct ImpressionData {
  std::string adNetwork;     // the network that served the ad
  std::string adUnit;        // "rewarded_video"
  std::string instanceName;  // the network's name for the ad slot
  std::string placement;
  std::optional<double> revenue;  // in US dollars; empty when the network gave none
};

class AdMediation {
 public:
  virtual ~AdMediation() = default;

  virtual void ValidateIntegration() = 0;
  virtual void SetMetaData(const std::string& key, const std::string& value) = 0;
  virtual void SetConsent(bool consent) = 0;
  virtual void Init(const std::string& appKey, const std::vector<std::string>& adUnits) = 0;
  virtual bool IsRewardedVideoAvailable() = 0;
  virtual void LoadRewardedVideo() = 0;
  // An empty placement shows for the default placement.
  virtual void ShowRewardedVideo(const std::string& placement) = 0;
  virtual void OnApplicationPause(bool paused) = 0;
  virtual void LaunchTestSuite() = 0;

  engine::Callback<> OnInitializationCompleted;
  engine::Callback<std::string> OnRewardedVideoRewarded;              // placement
  engine::Callback<int, std::string> OnRewardedVideoShowFailed;       // error code, description
  engine::Callback<> OnRewardedVideoOpened;
  engine::Callback<> OnRewardedVideoClosed;
  engine::Callback<> OnRewardedVideoStarted;
  engine::Callback<> OnRewardedVideoEnded;
  engine::Callback<> OnRewardedVideoClicked;
  engine::Callback<> OnRewardedVideoAvailable;
  engine::Callback<> OnRewardedVideoUnavailable;
  engine::Callback<ImpressionData> OnImpressionSucceeded;

  // The service in use: the one installed last, or, before any, one that never has a video.
  static AdMediation& Get();
  static std::shared_ptr<AdMediation> Shared();
  // Replaces the service; nullptr goes back to the one without videos.
  static void Install(std::shared_ptr<AdMediation> service);
};

// A service that has nothing to show: every show fails. Used until a provider is installed.
class NoAdMediation : public AdMediation {
 public:
  void ValidateIntegration() override {}
  void SetMetaData(const std::string&, const std::string&) override {}
  void SetConsent(bool) override {}
  void Init(const std::string&, const std::vector<std::string>&) override;
  bool IsRewardedVideoAvailable() override { return false; }
  void LoadRewardedVideo() override {}
  void ShowRewardedVideo(const std::string&) override;
  void OnApplicationPause(bool) override {}
  void LaunchTestSuite() override {}
};
