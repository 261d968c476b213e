// The bridge between the game's rewarded-video buttons and the ad mediation service. It
// initialises the service on first use, runs one request per call for a placement ("sanic",
// "jumpers", "pogo", "retry") and announces the outcome through OnVideoCallback (true: the
// player earned the reward). The blackboard hub holds it.
#pragma once

#include <memory>
#include <string>
#include <vector>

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
  // Requests one rewarded video; the outcome arrives later through OnVideoCallback. A request
  // made for a requester (the screen with the button) is that screen's: once the requester is
  // destroyed, hidden or drops it (DropVideoRequests), a request still waiting for a video gives
  // up without showing one and reports nothing. A video already on screen plays to its end.
  void RequestVideoAds(const std::string& placementID, engine::Component* requester = nullptr);
  // Ends the requester's requests that have not shown a video yet.
  void DropVideoRequests(const engine::Component* requester);
  // Gets a video ready for a request to come: initialises the service when it is not yet (its
  // completion preloads one), or else asks it to load one when none is ready. What a screen
  // with a video button calls when it opens, so the button has a video to show.
  void PreloadVideo();
  bool HasRewardedVideoAvailable() const;
  bool IsReady() const;
  // Whether the request that ended last found no video to show (so none was watched or closed).
  bool LastRequestFoundNoVideo() const;
  void TestSuite();

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;

 private:
  // One request's tie to the screen that made it.
  struct Request {
    engine::Handle<engine::Component> requester;
    bool owned = false;    // made for a requester
    bool dropped = false;  // the requester is done with it
    bool Over() const { return dropped || (owned && (!requester || !requester->isActiveAndEnabled())); }
  };
  void HandleInitCompleted();
  engine::Routine VideoRequest(std::string placementID, std::shared_ptr<Request> request);
  std::vector<std::shared_ptr<Request>> requests_;
  void Subscribe();
  void Unsubscribe();
  std::shared_ptr<AdMediation> subscribed_;
};
