// The bridge between the game's rewarded-video buttons and the ad mediation service. It
// initialises the service on first use, runs one request per call for a placement ("sanic",
// "jumpers", "pogo", "retry") and announces the outcome through OnVideoCallback (true: the
// player earned the reward). The blackboard hub holds it.
#pragma once

#include <memory>
#include <string>

#include "engine/Callback.h"
#include "engine/Object.h"
#include "engine/Routine.h"

class AdMediation;

class AdsManager : public engine::Component {
 public:
  // The deployment's app keys at the ad mediation service (settings "ads").
  std::string androidAppKey;
  std::string iosAppKey;
  // Raised once per finished request: true when the player earned the reward.
  static inline engine::Callback<bool> OnVideoCallback;
  // Raised when a request begins, with its placement (the explorer checks where videos show).
  static inline engine::Callback<const std::string&> OnVideoRequested;
  bool isInitialized = false;

  // Initialises the service once: meta-data, consent from "UMPConsent", app key.
  void Init();
  // Requests one rewarded video; the outcome arrives later through OnVideoCallback.
  void RequestVideoAds(const std::string& placementID);
  bool HasRewardedVideoAvailable() const;
  bool IsReady() const;
  // Whether the request that ended last found no video to show (so none was watched or closed).
  bool LastRequestFoundNoVideo() const;
  void TestSuite();

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;

 private:
  void HandleInitCompleted();
  engine::Routine VideoRequest(std::string placementID);
  void Subscribe();
  void Unsubscribe();
  std::shared_ptr<AdMediation> subscribed_;
};
