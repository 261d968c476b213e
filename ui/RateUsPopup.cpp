/*
 * Decides when the rating question may appear and carries out the player's answer. Show passes
 * only once the stored time has gone by, while ForceShow skips that check. PressYes starts the
 * RequestReview coroutine and swaps the panels, and HideAll closes the popup and stores a new
 * time. Disabling the object stops the coroutine, so the popup must stay active while a review
 * runs.
 */
#include "ui/RateUsPopup.h"

#include <charconv>
#include <chrono>
#include <string>

#include "content/Progression.h"
#include "engine/Log.h"
#include "engine/Prefs.h"

namespace {
// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDifferenceSeconds = 11644473600LL;
}  // namespace

int64_t RateUsPopup::Now() {
  if (clock) return clock();
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // Dividing nanoseconds by 100 gives file-time ticks; adding the epoch gap then turns 1970-01-01
  // from 0 into 116,444,736,000,000,000.
  const int64_t ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
  return ticks + kEpochDifferenceSeconds * 10'000'000LL;
}

void RateUsPopup::Awake() { _reviewManager = review::CreateReviewManager(); }

bool RateUsPopup::IsShown() const { return gameObject()->activeSelf(); }

int64_t RateUsPopup::NextTimeRateUs() {
  const std::string stored = engine::PlayerPrefs::GetString(kKey, "0");
  if (stored == "0") return ScheduleNextTry();
  int64_t value = 0;
  auto [end, ec] = std::from_chars(stored.data(), stored.data() + stored.size(), value);
  // The whole string must be a number: "12x" parses as 12 but stops before the end, so it is
  // replaced by a fresh time.
  if (ec != std::errc() || end != stored.data() + stored.size()) {
    engine::Log::Warning("Preferences: \"{}\" holds '{}', not a time; the next rate-us offer is a minute from now", kKey,
                         stored);
    return ScheduleNextTry();
  }
  return value;
}

void RateUsPopup::SetNextTimeRateUs(int64_t value) { engine::PlayerPrefs::SetString(kKey, std::to_string(value)); }

int64_t RateUsPopup::ScheduleNextTry() {
  const int64_t next = Now() + MINUTES * kTicksPerMinute;
  SetNextTimeRateUs(next);
  return next;
}

void RateUsPopup::Show() {
  // With nothing stored yet, this stores Now() plus 600,000,000 ticks, so the first call shows
  // nothing.
  const int64_t t = NextTimeRateUs();
  if (t >= Now()) {
    engine::Log::Info("too soon to show again the rate us");
    return;
  }
  ForceShow();
}

void RateUsPopup::ForceShow() {
  gameObject()->SetActive(true);
  if (rateUs) rateUs->SetActive(true);
  if (thanks) thanks->SetActive(false);
  ongoingReview = false;
}

void RateUsPopup::PressYes() {
  if (ongoingReview) {
    engine::Log::Info("ongoingReview .... wait for callback");
    return;
  }
  ongoingReview = true;
  // A handle rather than a raw pointer lets the callback find out that the popup is gone.
  engine::Handle<RateUsPopup> self(this);
  StartCoroutine(RequestReview([self] {
    if (RateUsPopup* p = self.get()) p->ongoingReview = false;
  }));
  Progression::DidRateUs();
  // Only the question panel is hidden; deactivating the whole object would run OnDisable and stop
  // the review.
  HideRateUs();
  ShowThanks();
}

void RateUsPopup::PressLowRating() {
  Progression::DidRateUs();
  HideRateUs();
  ShowThanks();
}

void RateUsPopup::PressNo() {
  Progression::DidRateUs();
  HideAll();
}

void RateUsPopup::PressLater() { HideAll(); }

void RateUsPopup::HideRateUs() {
  if (rateUs) rateUs->SetActive(false);
}

void RateUsPopup::ShowThanks() {
  if (thanks) thanks->SetActive(true);
}

void RateUsPopup::HideThanks() {
  if (thanks) thanks->SetActive(false);
}

void RateUsPopup::HideAll() {
  ongoingReview = false;
  gameObject()->SetActive(false);
  ScheduleNextTry();
}

engine::Routine RateUsPopup::RequestReview(std::function<void()> callback) {
  if (!_reviewManager) _reviewManager = review::CreateReviewManager();
  auto request = _reviewManager->RequestReviewFlow();
  // The local pointer keeps the request alive past the await, when its result is read.
  co_await std::shared_ptr<engine::AsyncOperation>(request);
  if (!request->ok) {
    engine::Log::Warning("In-app review: the review flow could not be had ({})", request->error);
    co_return;
  }
  _playReviewInfo = request->info;
  co_await engine::NextFrame{};
  // The info is still set after the frame's wait, since OnDisable stops this routine before
  // clearing it.
  auto launch = _reviewManager->LaunchReviewFlow(*_playReviewInfo);
  co_await std::shared_ptr<engine::AsyncOperation>(launch);
  _playReviewInfo.reset();
  if (!launch->ok) {
    engine::Log::Warning("In-app review: the review flow did not launch ({})", launch->error);
    co_return;
  }
  if (callback) callback();
}

void RateUsPopup::OnDisable() {
  StopAllCoroutines();
  _playReviewInfo.reset();
  ongoingReview = false;
}
