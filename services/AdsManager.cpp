/*
 * Carries a rewarded-video request from a button press to its announced outcome. RequestVideoAds
 * initialises the mediation service when needed and starts one VideoRequest coroutine, which
 * drives the handler's show routine and reports the result. The two sides share a Request record:
 * the screen side marks it, the coroutine reads it while it waits. Subscription to the service
 * follows enabling and disabling, and completed initialisation triggers the first preload.
 */
#include "services/AdsManager.h"

#include <utility>

#include "content/DataFiles.h"
#include "core/GeneraUtils.h"
#include "core/TaskState.h"
#include "engine/Log.h"
#include "engine/Prefs.h"
#include "services/AdMediation.h"
#include "services/AdsSettings.h"
#include "services/IronsourceHandler.h"

namespace {
// Settings passed to the service at initialisation, in this order; two keys are set twice.
constexpr std::pair<const char*, const char*> kMetaData[] = {
    {"is_child_directed", "false"},
    {"AdMob_TFCD", "false"},
    {"AdMob_TFUA", "false"},
    {"AdMob_MaxContentRating", "MAX_AD_CONTENT_RATING_T"},
    {"Vungle_coppa", "false"},
    {"Pangle_COPPA", "0"},
    {"Facebook_IS_CacheFlag", "IMAGE"},
    {"WiredAds_coppa", "false"},
    {"InMobi_AgeRestricted", "true"},
    {"Mintegral_COPPA", "true"},
    {"InMobi_AgeRestricted", "true"},
    {"Mintegral_COPPA", "true"},
};
}  // namespace

void AdsManager::Awake() {
  if (GameData::IsLoaded()) {
    AdsSettings s = AdsSettings::Current();
    // A key already set on the component wins; the settings fill only an empty one.
    if (androidAppKey.empty()) androidAppKey = s.androidAppKey;
    if (iosAppKey.empty()) iosAppKey = s.iosAppKey;
  }
}

void AdsManager::OnEnable() { Subscribe(); }
void AdsManager::OnDisable() { Unsubscribe(); }

void AdsManager::Subscribe() {
  auto service = AdMediation::Shared();
  // OnEnable and Init both come here, so the same service must not get its handlers twice. A
  // different service is left before the new one is joined.
  if (subscribed_ == service) return;
  Unsubscribe();
  subscribed_ = service;
  service->OnInitializationCompleted.Add(this, &AdsManager::HandleInitCompleted);
  service->OnRewardedVideoAvailable.Add(this, [] { engine::Log::Info("ADSMANAGER rewarded video available"); });
}

void AdsManager::Unsubscribe() {
  if (!subscribed_) return;
  // Removal goes through the kept pointer, so it reaches the service that was joined even if the
  // shared one has changed since.
  subscribed_->OnInitializationCompleted.Remove(this, &AdsManager::HandleInitCompleted);
  subscribed_->OnRewardedVideoAvailable.Remove(this);
  subscribed_.reset();
}

void AdsManager::Init() {
  if (isInitialized) return;
  Subscribe();
  IronsourceHandler::Instance();  // listens before the service can answer
  AdMediation& service = AdMediation::Get();
  service.ValidateIntegration();
  for (const auto& [key, value] : kMetaData) service.SetMetaData(key, value);
  // Without a stored answer the value is 0, which counts as no consent.
  service.SetConsent(engine::PlayerPrefs::GetInt("UMPConsent", 0) == 1);
  service.Init(androidAppKey, {"rewardedvideo"});
  // Set as soon as the start has been asked for; completion is reported separately, through
  // HandleInitCompleted.
  isInitialized = true;
  engine::Log::Error("ADSMANAGER INIT");
}

void AdsManager::HandleInitCompleted() {
  if (IronsourceHandler* h = IronsourceHandler::Instance()) h->PreloadVideoReward();
}

void AdsManager::RequestVideoAds(const std::string& placementID, engine::Component* requester) {
  if (!OnVideoRequested.Empty()) OnVideoRequested.Invoke(placementID);
  if (!isInitialized) Init();
  auto request = std::make_shared<Request>();
  request->requester.Reset(requester);
  // Remembered apart from the handle, because a handle whose screen was destroyed reads as empty,
  // just like a request made for nobody. Over() needs the difference.
  request->owned = requester != nullptr;
  // A count of 1 means that only this list still holds the record, so its coroutine has ended.
  std::erase_if(requests_, [](const std::shared_ptr<Request>& r) { return r.use_count() == 1; });  // finished
  requests_.push_back(request);
  StartCoroutine(VideoRequest(placementID, std::move(request)));
}

void AdsManager::DropVideoRequests(const engine::Component* requester) {
  if (!requester) return;
  // This only sets a flag; the waiting coroutine sees it at its next check and ends itself.
  for (auto& r : requests_)
    if (r->owned && r->requester.get() == requester) r->dropped = true;
}

void AdsManager::PreloadVideo() {
  if (!isInitialized) {
    Init();
    return;
  }
  if (IronsourceHandler* h = IronsourceHandler::Instance()) h->PreloadVideoReward();
}

engine::Routine AdsManager::VideoRequest(std::string placementID, std::shared_ptr<Request> request) {
  IronsourceHandler* handler = IronsourceHandler::Instance();
  if (!handler) co_return;
  CoroutineWrapper<int32_t> show(handler->ShowAdCoroutine("Android_Rewarded", "", placementID), this);
  // Checked every frame before the show routine's own step, so a request whose screen has gone
  // never gets as far as showing its video.
  engine::WaitWhile waiting;
  // The wait ends when the show routine finishes, or when the request is over and no video is on
  // screen. If the screen closes during a video, isShowingAd keeps the wait going.
  waiting.condition = [&show, request] {
    const bool showing = IronsourceHandler::HasInstance() && IronsourceHandler::Instance()->isShowingAd;
    return show.keepWaiting() && !(request->Over() && !showing);
  };
  co_await std::move(waiting);
  if (request->Over()) {
    // Left running, the show routine could still bring up a video for a screen that has gone.
    if (show.keepWaiting()) StopCoroutine(show.coroutine());
    engine::Log::Info("[ads] the \"{}\" request ended with the screen that made it", placementID);
  } else if (!OnVideoCallback.Empty()) {
    // Only a result of 2 is announced as an earned reward; any other value gives false.
    OnVideoCallback.Invoke(show.Result() == 2);
  }
  // The handler is looked up again because it may have gone during the wait. Both endings preload,
  // to prepare for the next request.
  if (IronsourceHandler::HasInstance()) IronsourceHandler::Instance()->PreloadVideoReward();
}

bool AdsManager::HasRewardedVideoAvailable() const {
  return IronsourceHandler::HasInstance() && IronsourceHandler::Instance()->HasRewardedVideoAvailable();
}

bool AdsManager::IsReady() const { return IronsourceHandler::HasInstance() && IronsourceHandler::Instance()->IsReady(); }

void AdsManager::TestSuite() {
  engine::Log::Error("ADS MANAGER TEST SUITE");
  if (IronsourceHandler* h = IronsourceHandler::Instance()) h->TestSuite();
}

bool AdsManager::LastRequestFoundNoVideo() const {
  return IronsourceHandler::HasInstance() && IronsourceHandler::Instance()->lastRequestFoundNoVideo;
}
