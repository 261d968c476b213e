// The game-over window: what share of the world the run has beaten (from the milestone table),
// then after a 2 s pause the rewind offer with a 3 s countdown ring, and when the ring has run out
// the retry offer as well. The countdown runs in real time, so it keeps its pace in slow motion.
// The window sits in the lower half of the screen: the fallen ragdoll stays in view above it.
#pragma once

#include <string>

#include "content/Database.h"
#include "engine/Object.h"
#include "engine/Routine.h"
#include "engine/UI.h"
#include "ui/Window.h"

class GooglePlayStoreAd;

class GameoverWindow : public Window {
 public:
  const MilestoneDB* milestoneDB = nullptr;
  engine::Handle<engine::Text> milestoneText;
  engine::Handle<engine::Image> timer;  // the countdown ring (filled 1 -> 0)
  engine::Handle<engine::GameObject> rewindPanel;
  engine::Handle<engine::GameObject> retryPanel;
  engine::Handle<engine::GameObject> rewindFX;
  bool enableRewindButton = false;
  // The rewind button, greyed while it cannot be used (not part of the window's rule, its look).
  engine::Handle<engine::Button> rewindButton;
  // The retry panel's button; its click raises "Menu.Retry" once and uses it up.
  engine::Handle<engine::Button> retryButton;
  // The run's jump count, shown at the top of the window.
  engine::Handle<engine::Text> jumpsText;
  // The house promotion card: offered when a rewind was asked for and no rewarded video was
  // there; closing it rewinds.
  engine::Handle<GooglePlayStoreAd> googlePlayStoreAd;

  static constexpr float kPauseSeconds = 2.f;
  static constexpr float kCountdownSeconds = 3.f;

  // The message for a run that reached a milestone with this betterThan percentage.
  static std::string MessageFor(float betterThan);
  static constexpr const char* kNoMilestoneMessage = "C'mon! You can do it!";
  // p in general number format with up to 7 significant digits (95.5, 90).
  static std::string FormatPercent(float p);

  void Restart() override;
  void Show();
  // The rewind button: one rewarded-video request per game-over.
  void RewindButton();
  // Raises "Menu.Rewind" and shows the rewind effect.
  void DoRewind();
  void HandleOnVideoCallback(bool success);
  void HandleOnEndRewind();
  // The game over is over (a retry, or the window's reset): its rewarded-video request and the
  // card it may still bring are dropped.
  void EndVideoRequest();
  // The countdown: 2 s pause, rewind offer, 3 s ring, retry offer.
  engine::Routine Timer();
  // Shows the house card, then fills it in the next frame.
  engine::Routine WaitAndShowRandomApp();

  void Awake() override;
  void OnDestroy() override;

 private:
  void SetRewindUsable(bool on);
  bool subscribed_ = false;
  engine::Coroutine cardRoutine_;
};
