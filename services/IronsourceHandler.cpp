/*
 * Connects the game to the current ad mediation service and turns its events into a result that a
 * caller can poll. ShowAdCoroutine starts a show and yields 0 until an event handler clears
 * isShowingAd; last_rc then holds the outcome, 2 for a reward and 0 for none. The listeners belong
 * to the single instance and move along when the service is replaced. A close without a reward so
 * far goes through WaitForLateReward, which ends the request after a short wait.
 */
#include "services/IronsourceHandler.h"

#include "core/Singleton.h"
#include "engine/Log.h"
#include "engine/Time.h"
#include "services/FirebaseMetrics.h"

IronsourceHandler* IronsourceHandler::Instance() {
  if (!_instance) {
    engine::GameObject* go = engine::GameObject::Create("IronsourceHandler");
    engine::DontDestroyOnLoad(go);
    // The new component is not stored here: its Awake sets _instance, which the return below
    // relies on.
    go->AddComponent<IronsourceHandler>();
  }
  return _instance.get();
}

bool IronsourceHandler::HasInstance() { return static_cast<bool>(_instance); }

void IronsourceHandler::Awake() {
  // A second handler removes its whole object. Until that happens, Subscribe turns it away because
  // it is not the instance, so events are not handled twice.
  if (_instance && _instance.get() != this) {
    engine::Destroy(gameObject());
    return;
  }
  _instance.Reset(this);
}

void IronsourceHandler::OnDestroy() {
  Unsubscribe();
  // A duplicate that is destroyed must leave the real instance registered.
  if (_instance.get() == this) _instance.Reset();
}

void IronsourceHandler::OnEnable() { Subscribe(); }
void IronsourceHandler::OnDisable() { Unsubscribe(); }

void IronsourceHandler::Subscribe() {
  if (_instance.get() != this) return;
  auto service = AdMediation::Shared();
  // Calling this again with the same service changes nothing. With a new one, subscribed_ still
  // refers to the old service, so Unsubscribe can take the listeners off it first.
  if (subscribed_ == service) return;
  Unsubscribe();
  subscribed_ = service;
  AdMediation& s = *service;
  s.OnInitializationCompleted.Add(this, &IronsourceHandler::HandleInitCompleted);
  s.OnRewardedVideoRewarded.Add(this, &IronsourceHandler::HandleRewarded);
  s.OnRewardedVideoShowFailed.Add(this, &IronsourceHandler::HandleShowFailed);
  s.OnRewardedVideoClosed.Add(this, &IronsourceHandler::HandleClosed);
  s.OnImpressionSucceeded.Add(this, &IronsourceHandler::HandleImpression);
  s.OnRewardedVideoOpened.Add(this, [] { engine::Log::Info("[IronsourceHandler] rewarded video opened"); });
  s.OnRewardedVideoStarted.Add(this, [] { engine::Log::Info("[IronsourceHandler] rewarded video started"); });
  s.OnRewardedVideoEnded.Add(this, [] { engine::Log::Info("[IronsourceHandler] rewarded video ended"); });
  s.OnRewardedVideoClicked.Add(this, [] { engine::Log::Info("[IronsourceHandler] rewarded video clicked"); });
  s.OnRewardedVideoAvailable.Add(this, [] { engine::Log::Info("[IronsourceHandler] rewarded video available"); });
  s.OnRewardedVideoUnavailable.Add(this, [] { engine::Log::Info("[IronsourceHandler] rewarded video unavailable"); });
}

void IronsourceHandler::Unsubscribe() {
  if (!subscribed_) return;
  AdMediation& s = *subscribed_;
  s.OnInitializationCompleted.Remove(this, &IronsourceHandler::HandleInitCompleted);
  s.OnRewardedVideoRewarded.Remove(this, &IronsourceHandler::HandleRewarded);
  s.OnRewardedVideoShowFailed.Remove(this, &IronsourceHandler::HandleShowFailed);
  s.OnRewardedVideoClosed.Remove(this, &IronsourceHandler::HandleClosed);
  s.OnImpressionSucceeded.Remove(this, &IronsourceHandler::HandleImpression);
  // These listeners are lambdas with no name to remove them by, so they are removed by their
  // owner.
  for (auto* cb : {&s.OnRewardedVideoOpened, &s.OnRewardedVideoStarted, &s.OnRewardedVideoEnded,
                   &s.OnRewardedVideoClicked, &s.OnRewardedVideoAvailable, &s.OnRewardedVideoUnavailable})
    cb->Remove(this);
  subscribed_.reset();
}

void IronsourceHandler::HandleInitCompleted() {
  engine::Log::Info("[IronsourceHandler] initialisation completed");
  isInitialized = true;
}

void IronsourceHandler::HandleRewarded(std::string placement) {
  engine::Log::Info("[IronsourceHandler] rewarded video rewarded: {}", placement);
  // The result is ready as soon as the reward arrives; ShowAdCoroutine does not wait for the
  // close.
  last_rc = 2;
  isShowingAd = false;
}

void IronsourceHandler::HandleShowFailed(int code, std::string description) {
  engine::Log::Error("[IronsourceHandler] rewarded video show failed: {} {}", code, description);
  isShowingAd = false;
  last_rc = 0;
}

void IronsourceHandler::HandleClosed() {
  engine::Log::Info("[IronsourceHandler] rewarded video closed");
  // A close without a reward must still end the request; a reward that some networks send just
  // after the close is waited for a moment.
  if (isShowingAd) StartCoroutine(WaitForLateReward(shows_));
}

// The show number tells whether the request is still the same one. If show 3 closes, its reward
// comes late and show 4 starts within the wait, this routine holds 3, sees 4 and leaves the new
// show alone.
engine::Routine IronsourceHandler::WaitForLateReward(uint32_t show) {
  co_await engine::WaitForSecondsRealtime{kLateRewardWait};
  if (isShowingAd && shows_ == show) {
    engine::Log::Info("[IronsourceHandler] closed without a reward");
    last_rc = 0;
    isShowingAd = false;
  }
}

void IronsourceHandler::HandleImpression(ImpressionData data) {
  // Revenue is optional: a missing value is logged as "none", while a revenue of 0 is logged as a
  // number.
  engine::Log::Info("[IronsourceHandler] impression succeeded: {} {} {} revenue {}", data.adNetwork, data.adUnit,
                    data.instanceName, data.revenue ? std::to_string(*data.revenue) : std::string("none"));
  // The pointer is to this call's own copy of the data and is valid until the handler returns.
  FirebaseMetrics::ImpressionSuccessEvent(&data);
}

void IronsourceHandler::PreloadVideoReward() {
  AdMediation& s = AdMediation::Get();
  if (!s.IsRewardedVideoAvailable()) {
    engine::Log::Error("[IronsourceHandler][PreloadVideoReward] loadRewardedVideo");
    s.LoadRewardedVideo();
  }
}

bool IronsourceHandler::HasRewardedVideoAvailable() { return AdMediation::Get().IsRewardedVideoAvailable(); }

bool IronsourceHandler::IsShowingVideo() const {
  engine::Log::Info("[IronsourceHandler] isShowingAd {} last_rc {}", isShowingAd, last_rc);
  return isShowingAd;
}

void IronsourceHandler::TestSuite() { AdMediation::Get().LaunchTestSuite(); }

void IronsourceHandler::OnApplicationPause(bool paused) {
  engine::Log::Info("[IronsourceHandler] application paused: {}", paused);
  AdMediation::Get().OnApplicationPause(paused);
}

// Advances only when the caller asks for the next value. 0 means still waiting, and the last value
// is the result. The first two arguments are not used. A request that finds no video also ends
// with 0, so lastRequestFoundNoVideo tells it apart from a show closed without a reward.
engine::Generator<int32_t> IronsourceHandler::ShowAdCoroutine(std::string, std::string, std::string placementid) {
  engine::Log::Info("[ads] ShowAdCoroutine Start");
  lastRequestFoundNoVideo = false;
  if (SkipVideoActive) {
    // Counted down before the test: a counter of 2 grants two requests a reward without a video,
    // and the third gets -1 and goes on to a real one.
    --SkipVideoCounter;
    if (SkipVideoCounter >= 0) {
      last_rc = 2;
      isShowingAd = false;
      co_yield 2;
      co_return;
    }
  }
  Subscribe();  // a service installed since the last request
  bool available = AdMediation::Get().IsRewardedVideoAvailable();
  engine::Log::Info("[IronsourceHandler][ShowAdCoroutine] rewarded video available: {}", available);
  if (!available) {
    engine::Log::Info("[IronsourceHandler][ShowAdCoroutine] loadRewardedVideo");
    AdMediation::Get().LoadRewardedVideo();
    // Counts frames, not seconds: 2 divided by the physics step.
    float wait = 2.f;
    // With a physics step of 0.02 this is about 100 resumptions. The loop runs to its end even if
    // a video becomes available earlier.
    while (wait > 0.f) {
      co_yield 0;
      wait -= engine::Time::fixedDeltaTime();
    }
    engine::Log::Info("[IronsourceHandler][ShowAdCoroutine] extra wait time ended");
  }
  if (!AdMediation::Get().IsRewardedVideoAvailable()) {
    engine::Log::Info("[IronsourceHandler][ShowAdCoroutine] no rewarded video available");
    lastRequestFoundNoVideo = true;
    co_yield 0;
    co_return;
  }
  // These must be set before the show call. The service may report a failure inside that call, and
  // HandleShowFailed clears the flag; setting it afterwards would leave the loop below waiting for
  // an event that has already passed.
  isShowingAd = true;
  last_rc = 0;
  // Gives this show its own number, so a late-reward wait from an earlier show cannot end it.
  ++shows_;
  AdMediation::Get().ShowRewardedVideo(placementid);
  while (isShowingAd) co_yield 0;
  // Written by the handler that cleared isShowingAd: 2 after a reward, 0 after a failure or a
  // close without one.
  co_yield last_rc;
}
