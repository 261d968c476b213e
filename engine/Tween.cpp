// Tween cores, easing curves and the tween pass.
#include "engine/Tween.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/Time.h"

namespace engine {

namespace detail {
// The state of one tween, shared by the registry and the handles on it. `killed` marks an end of
// any kind, by completion, kill or loss of the target; `completed` is set only once the end value
// is written.
struct TweenCore {
  // Used for comparing addresses only; `life` tells whether the object there is still the one
  // meant.
  const Object* target = nullptr;
  std::weak_ptr<char> life;
  bool hasTarget = false;
  float duration = 0.f;
  float delay = 0.f;
  float elapsed = 0.f;
  Ease ease = Ease::OutQuad;
  bool realTime = false;
  int loops = 1;
  int loopsDone = 0;
  long long createdFrame = 0;
  bool started = false;
  bool killed = false;
  bool completed = false;
  std::function<void()> begin;        // reads the start value
  std::function<void(float)> apply;   // writes the value at an eased fraction
  std::function<void()> finish;       // writes exactly the end value
  std::function<void()> onComplete;

  bool TargetGone() const { return hasTarget && life.expired(); }
  // Setting `killed` first makes a nested Kill from the setter or the callback return at once. A
  // tween completed before it started still runs `begin`, then `finish`. `completed` is set before
  // the callback, which therefore sees IsComplete() true.
  void End(bool complete) {
    if (killed) return;
    killed = true;
    if (!complete || TargetGone()) return;
    if (!started) {
      started = true;
      if (begin) begin();
    }
    if (finish) finish();
    completed = true;
    if (onComplete) {
      // Moved to a local, so what the callback captured, perhaps a handle on this very tween, is
      // released once it has run.
      auto cb = std::move(onComplete);
      onComplete = nullptr;
      cb();
    }
  }
};
}  // namespace detail

namespace {

using detail::TweenCore;

// Shares ownership of the running tweens, so a tween plays on when its handle is thrown away.
std::vector<std::shared_ptr<TweenCore>>& Registry() {
  static std::vector<std::shared_ptr<TweenCore>> tweens;
  return tweens;
}
// True during the pass: Kill and KillAll then only mark tweens, as erasing would shift the indices
// Animate is walking.
bool g_iterating = false;

constexpr float kPi = Mathf::PI;

float OutBounce(float t) {
  const float n1 = 7.5625f, d1 = 2.75f;
  if (t < 1.f / d1) return n1 * t * t;
  if (t < 2.f / d1) {
    t -= 1.5f / d1;
    return n1 * t * t + 0.75f;
  }
  if (t < 2.5f / d1) {
    t -= 2.25f / d1;
    return n1 * t * t + 0.9375f;
  }
  t -= 2.625f / d1;
  return n1 * t * t + 0.984375f;
}

// A null target gives a tween tied to no object; a negative duration becomes 0. The core must be
// added after GetSystem: if that call creates the TweenSystem, its constructor clears the registry
// and would drop the new tween.
std::shared_ptr<TweenCore> Make(const Object* target, float duration) {
  auto c = std::make_shared<TweenCore>();
  if (target) {
    c->target = target;
    c->life = target->LifeToken();
    c->hasTarget = true;
  }
  c->duration = std::max(0.f, duration);
  c->createdFrame = Time::frameCount();
  if (Engine* e = Engine::TryGet()) e->GetSystem<TweenSystem>();  // the pass runs in this engine
  Registry().push_back(c);
  return c;
}

Vector3 Snap(Vector3 v) { return {std::round(v.x), std::round(v.y), std::round(v.z)}; }

// The jump curve: `numJumps` parabolic hops along y while the position moves evenly to the end.
Vector3 JumpAt(const Vector3& from, const Vector3& to, float power, int jumps, float f) {
  // `u` is the place within the current hop, and 4u(1 - u) is 0 at its ends and 1 in the middle.
  // With 2 jumps, f = 0.25 gives u = 0.5, the full `power` above the path; f = 0.5 gives u = 0, a
  // landing.
  Vector3 p = from + (to - from) * f;
  int n = std::max(1, jumps);
  float u = f * float(n);
  u -= std::floor(u);
  // An easing that overshoots can pass 1; without this, f = 1.05 would begin another hop.
  if (f >= 1.f) u = 0.f;
  p.y += power * 4.f * u * (1.f - u);
  return p;
}

// The closures share `start` through a shared pointer: `begin` fills it when the tween starts,
// `apply` reads it on each step. They hold a Handle, look the transform up on every call and do
// nothing when it yields null. A null transform gives an empty Tween.
Tween MakeVector(Transform* t, std::function<Vector3(Transform*)> get, std::function<void(Transform*, Vector3)> set,
                 Vector3 endValue, float duration) {
  if (!t) return Tween();
  auto c = Make(t, duration);
  auto start = std::make_shared<Vector3>(0.f);
  Handle<Transform> h(t);
  c->begin = [h, start, get] {
    if (Transform* x = h.get()) *start = get(x);
  };
  c->apply = [h, start, set, endValue](float f) {
    if (Transform* x = h.get()) set(x, *start + (endValue - *start) * f);
  };
  c->finish = [h, set, endValue] {
    if (Transform* x = h.get()) set(x, endValue);
  };
  return Tween(c);
}

Tween MakeJump(Transform* t, bool local, Vector3 endValue, float power, int jumps, float duration, bool snapping) {
  if (!t) return Tween();
  auto c = Make(t, duration);
  auto start = std::make_shared<Vector3>(0.f);
  Handle<Transform> h(t);
  auto get = [local](Transform* x) { return local ? x->localPosition() : x->position(); };
  auto set = [local](Transform* x, Vector3 v) {
    if (local) x->SetLocalPosition(v);
    else x->SetPosition(v);
  };
  c->begin = [h, start, get] {
    if (Transform* x = h.get()) *start = get(x);
  };
  c->apply = [h, start, set, endValue, power, jumps, snapping](float f) {
    if (Transform* x = h.get()) {
      Vector3 v = JumpAt(*start, endValue, power, jumps, f);
      set(x, snapping ? Snap(v) : v);
    }
  };
  c->finish = [h, set, endValue] {
    if (Transform* x = h.get()) set(x, endValue);
  };
  return Tween(c);
}

// The getter is read once, at the start; the setter then runs on each step and at the end. Without
// a target the tween cannot notice that something is gone, so whatever the two functions refer to
// must outlive it. If either function is empty the result is an empty Tween.
template <class V>
Tween MakeGeneric(std::function<V()> getter, std::function<void(V)> setter, V endValue, float duration,
                  const Object* target, V (*lerp)(const V&, const V&, float)) {
  if (!getter || !setter) return Tween();
  auto c = Make(target, duration);
  auto start = std::make_shared<V>();
  c->begin = [getter, start] { *start = getter(); };
  c->apply = [setter, start, endValue, lerp](float f) { setter(lerp(*start, endValue, f)); };
  c->finish = [setter, endValue] { setter(endValue); };
  return Tween(c);
}

// Not clamped: an overshooting curve passes the end value, as 0 to 10 at t = 1.1 gives 11.
float LerpF(const float& a, const float& b, float t) { return a + (b - a) * t; }
Vector3 LerpV(const Vector3& a, const Vector3& b, float t) { return a + (b - a) * t; }
Color LerpC(const Color& a, const Color& b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// Advances one tween; false once it is over.
bool Advance(TweenCore& c, float scaledDt) {
  if (c.killed) return false;
  if (c.TargetGone()) {
    c.killed = true;
    return false;
  }
  if (Time::frameCount() == c.createdFrame) return true;  // starts on the next frame
  float step = c.realTime ? Time::unscaledDeltaTime() : scaledDt;
  if (c.delay > 0.f) {
    c.delay -= step;
    if (c.delay > 0.f) return true;
    // Time left over from the delay is played: a delay of 0.1 and a step of 0.25 leave 0.15 for
    // the tween.
    step = -c.delay;
    c.delay = 0.f;
  }
  if (!c.started) {
    c.started = true;
    if (c.begin) c.begin();
  }
  c.elapsed += step;
  // A long frame may cover several loops. With duration 0.5, 3 loops and elapsed 1.2, two turns
  // leave loopsDone 2 and elapsed 0.2, and the value is applied at 0.4 of the way. On the last
  // loop End writes the end value and no `apply` follows.
  while (c.duration <= 0.f || c.elapsed >= c.duration) {
    bool again = c.loops < 0 || c.loopsDone + 1 < c.loops;
    if (!again) {
      c.End(true);
      return false;
    }
    ++c.loopsDone;
    // A zero duration uses up one loop a frame; without the break, endless loops would never leave
    // this `while`.
    if (c.duration <= 0.f) {
      c.elapsed = 0.f;
      break;
    }
    c.elapsed -= c.duration;
  }
  if (c.apply) c.apply(Evaluate(c.ease, c.duration > 0.f ? c.elapsed / c.duration : 1.f));
  return true;
}

}  // namespace

float Evaluate(Ease ease, float t) {
  t = std::clamp(t, 0.f, 1.f);
  const float c1 = 1.70158f, c2 = c1 * 1.525f, c3 = c1 + 1.f;
  const float c4 = 2.f * kPi / 3.f, c5 = 2.f * kPi / 4.5f;
  switch (ease) {
    case Ease::Linear: return t;
    case Ease::InSine: return 1.f - std::cos(t * kPi / 2.f);
    case Ease::OutSine: return std::sin(t * kPi / 2.f);
    case Ease::InOutSine: return -(std::cos(kPi * t) - 1.f) / 2.f;
    case Ease::InQuad: return t * t;
    case Ease::OutQuad: return 1.f - (1.f - t) * (1.f - t);
    case Ease::InOutQuad: return t < 0.5f ? 2.f * t * t : 1.f - std::pow(-2.f * t + 2.f, 2.f) / 2.f;
    case Ease::InCubic: return t * t * t;
    case Ease::OutCubic: return 1.f - std::pow(1.f - t, 3.f);
    case Ease::InOutCubic: return t < 0.5f ? 4.f * t * t * t : 1.f - std::pow(-2.f * t + 2.f, 3.f) / 2.f;
    case Ease::InQuart: return t * t * t * t;
    case Ease::OutQuart: return 1.f - std::pow(1.f - t, 4.f);
    case Ease::InOutQuart: return t < 0.5f ? 8.f * t * t * t * t : 1.f - std::pow(-2.f * t + 2.f, 4.f) / 2.f;
    // 2^-10 is about 0.001, not 0, so the Expo curves need their exact ends as separate cases; the
    // Elastic ones do too.
    case Ease::InExpo: return t <= 0.f ? 0.f : std::pow(2.f, 10.f * t - 10.f);
    case Ease::OutExpo: return t >= 1.f ? 1.f : 1.f - std::pow(2.f, -10.f * t);
    case Ease::InOutExpo:
      if (t <= 0.f || t >= 1.f) return t;
      return t < 0.5f ? std::pow(2.f, 20.f * t - 10.f) / 2.f : (2.f - std::pow(2.f, -20.f * t + 10.f)) / 2.f;
    case Ease::InBack: return c3 * t * t * t - c1 * t * t;
    case Ease::OutBack: return 1.f + c3 * std::pow(t - 1.f, 3.f) + c1 * std::pow(t - 1.f, 2.f);
    case Ease::InOutBack:
      return t < 0.5f ? (std::pow(2.f * t, 2.f) * ((c2 + 1.f) * 2.f * t - c2)) / 2.f
                      : (std::pow(2.f * t - 2.f, 2.f) * ((c2 + 1.f) * (t * 2.f - 2.f) + c2) + 2.f) / 2.f;
    case Ease::InElastic:
      if (t <= 0.f || t >= 1.f) return t;
      return -std::pow(2.f, 10.f * t - 10.f) * std::sin((t * 10.f - 10.75f) * c4);
    case Ease::OutElastic:
      if (t <= 0.f || t >= 1.f) return t;
      return std::pow(2.f, -10.f * t) * std::sin((t * 10.f - 0.75f) * c4) + 1.f;
    case Ease::InOutElastic:
      if (t <= 0.f || t >= 1.f) return t;
      return t < 0.5f ? -(std::pow(2.f, 20.f * t - 10.f) * std::sin((20.f * t - 11.125f) * c5)) / 2.f
                      : (std::pow(2.f, -20.f * t + 10.f) * std::sin((20.f * t - 11.125f) * c5)) / 2.f + 1.f;
    // The In bounce is the Out bounce with time and value both reversed.
    case Ease::InBounce: return 1.f - OutBounce(1.f - t);
    case Ease::OutBounce: return OutBounce(t);
    case Ease::InOutBounce: return t < 0.5f ? (1.f - OutBounce(1.f - 2.f * t)) / 2.f : (1.f + OutBounce(2.f * t - 1.f)) / 2.f;
  }
  return t;
}

// --- handle ------------------------------------------------------------------------------------

Tween& Tween::SetEase(Ease e) {
  if (core_) core_->ease = e;
  return *this;
}
// Replaces what is left of the delay, and has no effect once the tween has started.
Tween& Tween::SetDelay(float seconds) {
  if (core_ && !core_->started) core_->delay = std::max(0.f, seconds);
  return *this;
}
Tween& Tween::SetUpdate(bool realTime) {
  if (core_) core_->realTime = realTime;
  return *this;
}
// Counts whole plays: 3 plays three times, 0 is taken as 1 and a negative number never ends.
Tween& Tween::SetLoops(int loops) {
  if (core_) core_->loops = loops == 0 ? 1 : loops;
  return *this;
}
Tween& Tween::OnComplete(std::function<void()> callback) {
  if (core_ && !core_->killed) core_->onComplete = std::move(callback);
  return *this;
}
// Marks the core only; its registry entry goes with the next sweep.
void Tween::Kill(bool complete) {
  if (core_) core_->End(complete);
}
bool Tween::IsActive() const { return core_ && !core_->killed && !core_->TargetGone(); }
bool Tween::IsComplete() const { return core_ && core_->completed; }
float Tween::Duration() const { return core_ ? core_->duration : 0.f; }
// Counted within the current loop, as Advance takes one duration off at each wrap.
float Tween::Elapsed() const { return core_ ? core_->elapsed : 0.f; }

// --- makers ------------------------------------------------------------------------------------

Tween DOMove(Transform* t, Vector3 endValue, float duration) {
  return MakeVector(t, [](Transform* x) { return x->position(); }, [](Transform* x, Vector3 v) { x->SetPosition(v); },
                    endValue, duration);
}
Tween DOLocalMove(Transform* t, Vector3 endValue, float duration) {
  return MakeVector(t, [](Transform* x) { return x->localPosition(); },
                    [](Transform* x, Vector3 v) { x->SetLocalPosition(v); }, endValue, duration);
}

namespace {
// Each write reads the whole position again and replaces one component, so tweens on different
// axes of one transform can run together.
Tween LocalAxis(Transform* t, int axis, float endValue, float duration) {
  if (!t) return Tween();
  auto c = Make(t, duration);
  auto start = std::make_shared<float>(0.f);
  Handle<Transform> h(t);
  auto set = [axis](Transform* x, float v) {
    Vector3 p = x->localPosition();
    p[axis] = v;
    x->SetLocalPosition(p);
  };
  c->begin = [h, start, axis] {
    if (Transform* x = h.get()) *start = x->localPosition()[axis];
  };
  c->apply = [h, start, set, endValue](float f) {
    if (Transform* x = h.get()) set(x, *start + (endValue - *start) * f);
  };
  c->finish = [h, set, endValue] {
    if (Transform* x = h.get()) set(x, endValue);
  };
  return Tween(c);
}
}  // namespace

Tween DOLocalMoveX(Transform* t, float endValue, float duration) { return LocalAxis(t, 0, endValue, duration); }
Tween DOLocalMoveY(Transform* t, float endValue, float duration) { return LocalAxis(t, 1, endValue, duration); }
Tween DOLocalMoveZ(Transform* t, float endValue, float duration) { return LocalAxis(t, 2, endValue, duration); }

Tween DOScale(Transform* t, Vector3 endValue, float duration) {
  return MakeVector(t, [](Transform* x) { return x->localScale(); },
                    [](Transform* x, Vector3 v) { x->SetLocalScale(v); }, endValue, duration);
}
Tween DOScale(Transform* t, float endValue, float duration) { return DOScale(t, Vector3(endValue), duration); }

Tween DOLocalRotateQuaternion(Transform* t, Quaternion endValue, float duration) {
  if (!t) return Tween();
  auto c = Make(t, duration);
  auto start = std::make_shared<Quaternion>(Identity());
  Handle<Transform> h(t);
  c->begin = [h, start] {
    if (Transform* x = h.get()) *start = x->localRotation();
  };
  c->apply = [h, start, endValue](float f) {
    // Renormalised because rounding may leave the length slightly off 1; `finish` writes endValue
    // as given, so pass a unit quaternion.
    if (Transform* x = h.get()) x->SetLocalRotation(glm::normalize(glm::slerp(*start, endValue, f)));
  };
  c->finish = [h, endValue] {
    if (Transform* x = h.get()) x->SetLocalRotation(endValue);
  };
  return Tween(c);
}

Tween DOLocalJump(Transform* t, Vector3 endValue, float jumpPower, int numJumps, float duration, bool snapping) {
  return MakeJump(t, true, endValue, jumpPower, numJumps, duration, snapping);
}
Tween DOJump(Transform* t, Vector3 endValue, float jumpPower, int numJumps, float duration, bool snapping) {
  return MakeJump(t, false, endValue, jumpPower, numJumps, duration, snapping);
}

Tween To(std::function<float()> getter, std::function<void(float)> setter, float endValue, float duration,
         const Object* target) {
  return MakeGeneric<float>(std::move(getter), std::move(setter), endValue, duration, target, &LerpF);
}
Tween To(std::function<Color()> getter, std::function<void(Color)> setter, Color endValue, float duration,
         const Object* target) {
  return MakeGeneric<Color>(std::move(getter), std::move(setter), endValue, duration, target, &LerpC);
}
Tween To(std::function<Vector3()> getter, std::function<void(Vector3)> setter, Vector3 endValue, float duration,
         const Object* target) {
  return MakeGeneric<Vector3>(std::move(getter), std::move(setter), endValue, duration, target, &LerpV);
}

// --- queries and the pass --------------------------------------------------------------------------

namespace Tweens {
// A null target returns 0 and does not stand for the tweens without one. The size is read on every
// turn, so the loop also comes to tweens that a completion callback appends.
int Kill(const Object* target, bool complete) {
  if (!target) return 0;
  int n = 0;
  auto& reg = Registry();
  for (size_t i = 0; i < reg.size(); ++i) {
    auto c = reg[i];  // a completion callback may add tweens
    if (c->killed || !c->hasTarget || c->target != target || c->TargetGone()) continue;
    c->End(complete);
    ++n;
  }
  if (!g_iterating) std::erase_if(reg, [](const std::shared_ptr<TweenCore>& c) { return c->killed; });
  return n;
}

int KillAll(bool complete) {
  int n = 0;
  auto& reg = Registry();
  for (size_t i = 0; i < reg.size(); ++i) {
    auto c = reg[i];
    if (c->killed) continue;
    c->End(complete);
    ++n;
  }
  if (!g_iterating) std::erase_if(reg, [](const std::shared_ptr<TweenCore>& c) { return c->killed; });
  return n;
}

int ActiveCount() {
  int n = 0;
  for (auto& c : Registry())
    if (!c->killed && !c->TargetGone()) ++n;
  return n;
}

// The life check matters beside the address: a new object may have taken the place of a destroyed
// one.
bool IsTweening(const Object* target) {
  for (auto& c : Registry())
    if (!c->killed && c->hasTarget && c->target == target && !c->TargetGone()) return true;
  return false;
}
}  // namespace Tweens

TweenSystem& TweenSystem::Get() { return Engine::Get().GetSystem<TweenSystem>(); }

// Tweens belong to the engine that ran them; their objects go with it.
TweenSystem::TweenSystem() { Registry().clear(); }
TweenSystem::~TweenSystem() { Registry().clear(); }

// The count is taken before the loop, so tweens made by callbacks wait for a later pass. Finished
// ones stay in place as dead entries until the sweep after the loop, which also removes those
// killed through a handle since the last pass.
void TweenSystem::Animate(float dt) {
  auto& reg = Registry();
  g_iterating = true;
  size_t n = reg.size();
  for (size_t i = 0; i < n; ++i) {
    std::shared_ptr<TweenCore> c = reg[i];  // held: a callback may grow the list
    Advance(*c, dt);
  }
  g_iterating = false;
  std::erase_if(reg, [](const std::shared_ptr<TweenCore>& c) { return c->killed; });
}

}  // namespace engine
