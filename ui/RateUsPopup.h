// The popup that asks a player who is doing well to rate the game.
#pragma once

#include "engine/Object.h"

class RateUsPopup : public engine::Component {
 public:
  // Offers the popup (it decides itself whether now is the time).
  void Show();
};
