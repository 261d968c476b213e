// The clock the frame loop advances; read through Time.h.
#pragma once

namespace engine::detail {

struct TimeState {
  double time = 0.0;           // scaled
  double unscaledTime = 0.0;
  double realtime = 0.0;
  double fixedTime = 0.0;
  float deltaTime = 0.f;
  float unscaledDeltaTime = 0.f;
  float fixedDeltaTime = 0.02f;
  float maximumDeltaTime = 1.f / 3.f;
  float timeScale = 1.f;
  long long frameCount = 0;
  int fixedStepsThisFrame = 0;  // planned when the frame's clock advances
  bool inFixedStep = false;
};

TimeState& Clock();

}  // namespace engine::detail
