// The popup that asks a player who is doing well to rate the game. A favourable answer starts the
// platform's review flow and thanks the player; a low rating only thanks; "no" closes it for good;
// "later" closes it for now. Between two offers there is at least a minute, kept in the
// preferences ("LAST_TIME_RATE_US") as the earliest moment of the next offer in file-time units
// (100 ns since 1601-01-01 UTC).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "engine/Object.h"
#include "engine/Routine.h"
#include "services/InAppReview.h"

class RateUsPopup : public engine::Component {
 public:
  engine::Handle<engine::GameObject> rateUs;  // the question panel
  engine::Handle<engine::GameObject> thanks;  // the thank-you panel
  static constexpr int64_t MINUTES = 1;
  std::unique_ptr<review::ReviewManager> _reviewManager;
  std::optional<review::ReviewInfo> _playReviewInfo;
  bool ongoingReview = false;

  static constexpr const char* kKey = "LAST_TIME_RATE_US";
  // Now (UTC) as a file-time count. Tests replace it; an empty function is the system clock.
  static inline std::function<int64_t()> clock;
  static int64_t Now();
  static constexpr int64_t kTicksPerMinute = 60LL * 10'000'000LL;

  bool IsShown() const;
  // The earliest moment of the next offer; the first read schedules one a minute ahead.
  int64_t NextTimeRateUs();
  void SetNextTimeRateUs(int64_t value);
  int64_t ScheduleNextTry();

  // The time-gated offer (from the window hub).
  void Show();
  // Shows the question at once (from the settings).
  void ForceShow();
  void PressYes();
  void PressLowRating();
  void PressNo();
  void PressLater();
  void HideRateUs();
  void ShowThanks();
  void HideThanks();
  // Hides the popup and pushes the next offer a minute ahead.
  void HideAll();
  engine::Routine RequestReview(std::function<void()> callback);

  void Awake() override;
  void OnDisable() override;
};
