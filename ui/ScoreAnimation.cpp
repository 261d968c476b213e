/*
 * Animate resets the progress and starts Run, which advances it frame by frame until it reaches 1
 * and then sets the end scale.
 */
#include "ui/ScoreAnimation.h"

#include "engine/Time.h"

void ScoreAnimation::SetScale(float s) {
  if (text) text->transform()->SetLocalScale({s, s, 1.f});
}

void ScoreAnimation::Awake() {
  animate = false;
  time = 0.f;
  SetScale(animationCurve.Evaluate(0.f));
  if (canvasGroup) canvasGroup->alpha = 0.f;
}

void ScoreAnimation::Animate() {
  animate = true;
  time = 0.f;
  // Two routines at once would both advance time and double the speed.
  if (running_.running()) StopCoroutine(running_);
  if (isActiveAndEnabled()) running_ = StartCoroutine(Run());
}

// Run sees the cleared flag when it next resumes, leaves its loop and sets the end scale.
void ScoreAnimation::Cancel() {
  animate = false;
  time = 0.f;
}

void ScoreAnimation::OnDisable() {
  animate = false;
  time = 0.f;
  if (running_.running()) StopCoroutine(running_);
  running_ = {};
}

engine::Routine ScoreAnimation::Run() {
  while (animate) {
    if (time < 1.f) {
      time += engine::Time::deltaTime() * speedAnimationText;
      SetScale(animationCurve.Evaluate(time));
      if (alphaFade && canvasGroup) canvasGroup->alpha = alphaFadeCurve.Evaluate(time);
    } else {
      animate = false;
      break;
    }
    co_await engine::NextFrame{};
  }
  SetScale(animationCurve.Evaluate(1.f));
  if (alphaFade && canvasGroup) canvasGroup->alpha = 0.f;
}
