// A scriptable ad mediation service for tests: it records every call the game makes and raises
// the service's notifications when the test says so.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "services/AdMediation.h"

namespace testing_support {

class FakeAdMediation : public AdMediation {
 public:
  // Script.
  bool available = false;      // a rewarded video is ready
  bool completeInit = true;    // Init reports completion at once
  bool rewardOnShow = false;   // a show is rewarded at once (opened, rewarded, closed)
  bool loadMakesAvailable = false;  // a load request makes a video ready at once

  // Record.
  int validateCalls = 0;
  std::vector<std::pair<std::string, std::string>> metaData;
  std::vector<bool> consents;
  std::vector<std::pair<std::string, std::vector<std::string>>> inits;
  int loadCalls = 0;
  std::vector<std::string> shows;
  std::vector<bool> pauses;

  void ValidateIntegration() override { ++validateCalls; }
  void SetMetaData(const std::string& key, const std::string& value) override { metaData.emplace_back(key, value); }
  void SetConsent(bool consent) override { consents.push_back(consent); }
  void Init(const std::string& appKey, const std::vector<std::string>& adUnits) override {
    inits.emplace_back(appKey, adUnits);
    if (completeInit) OnInitializationCompleted.Invoke();
  }
  bool IsRewardedVideoAvailable() override { return available; }
  void LoadRewardedVideo() override {
    ++loadCalls;
    if (loadMakesAvailable) MakeAvailable();
  }
  void ShowRewardedVideo(const std::string& placement) override {
    shows.push_back(placement);
    available = false;
    OnRewardedVideoOpened.Invoke();
    if (rewardOnShow) {
      OnRewardedVideoRewarded.Invoke(placement);
      OnRewardedVideoClosed.Invoke();
    }
  }
  void OnApplicationPause(bool paused) override { pauses.push_back(paused); }
  void LaunchTestSuite() override {}

  // Notifications a test raises.
  void MakeAvailable() {
    available = true;
    OnRewardedVideoAvailable.Invoke();
  }
  void Reward(const std::string& placement = "retry") { OnRewardedVideoRewarded.Invoke(placement); }
  void Close() { OnRewardedVideoClosed.Invoke(); }
  void FailShow() { OnRewardedVideoShowFailed.Invoke(520, "test failure"); }
};

}  // namespace testing_support
