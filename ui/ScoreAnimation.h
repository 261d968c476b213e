// The pop of a HUD label: its scale follows a curve over the animation's progress, and it may fade
// its group with a second curve. One animation at a time: a new request restarts it from the
// beginning; the first step is taken in the frame of the request.
#pragma once

#include "engine/Object.h"
#include "engine/Particles.h"
#include "engine/Routine.h"
#include "engine/UI.h"

class ScoreAnimation : public engine::Component {
 public:
  engine::Curve animationCurve = engine::Curve::Constant(1.f);  // progress 0..1 -> scale factor
  engine::Handle<engine::Text> text;
  float time = 0.f;                 // progress
  float speedAnimationText = 1.f;   // progress per second of game time
  bool animate = false;
  bool alphaFade = false;
  engine::Curve alphaFadeCurve = engine::Curve::Linear(1.f, 0.f);  // progress -> opacity
  engine::Handle<engine::CanvasGroup> canvasGroup;

  void Animate();
  void Cancel();

  void Awake() override;
  void OnDisable() override;

 private:
  engine::Routine Run();
  void SetScale(float s);
  engine::Coroutine running_;
};
