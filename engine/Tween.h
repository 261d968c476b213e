// Tweens: values moved over time with an easing curve, for UI and scene objects.
//
//   DOLocalMoveZ(character->transform(), 2.f, 0.5f);
//   DOLocalJump(tab, tab->localPosition(), 50.f, 1, 0.2f, true).OnComplete([] { ... });
//
// A tween starts on the frame after it was made (after its delay) and reads its start value then;
// it advances in the animation pass, on scaled time unless SetUpdate(true) asks for real time. A
// tween with a target dies with it: once the target object is destroyed the tween is dropped
// without completing. At its end a tween sets exactly its end value.
#pragma once

#include <functional>
#include <memory>

#include "engine/Engine.h"
#include "engine/Math.h"
#include "engine/Object.h"

namespace engine {

enum class Ease {
  Linear,
  InSine, OutSine, InOutSine,
  InQuad, OutQuad, InOutQuad,
  InCubic, OutCubic, InOutCubic,
  InQuart, OutQuart, InOutQuart,
  InExpo, OutExpo, InOutExpo,
  InBack, OutBack, InOutBack,
  InElastic, OutElastic, InOutElastic,
  InBounce, OutBounce, InOutBounce,
};
// The eased fraction for t in [0, 1] (0 -> 0, 1 -> 1; Back and Elastic overshoot in between).
float Evaluate(Ease ease, float t);

namespace detail {
struct TweenCore;
}

// A handle on a running tween; copies share the tween. An empty or finished handle ignores calls.
class Tween {
 public:
  Tween() = default;
  explicit Tween(std::shared_ptr<detail::TweenCore> c) : core_(std::move(c)) {}

  Tween& SetEase(Ease e);
  Tween& SetDelay(float seconds);
  // true: real (unscaled) time, unaffected by the time scale.
  Tween& SetUpdate(bool realTime);
  // -1 loops for ever; each loop restarts from the start value.
  Tween& SetLoops(int loops);
  Tween& OnComplete(std::function<void()> callback);

  // Stops the tween; with complete, it first jumps to its end value and calls OnComplete.
  void Kill(bool complete = false);
  void Complete() { Kill(true); }
  bool IsActive() const;    // not yet finished or killed
  bool IsComplete() const;  // ran to its end
  float Duration() const;
  float Elapsed() const;    // seconds played (the delay not counted)
  explicit operator bool() const { return IsActive(); }

 private:
  std::shared_ptr<detail::TweenCore> core_;
};

// Moves of a transform (the transform is the target).
Tween DOMove(Transform* t, Vector3 endValue, float duration);
Tween DOLocalMove(Transform* t, Vector3 endValue, float duration);
Tween DOLocalMoveX(Transform* t, float endValue, float duration);
Tween DOLocalMoveY(Transform* t, float endValue, float duration);
Tween DOLocalMoveZ(Transform* t, float endValue, float duration);
Tween DOScale(Transform* t, Vector3 endValue, float duration);
Tween DOScale(Transform* t, float endValue, float duration);
Tween DOLocalRotateQuaternion(Transform* t, Quaternion endValue, float duration);
// A jump to endValue: the position moves there evenly while `numJumps` hops of height
// `jumpPower` rise along y. With snapping every value on the way is rounded to whole units; the
// end is endValue exactly.
Tween DOLocalJump(Transform* t, Vector3 endValue, float jumpPower, int numJumps, float duration, bool snapping = false);
Tween DOJump(Transform* t, Vector3 endValue, float jumpPower, int numJumps, float duration, bool snapping = false);

// A value reached through a getter and a setter. `target` (optional) ties the tween's life to an
// object and lets Tweens::Kill(target) find it.
Tween To(std::function<float()> getter, std::function<void(float)> setter, float endValue, float duration,
         const Object* target = nullptr);
Tween To(std::function<Color()> getter, std::function<void(Color)> setter, Color endValue, float duration,
         const Object* target = nullptr);
Tween To(std::function<Vector3()> getter, std::function<void(Vector3)> setter, Vector3 endValue, float duration,
         const Object* target = nullptr);

namespace Tweens {
// Kills every tween of the target; returns how many. With complete they end at their end values.
int Kill(const Object* target, bool complete = false);
int KillAll(bool complete = false);
int ActiveCount();
bool IsTweening(const Object* target);
}  // namespace Tweens

// Drives the tweens in the animation pass (before the animators).
class TweenSystem final : public System {
 public:
  static TweenSystem& Get();
  TweenSystem();
  ~TweenSystem() override;
  void Animate(float dt) override;
  int Order() const override { return -10; }
};

}  // namespace engine
