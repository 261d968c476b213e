/*
 * Runs one rewarded video at a time, from load request to reported ending. LoadRewardedVideo only
 * sets a deadline; a persistent driver object calls Tick each frame, which picks and probes a clip
 * once the deadline has passed. ShowRewardedVideo uses up that ready clip and builds an overlay
 * whose player and close button report the ending. ShowEnded and the player's error handler both
 * tear the show down through EndShow before they notify listeners. Init must come first, since
 * loads are ignored until then.
 */
#include "services/HouseAds.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

#include "content/DataFiles.h"
#include "engine/Audio.h"
#include "engine/Log.h"
#include "engine/Random.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "engine/UI.h"
#include "engine/Video.h"
#include "assets/UIStyle.h"
#include "assets/WindowParts.h"

namespace {

// Finishes the provider's loads; lives as long as the app, like the provider.
class HouseAdsDriver : public engine::Component {
 public:
  // Set to null when the provider is destroyed, because this object can still be updated until the
  // end of that frame.
  HouseAdMediation* service = nullptr;
  void Update() override {
    if (service) service->Tick();
  }
};

}  // namespace

// The full-screen player of one house video: a black backdrop, the clip fitted inside, a close
// button from `closeAfter` real seconds on, a line that says when the reward comes. It is a modal
// layer: no key or press reaches the game under it.
class RewardedVideoOverlay : public engine::Component {
 public:
  HouseAdMediation* service = nullptr;
  float closeAfter = 5.f;
  engine::VideoPlayer* player = nullptr;
  engine::GameObject* closeButton = nullptr;
  double elapsed = 0.0;
  // Set by the first ending, so a close click, the clip's end and a player error cannot report the
  // same show twice.
  bool done = false;

  // Counts unscaled time, so a changed game time scale does not delay the button. With closeAfter
  // 5 and frames of 0.5 s, the button appears on the tenth update.
  void Update() override {
    if (done) return;
    elapsed += engine::Time::unscaledDeltaTime();
    if (!closeButton->activeSelf() && elapsed >= closeAfter) closeButton->SetActive(true);
  }
  void Finish(bool completed) {
    if (done) return;
    done = true;
    if (service) service->ShowEnded(completed);
  }
};

HouseAdMediation::HouseAdMediation(AdsSettings settings) : settings_(std::move(settings)) {}

HouseAdMediation::~HouseAdMediation() {
  // Their destruction waits for the end of the frame: they must not call back meanwhile.
  if (driver_) {
    if (auto* d = driver_->GetComponent<HouseAdsDriver>()) d->service = nullptr;
    engine::Destroy(driver_.get());
  }
  if (overlay_) {
    if (auto* o = overlay_->GetComponent<RewardedVideoOverlay>()) o->service = nullptr;
    engine::Destroy(overlay_.get());
  }
  // The sound hold taken by an open show is released here, since no ending will be reported any
  // more.
  if (showing_) engine::SoundManager::HoldMaster(false);
}

// Makes a new driver if there is none yet or the old object has gone.
void HouseAdMediation::EnsureDriver() {
  if (driver_ && driver_->GetComponent<HouseAdsDriver>()) return;
  engine::GameObject* go = engine::GameObject::Create("HouseAds");
  engine::DontDestroyOnLoad(go);
  go->AddComponent<HouseAdsDriver>()->service = this;
  driver_.Reset(go);
}

void HouseAdMediation::ValidateIntegration() {
  engine::Log::Info("House ads: {} clip(s) configured, fill rate {}, load time {} s", settings_.clips.size(),
                    settings_.fillRate, settings_.loadSeconds);
}

// A repeated key adds another entry rather than replacing the earlier one.
void HouseAdMediation::SetMetaData(const std::string& key, const std::string& value) {
  metaData_.emplace_back(key, value);
  engine::Log::Info("House ads: meta-data {} = {}", key, value);
}

void HouseAdMediation::SetConsent(bool consent) {
  consent_ = consent;
  engine::Log::Info("House ads: consent {}", consent);
}

void HouseAdMediation::Init(const std::string& appKey, const std::vector<std::string>& adUnits) {
  initialized_ = true;
  engine::Log::Info("House ads: initialised for app key {} with {} ad unit(s)", appKey.empty() ? "(none)" : appKey,
                    adUnits.size());
  OnInitializationCompleted.Invoke();
}

// A load may finish during a show; its clip then waits and counts as available once the show has
// ended.
bool HouseAdMediation::IsRewardedVideoAvailable() { return initialized_ && !readyClip_.empty() && !showing_; }

// Ignored without any event before Init, while a load is running or while a clip is still waiting
// to be shown.
void HouseAdMediation::LoadRewardedVideo() {
  if (!initialized_ || loading_ || !readyClip_.empty()) return;
  EnsureDriver();
  loading_ = true;
  loadDoneAt_ = engine::Time::unscaledTimeAsDouble() + settings_.loadSeconds;
}

std::filesystem::path HouseAdMediation::ClipPath(const std::string& clip) const {
  return (GameData::IsLoaded() ? GameData::DataDir() : GameData::DefaultDataDir()) / clip;
}

void HouseAdMediation::Tick() {
  // The tiny tolerance keeps rounding in the clock from delaying a load by a frame: due at 12.0, a
  // time of 11.9999999995 already counts.
  if (!loading_ || engine::Time::unscaledTimeAsDouble() + 1e-9 < loadDoneAt_) return;
  // Cleared before any event, so a listener can request the next load at once.
  loading_ = false;
  const float fill = settings_.fillRate;
  // With a fill rate of 0.25, a draw of 0.2 goes on and 0.3 finds no video; at 1 or more nothing
  // is drawn. The empty-list test also protects the index below.
  if (settings_.clips.empty() || fill <= 0.f || (fill < 1.f && engine::Random::Value() >= fill)) {
    engine::Log::Info("House ads: no rewarded video to fill the request");
    OnRewardedVideoUnavailable.Invoke();
    return;
  }
  const std::string& clip = settings_.clips[size_t(engine::Random::Range(0, int(settings_.clips.size()) - 1))];
  // The clip is opened once now, so a damaged one never gets as far as a show.
  engine::VideoDecoder probe;
  std::string why;
  double t = 0;
  // Decoding one frame also catches a file that opens but holds no usable picture. A failure ends
  // this load without trying another clip.
  if (!probe.Open(ClipPath(clip), &why) || !probe.NextFrame(nullptr, &t, &why)) {
    engine::Log::Error("House ads: the clip '{}' cannot be played: {}", ClipPath(clip).string(), why);
    OnRewardedVideoUnavailable.Invoke();
    return;
  }
  readyClip_ = clip;
  OnRewardedVideoAvailable.Invoke();
}

void HouseAdMediation::ShowRewardedVideo(const std::string& placement) {
  if (!IsRewardedVideoAvailable()) {
    OnRewardedVideoShowFailed.Invoke(509, "no rewarded video available");
    return;
  }
  showing_ = true;
  showingPlacement_ = placement.empty() ? "DefaultRewardedVideo" : placement;
  // Taking the clip out means each load serves one show, and a new load can start while this one
  // plays.
  const std::string clip = std::exchange(readyClip_, std::string());

  engine::GameObject* root = engine::GameObject::Create("RewardedVideo");
  engine::DontDestroyOnLoad(root);
  auto* canvas = root->AddComponent<engine::Canvas>();
  canvas->sortingOrder = 1000;
  root->AddComponent<engine::ModalLayer>();  // nothing of the game under it reacts
  UIStyle::Fill("Backdrop", root->transform())->AddComponent<engine::Image>()->color = engine::Color{0.f, 0.f, 0.f, 1.f};
  engine::GameObject* screen = UIStyle::Fill("Video", root->transform());
  auto* image = screen->AddComponent<engine::RawImage>();
  image->raycastTarget = false;
  auto* player = screen->AddComponent<engine::VideoPlayer>();
  player->url = ClipPath(clip).string();
  image->texture = player->targetTexture;

  auto* overlay = root->AddComponent<RewardedVideoOverlay>();
  overlay->service = this;
  overlay->closeAfter = settings_.closeButtonSeconds;
  overlay->player = player;
  engine::Button* close = WindowParts::RoundIconButton("Close", root->transform(), UIStyle::Icon::Close, {1.f, 1.f}, 120.f,
                                            {-90.f, -90.f}, engine::Color{0.f, 0.f, 0.f, 0.55f});
  close->onClick.AddListener([overlay] { overlay->Finish(false); });
  close->gameObject()->SetActive(false);
  overlay->closeButton = close->gameObject();
  WindowParts::Label("RewardLine", root->transform(), "Reward at the end of the video", 40.f, {0.5f, 0.f}, {1000.f, 90.f},
               {0.f, 90.f}, true);
  // Stored before playback starts, because an immediate player error needs it to remove the
  // overlay.
  overlay_.Reset(root);

  player->loopPointReached.Add(overlay, [overlay](engine::VideoPlayer*) { overlay->Finish(true); });
  // A playback error bypasses Finish: listeners get the failure event alone, with neither a reward
  // nor a closed event.
  player->errorReceived.Add(overlay, [this, overlay](engine::VideoPlayer*, std::string why) {
    if (overlay->done || !overlay->service) return;
    overlay->done = true;
    EndShow();
    OnRewardedVideoShowFailed.Invoke(520, "the clip cannot be played: " + why);
  });

  engine::SoundManager::HoldMaster(true);
  OnRewardedVideoOpened.Invoke();
  player->Play();
  if (!showing_) return;  // the clip failed at once
  // Reached only if Play did not end the show, so a clip that fails immediately is not counted as
  // an impression.
  OnRewardedVideoStarted.Invoke();
  ImpressionData impression;
  impression.adNetwork = "house";
  impression.adUnit = "rewarded_video";
  impression.instanceName = clip;
  impression.placement = showingPlacement_;
  impression.revenue = 0.0;
  OnImpressionSucceeded.Invoke(impression);
}

// Pairs with the sound hold taken in ShowRewardedVideo, so it must run once per show.
void HouseAdMediation::EndShow() {
  showing_ = false;
  engine::SoundManager::HoldMaster(false);
  if (overlay_) engine::Destroy(overlay_.get());
  overlay_.Reset();
}

void HouseAdMediation::ShowEnded(bool completed) {
  if (!showing_) return;
  // Copied because a listener below could start another show, which overwrites the member.
  const std::string placement = showingPlacement_;
  EndShow();
  if (completed) {
    OnRewardedVideoEnded.Invoke();
    // The reward is reported before the close, so a listener acting on the close already knows the
    // outcome.
    OnRewardedVideoRewarded.Invoke(placement);
  }
  OnRewardedVideoClosed.Invoke();
}

void HouseAdMediation::OnApplicationPause(bool paused) { engine::Log::Info("House ads: app paused {}", paused); }

void HouseAdMediation::LaunchTestSuite() { engine::Log::Warning("House ads: there is no test screen on the desktop"); }
