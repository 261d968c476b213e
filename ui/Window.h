// The base of the game's full-screen windows (start menu, play HUD, game-over window): a small
// state machine with a reset that puts the window back to its first look before it is shown.
#pragma once

#include "core/FSM.h"

class Window : public FSM {
 public:
  // Every concrete window overrides this; the base only reports the missing override.
  virtual void Restart();
};
