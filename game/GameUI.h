// The window hub of the game scene: the one place that shows and hides the full-screen windows,
// plays the screen transition that covers scene changes, and offers the rate-us popup to a
// player who is doing well. The game states call it on entry and exit; the blackboard's scene
// routines call its transition.
#pragma once

#include "core/Singleton.h"
#include "engine/Animator.h"
#include "engine/Object.h"
#include "ui/GameoverWindow.h"
#include "ui/PlayWindow.h"
#include "ui/RateUsPopup.h"
#include "ui/SettingsWindow.h"
#include "ui/StartMenuWindow.h"

class GameUI : public Singleton<GameUI> {
 public:
  // The UI's animator: its bool "playing" is true during a run.
  engine::Handle<engine::Animator> animator;
  // The screen transition: trigger "In" covers the screen, "Out" uncovers it.
  engine::Handle<engine::Animator> transitionAnimator;
  engine::Handle<StartMenuWindow> startWindow;
  engine::Handle<PlayWindow> playWindow;
  engine::Handle<GameoverWindow> gameoverWindow;
  engine::Handle<SettingsWindow> settingsWindow;
  engine::Handle<RateUsPopup> rateUsPopup;
  bool isInitialized = false;

  void Init() { isInitialized = true; }
  void TransitionGoIn();
  void TransitionGoOut();
  // True from "In" until the cover is fully gone again: the screen is (partly) covered and
  // neither the pointer nor the keys reach the windows.
  bool IsTransitionCovering() const;

  void ShowStartMenu();
  // The rate-us rule: a record of at least 5 and at least 3 finished runs.
  bool IsHappySituation() const;
  void ShowRateUsPopup();
  void HideStartMenu();
  void ShowPlay();
  void HidePlay();
  void ShowGameOver();
  void HideGameOver();
  void ShowSettings();
  void HideSettings();

  // Once at creation: no window is visible until a state shows one.
  void Awake() override;

 private:
  bool coverRequested_ = false;
};

// The state of the transition animator while nothing covers the screen.
inline constexpr const char* kTransitionHiddenState = "Hidden";
