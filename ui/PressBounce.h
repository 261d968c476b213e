// The press feel of the game's buttons: a pressed button sinks a little and springs back with a
// small overshoot when it is let go.
#pragma once

#include "engine/Object.h"
#include "engine/UI.h"

class PressBounce : public engine::Component {
 public:
  float pressedScale = 0.92f;
  float releaseSeconds = 0.25f;
  void Update() override;
  void OnDisable() override;

 private:
  engine::Vector3 rest_{1.f};
  bool pressed_ = false;
  bool restKnown_ = false;
};
