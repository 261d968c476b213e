// STAND-IN, to be replaced by the window hub (game/GameUI.h, with the windows). It offers exactly
// the calls the game states and the blackboard's scene routines make, and records them so the
// flow can be checked before the real windows exist.
#pragma once

#include "core/Singleton.h"

namespace standin {
// The start menu window as the start state calls it.
class StartMenuWindow {
 public:
  bool shown = false;
  int hideCalls = 0;
  void HideStartMenu() {
    shown = false;
    ++hideCalls;
  }
};
}  // namespace standin

class GameUI : public Singleton<GameUI> {
 public:
  standin::StartMenuWindow startWindowStandIn;
  standin::StartMenuWindow* startWindow = &startWindowStandIn;
  bool isInitialized = false;

  // What a player would see: is the transition covering the screen, which windows are shown.
  bool transitionCovering = false;
  int transitionInCalls = 0;
  int transitionOutCalls = 0;
  bool playShown = false;
  bool gameOverShown = false;
  int showStartMenuCalls = 0;
  int showPlayCalls = 0;
  int showGameOverCalls = 0;

  bool WantsUpdate() const override { return false; }

  void Init() { isInitialized = true; }
  void TransitionGoIn() {
    transitionCovering = true;
    ++transitionInCalls;
  }
  void TransitionGoOut() {
    transitionCovering = false;
    ++transitionOutCalls;
  }
  void ShowStartMenu() {
    startWindow->shown = true;
    ++showStartMenuCalls;
  }
  void ShowPlay() {
    playShown = true;
    ++showPlayCalls;
  }
  void HidePlay() { playShown = false; }
  void ShowGameOver() {
    gameOverShown = true;
    ++showGameOverCalls;
  }
  void HideGameOver() { gameOverShown = false; }
};
