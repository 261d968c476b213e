// STAND-IN for the game-over window (ui/GameoverWindow.h of the windows issue replaces this
// file). It offers the two actions of the window as a player would use them: the rewind button
// (a rewarded video for the "retry" placement, then "Menu.Rewind") and the retry button
// ("Menu.Retry"). The real window adds the milestone message, the countdown and the panels.
#pragma once

#include "engine/Object.h"

class GameoverWindow : public engine::Component {
 public:
  // Asks for a rewarded video; an earned reward rewinds.
  void RewindButton();
  void HandleOnVideoCallback(bool success);
  // Raises "Menu.Rewind".
  void DoRewind();
  // Raises "Menu.Retry" (the retry panel's button).
  void RetryButton();
  // The window hub's calls: back to the first look, then shown.
  void Restart() {}
  void Show() {}

  void OnDestroy() override;
};
