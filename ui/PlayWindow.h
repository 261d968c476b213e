// The play HUD: the jump counter and the "Best " record during a run.
#pragma once

#include "engine/Object.h"
#include "ui/Score.h"
#include "ui/Window.h"

class PlayWindow : public Window {
 public:
  engine::Handle<BestScore> bestScore;
  engine::Handle<Score> score;

  // Back to the first look of a run, just before the window is shown.
  void Restart() override;
};
