// The play HUD's two number labels: the run's jump counter and the "Best " record.
#pragma once

#include <cstdint>

#include "engine/Object.h"
#include "engine/UI.h"

// The jump counter of the run.
class Score : public engine::Component {
 public:
  engine::Handle<engine::Text> text;
  int32_t scoreQuantity = 0;

  int32_t ScoreQuantity() const { return scoreQuantity; }
  // Stores the count and shows it in plain digits.
  void SetScoreQuantity(int32_t value);
  // Shows the count from the first frame: 0, or what was set before the counter woke (a window
  // shown for the first time by a run that goes on after a rewind).
  void Awake() override { SetScoreQuantity(scoreQuantity); }
};

// The "Best " label with the jump record.
class BestScore : public engine::Component {
 public:
  engine::Handle<engine::Text> text;
  void BestText();
  void Awake() override { BestText(); }
};
