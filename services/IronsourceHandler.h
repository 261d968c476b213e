// The one live link to the ad mediation service: it keeps track of whether a rewarded video is
// being shown and how it ended, preloads videos, and runs the step-by-step show routine whose last
// value is the outcome (2 reward earned, 0 anything else). It lives for the whole app run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/Object.h"
#include "engine/Routine.h"
#include "services/AdMediation.h"

class IronsourceHandler : public engine::Component {
 public:
  // The live instance; without one, a persistent object "IronsourceHandler" is made for it.
  static IronsourceHandler* Instance();
  static bool HasInstance();

  // Developer switch: the next SkipVideoCounter requests are granted without a video.
  bool SkipVideoActive = false;
  int32_t SkipVideoCounter = 0;
  bool isInitialized = false;
  bool isShowingAd = false;
  int32_t last_rc = 0;
  bool status_gdpr = false;
  // The last show routine ended because no video was there (not a video closed or failed).
  bool lastRequestFoundNoVideo = false;

  // How long a closed video waits for a reward notification that comes after the close, in real
  // seconds, before the show counts as not rewarded.
  static constexpr float kLateRewardWait = 1.f;

  void PreloadVideoReward();
  // One step per frame; the last value is the outcome. Zone and source id are not used.
  engine::Generator<int32_t> ShowAdCoroutine(std::string zone, std::string source_id, std::string placementid);
  bool HasRewardedVideoAvailable();
  bool IsReady() const { return isInitialized; }
  bool IsShowingVideo() const;
  void TestSuite();
  void CheckIOS_Transparency() {}

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;
  void OnApplicationPause(bool paused) override;

 private:
  void Subscribe();
  void Unsubscribe();
  void HandleInitCompleted();
  void HandleRewarded(std::string placement);
  void HandleShowFailed(int code, std::string description);
  void HandleClosed();
  void HandleImpression(ImpressionData data);
  engine::Routine WaitForLateReward(uint32_t show);

  std::shared_ptr<AdMediation> subscribed_;
  uint32_t shows_ = 0;
  static inline engine::Handle<IronsourceHandler> _instance;
};
