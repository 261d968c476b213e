// Controllers, state machine stepping, pose sampling and the animation pass.
#include "engine/Animator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "engine/Camera.h"
#include "engine/Log.h"
#include "engine/Render.h"
#include "engine/Renderer.h"
#include "engine/Window.h"

namespace engine {

namespace {

const std::string kEmpty;

template <class Key>
void InsertSorted(std::vector<Key>& keys, Key k) {
  // A key with the same time as an existing one goes after it, so equal times keep the order in
  // which they were added. The samplers rely on this sorting for their binary search.
  auto it = std::upper_bound(keys.begin(), keys.end(), k.time, [](float t, const Key& x) { return t < x.time; });
  keys.insert(it, std::move(k));
}

// Index of the last key at or before t (keys not empty, t inside the key range).
template <class Key>
size_t Segment(const std::vector<Key>& keys, float t) {
  // With keys at 0, 1 and 2 and t = 1, upper_bound stops at the key at 2, so the answer is index
  // 1. A t before the first key would make the subtraction wrap, which is why callers handle the
  // ends of the range first.
  auto it = std::upper_bound(keys.begin(), keys.end(), t, [](float v, const Key& x) { return v < x.time; });
  return size_t(it - keys.begin()) - 1;
}

// The same index, tried first at `hint` and the segment after it (where the last sample fell and
// where playing on leads), searched for only when neither holds t; `hint` becomes the answer.
// Keys at least two, t strictly inside the key range.
template <class Key>
[[gnu::always_inline]] inline size_t SegmentFrom(const std::vector<Key>& keys, float t, uint32_t& hint) {
  // The hint may come from another clip with more keys or from a later time, because cursors are
  // kept per curve number and not per clip. It is therefore checked against the size and the key
  // times before use, and a stale hint costs only a search.
  const size_t i = hint;
  if (i + 1 < keys.size() && keys[i].time <= t) {
    if (t < keys[i + 1].time) return i;
    if (i + 2 < keys.size() && t < keys[i + 2].time) return hint = uint32_t(i + 1);
  }
  const size_t found = Segment(keys, t);
  hint = uint32_t(found);
  return found;
}

template <class Key>
float SegmentFraction(const Key& a, const Key& b, float t) {
  // Keys at 2 and 4 with t = 3 give 0.5. Two keys at the same time have no span to divide by, so
  // the later one wins outright.
  const float span = b.time - a.time;
  return span > 0.f ? (t - a.time) / span : 1.f;
}

Vector3 SampleVec(const std::vector<Vector3Key>& keys, float t, uint32_t& hint) {
  // Outside the key range the end values hold. These two returns also establish what SegmentFrom
  // needs: at least two keys and t strictly between the first and the last, so that i + 1 below is
  // a valid index.
  if (keys.size() == 1 || t <= keys.front().time) return keys.front().value;
  if (t >= keys.back().time) return keys.back().value;
  size_t i = SegmentFrom(keys, t, hint);
  const Vector3Key& a = keys[i];
  const Vector3Key& b = keys[i + 1];
  return a.value + (b.value - a.value) * SegmentFraction(a, b, t);
}

constexpr int kEnter = 0, kUpdate = 1, kExit = 2;

// Runs a behaviour's handler under the engine's guard (or plainly when no engine runs).
template <class F>
void Guarded(Component* c, const char* handler, F&& fn) {
  if (Engine* e = Engine::TryGet()) e->Guard(c, handler, std::forward<F>(fn));
  else fn();
}
constexpr int kMaxEventLoopsPerFrame = 16;

}  // namespace

// --- data ------------------------------------------------------------------------------------

BoneCurve& BoneCurve::Position(float t, Vector3 v) {
  InsertSorted(position, Vector3Key{t, v});
  return *this;
}
BoneCurve& BoneCurve::Rotation(float t, Quaternion q) {
  InsertSorted(rotation, QuaternionKey{t, glm::normalize(q)});
  return *this;
}
BoneCurve& BoneCurve::Scale(float t, Vector3 v) {
  InsertSorted(scale, Vector3Key{t, v});
  return *this;
}

BoneCurve& AnimationClip::Curve(const std::string& path) {
  // Finds the curve for the path or appends an empty one, so repeated calls with one path build up
  // a single curve. The reference points into the vector: adding a curve for another path may move
  // the elements and leave it dangling.
  for (auto& c : curves)
    if (c.path == path) return c;
  curves.push_back(BoneCurve{path, {}, {}, {}});
  return curves.back();
}

AnimationClip& AnimationClip::AddEvent(float time, std::string functionName) {
  events.push_back(AnimationEvent{time, std::move(functionName)});
  return *this;
}

AnimatorStateTransition& AnimatorStateTransition::When(AnimatorConditionMode mode, std::string parameter, float threshold) {
  conditions.push_back(AnimatorCondition{mode, std::move(parameter), threshold});
  return *this;
}

const std::string& AnimatorStateInfo::name() const { return stateName ? *stateName : kEmpty; }

AnimatorStateTransition& AnimatorState::AddTransition(std::string destination) {
  transitions.push_back(AnimatorStateTransition{});
  // The caller goes on to configure the returned transition in place. The reference lasts only
  // until the vector grows, so one transition should be finished before the next is added.
  transitions.back().destination = std::move(destination);
  return transitions.back();
}

AnimatorState& AnimatorController::AddState(std::string stateName, std::shared_ptr<const AnimationClip> clip, float speed) {
  states.push_back(AnimatorState{});
  AnimatorState& s = states.back();
  s.name = std::move(stateName);
  s.motion = std::move(clip);
  s.speed = speed;
  return s;
}

AnimatorController& AnimatorController::AddTrigger(std::string n) {
  parameters.push_back({std::move(n), AnimatorControllerParameterType::Trigger});
  return *this;
}
AnimatorController& AnimatorController::AddBool(std::string n, bool def) {
  AnimatorControllerParameter p{std::move(n), AnimatorControllerParameterType::Bool};
  p.defaultBool = def;
  parameters.push_back(std::move(p));
  return *this;
}
AnimatorController& AnimatorController::AddFloat(std::string n, float def) {
  AnimatorControllerParameter p{std::move(n), AnimatorControllerParameterType::Float};
  p.defaultFloat = def;
  parameters.push_back(std::move(p));
  return *this;
}
AnimatorController& AnimatorController::AddInt(std::string n, int def) {
  AnimatorControllerParameter p{std::move(n), AnimatorControllerParameterType::Int};
  p.defaultInt = def;
  parameters.push_back(std::move(p));
  return *this;
}

AnimatorStateTransition& AnimatorController::AddAnyStateTransition(std::string destination) {
  anyStateTransitions.push_back(AnimatorStateTransition{});
  anyStateTransitions.back().destination = std::move(destination);
  return anyStateTransitions.back();
}

int AnimatorController::FindState(std::string_view stateName) const {
  // Names are not required to be unique when states are added; with duplicates the first one is
  // found, and the later ones cannot be reached by name.
  for (size_t i = 0; i < states.size(); ++i)
    if (states[i].name == stateName) return int(i);
  return -1;
}
int AnimatorController::FindParameter(std::string_view paramName) const {
  for (size_t i = 0; i < parameters.size(); ++i)
    if (parameters[i].name == paramName) return int(i);
  return -1;
}
int AnimatorController::DefaultStateIndex() const {
  if (states.empty()) return -1;
  // An empty or unknown default name falls back to state 0, so -1 comes back only for a controller
  // without states. Step checks for that case before it uses the index.
  int i = defaultState.empty() ? 0 : FindState(defaultState);
  return i < 0 ? 0 : i;
}

// --- Animator: set-up ---------------------------------------------------------------------------

Animator::~Animator() {
  // The animation system keeps raw pointers, so an animator that is still registered when it is
  // destroyed has to take itself out of the list.
  if (registered_)
    if (auto* s = Engine::TryGetSystem<AnimationSystem>()) s->Remove(this);
}

void Animator::SetController(std::shared_ptr<const AnimatorController> controller) {
  if (inCallback_ > 0) {
    // The behaviour that asks is one of those the change would destroy.
    Log::Error("Animator on '{}': the controller cannot be replaced from its own state behaviour or event",
               gameObject()->name());
    return;
  }
  // The old behaviours get OnDestroy while the old controller is still in place. After that,
  // whatever was derived from it is cleared: parameters, playing states, a pending Play and the
  // flattened transition tables. Bone bindings are only marked stale and are rebuilt by the next
  // Step.
  for (auto& per : behaviours_)
    for (auto& b : per)
      if (b) Guarded(this, "StateMachineBehaviour.OnDestroy", [&] { b->OnDestroy(); });
  behaviours_.clear();
  controller_ = std::move(controller);
  params_.clear();
  current_ = {};
  next_ = {};
  entered_ = false;
  pendingPlay_ = -1;
  needsBind_ = true;
  transDest_.clear();
  transConds_.clear();
  conds_.clear();
  stateTransBase_.clear();
  stateTimed_.clear();
  checkedState_ = -1;
  if (!controller_) return;
  const AnimatorController& c = *controller_;
  for (const auto& p : c.parameters) params_.push_back(ParamValue{p.defaultFloat, p.defaultInt, p.defaultBool});
  // One list per state, even when it stays empty, so that a state index can be used directly. The
  // factories run here, which gives this animator its own behaviour objects although the
  // controller is shared.
  behaviours_.resize(c.states.size());
  for (size_t s = 0; s < c.states.size(); ++s)
    for (const auto& make : c.states[s].behaviours)
      if (make) behaviours_[s].push_back(make());

  // Transitions flattened: Any State first, then each state's own. Names are resolved once.
  auto addTransition = [&](const AnimatorStateTransition& t, const std::string& from) {
    int dest = c.FindState(t.destination);
    if (dest < 0)
      Log::Error("Animator controller '{}': the transition from '{}' goes to the unknown state '{}'", c.name, from,
                 t.destination);
    // An unknown destination is stored as -1 and not left out, because LookForTransition counts
    // through these arrays in step with the controller's transition lists. A missing entry would
    // shift all the transitions after it.
    transDest_.push_back(dest);
    transConds_.push_back(uint32_t(conds_.size()));
    for (const auto& cond : t.conditions) {
      int pi = c.FindParameter(cond.parameter);
      if (pi < 0)
        Log::Error("Animator controller '{}': a transition from '{}' tests the unknown parameter '{}'", c.name, from,
                   cond.parameter);
      Condition& k = conds_.emplace_back();
      // An unresolved parameter stays in the table as -1. ConditionsHold treats it as failed, so
      // the transition can never be taken; leaving the condition out would let it fire too easily.
      k.param = pi;
      k.mode = cond.mode;
      k.threshold = cond.threshold;
      k.intThreshold = int(std::lround(cond.threshold));
      if (pi >= 0) {
        const AnimatorControllerParameterType type = c.parameters[size_t(pi)].type;
        k.isInt = type == AnimatorControllerParameterType::Int;
        k.trigger = type == AnimatorControllerParameterType::Trigger;
      }
    }
  };
  static const std::string kAny = "Any State";
  bool anyTimed = false;
  for (const auto& t : c.anyStateTransitions) {
    addTransition(t, kAny);
    anyTimed = anyTimed || t.hasExitTime;
  }
  for (const auto& s : c.states) {
    stateTransBase_.push_back(int(transDest_.size()));
    // An Any State transition is tested from whatever state is current, so a single one with an
    // exit time makes all states timed. TryTransitions may not reuse an earlier empty result for a
    // timed state.
    bool timed = anyTimed;
    for (const auto& t : s.transitions) {
      addTransition(t, s.name);
      timed = timed || t.hasExitTime;
    }
    stateTimed_.push_back(timed ? 1 : 0);
  }
  // A closing offset, so that the conditions of transition n are those from transConds_[n] up to
  // transConds_[n + 1]. Transitions with 2, 0 and 1 conditions give the offsets 0, 2, 2 and 3, and
  // the last transition needs no special case.
  transConds_.push_back(uint32_t(conds_.size()));
}

void Animator::Awake() {
  if (controller_) Bind();
}

void Animator::OnEnable() {
  if (!registered_) {
    AnimationSystem::Get().Add(this);
    registered_ = true;
  }
}

void Animator::OnDisable() {
  if (registered_) {
    if (auto* s = Engine::TryGetSystem<AnimationSystem>()) s->Remove(this);
    registered_ = false;
  }
}

void Animator::OnDestroy() {
  OnDisable();
  for (auto& per : behaviours_)
    for (auto& b : per)
      if (b) Guarded(this, "StateMachineBehaviour.OnDestroy", [&] { b->OnDestroy(); });
  behaviours_.clear();
  destroyed_ = true;
}

void Animator::Rebind() { Bind(); }

void Animator::Bind() {
  // Resolves curve paths to bones below this object once, so that sampling works with indices.
  // States that animate the same path share one binding and therefore one slot, which is what lets
  // two clips blend on a bone. Changes in the hierarchy are not noticed until Rebind.
  needsBind_ = false;
  bindings_.clear();
  curveBinding_.clear();
  slots_.clear();
  for (auto& c : cursors_) c.clear();
  if (!controller_) return;
  std::unordered_map<std::string, int> byPath;
  Transform* root = transform();
  for (const auto& s : controller_->states) {
    // A state without a clip still gets an empty row, since curveBinding_ is indexed by state.
    curveBinding_.emplace_back();
    if (!s.motion) continue;
    for (const auto& curve : s.motion->curves) {
      auto it = byPath.find(curve.path);
      int idx;
      if (it != byPath.end()) {
        idx = it->second;
      } else {
        Transform* bone = root->Find(curve.path);
        if (!bone) {
          Log::Warning("Animator on '{}': clip '{}' animates '{}', which is not in the hierarchy", gameObject()->name(),
                       s.motion->name, curve.path);
          idx = -1;
        } else {
          idx = int(bindings_.size());
          bindings_.push_back(Binding{Handle<Transform>(bone)});
        }
        // A missing bone is remembered as -1 too, so a path used by several clips is looked up and
        // reported once per Bind.
        byPath.emplace(curve.path, idx);
      }
      curveBinding_.back().push_back(idx);
    }
  }
  slots_.resize(bindings_.size());
  size_t curves = 0;
  for (const auto& s : controller_->states)
    if (s.motion) curves = std::max(curves, s.motion->curves.size());
  // Both cursor sets are sized for the clip with the most curves, so a cursor can be indexed by
  // the curve number of whichever state is being sampled.
  for (auto& c : cursors_) c.assign(curves, Cursor{});
}

// --- parameters -------------------------------------------------------------------------------

int Animator::ParamIndex(std::string_view name) const {
  if (controller_) {
    int i = controller_->FindParameter(name);
    if (i >= 0) return i;
  }
  auto& warned = warnedParams_;
  // Each missing name is logged once per animator, because these lookups may be repeated every
  // frame. The caller then gets -1, and the setters do nothing while the getters return false or
  // zero.
  if (std::find(warned.begin(), warned.end(), name) == warned.end()) {
    warned.emplace_back(name);
    Log::Warning("Animator on '{}': parameter '{}' does not exist", gameObject() ? gameObject()->name() : kEmpty, name);
  }
  return -1;
}

void Animator::SetTrigger(std::string_view name) {
  if (int i = ParamIndex(name); i >= 0) {
    params_[size_t(i)].b = true;
    // The new version number tells TryTransitions that its remembered empty result no longer
    // holds. A parameter written without this step could go unnoticed for as long as the animator
    // stays in an untimed state.
    ++paramsVersion_;
  }
}
void Animator::ResetTrigger(std::string_view name) {
  if (int i = ParamIndex(name); i >= 0) {
    params_[size_t(i)].b = false;
    ++paramsVersion_;
  }
}
void Animator::SetBool(std::string_view name, bool value) {
  if (int i = ParamIndex(name); i >= 0) {
    params_[size_t(i)].b = value;
    ++paramsVersion_;
  }
}
bool Animator::GetBool(std::string_view name) const {
  int i = ParamIndex(name);
  return i >= 0 && params_[size_t(i)].b;
}
void Animator::SetFloat(std::string_view name, float value) {
  if (int i = ParamIndex(name); i >= 0) {
    params_[size_t(i)].f = value;
    ++paramsVersion_;
  }
}
float Animator::GetFloat(std::string_view name) const {
  int i = ParamIndex(name);
  return i >= 0 ? params_[size_t(i)].f : 0.f;
}
void Animator::SetInteger(std::string_view name, int value) {
  if (int i = ParamIndex(name); i >= 0) {
    params_[size_t(i)].i = value;
    ++paramsVersion_;
  }
}
int Animator::GetInteger(std::string_view name) const {
  int i = ParamIndex(name);
  return i >= 0 ? params_[size_t(i)].i : 0;
}
bool Animator::HasParameter(std::string_view name) const {
  return controller_ && controller_->FindParameter(name) >= 0;
}

// --- state queries ------------------------------------------------------------------------------

const std::string& Animator::GetCurrentStateName() const {
  if (!controller_) return kEmpty;
  int i = current_.index;
  // Before the first Step no state has been entered, so this reports the one that Step is going to
  // start: the pending Play if there is one, else the default.
  if (!entered_) i = pendingPlay_ >= 0 ? pendingPlay_ : controller_->DefaultStateIndex();
  return i >= 0 ? controller_->states[size_t(i)].name : kEmpty;
}

const std::string& Animator::GetNextStateName() const {
  return (controller_ && next_.index >= 0) ? controller_->states[size_t(next_.index)].name : kEmpty;
}

double Animator::LengthOf(int state) const {
  const auto& m = controller_->states[size_t(state)].motion;
  // The length is used as a divisor, so it is kept at a thousandth of a second or more. A state
  // without a clip counts as one second long, which makes its normalized time equal to its time in
  // seconds.
  return m ? std::max(double(m->length), 1e-3) : 1.0;
}

float Animator::GetNormalizedTime() const {
  if (!controller_ || current_.index < 0) return 0.f;
  return float(current_.time / LengthOf(current_.index));
}

AnimatorStateInfo Animator::InfoOf(const Playing& p) const {
  AnimatorStateInfo info;
  if (!controller_ || p.index < 0) return info;
  const AnimatorState& s = controller_->states[size_t(p.index)];
  info.stateName = &s.name;
  const double length = LengthOf(p.index);
  info.length = float(length);
  info.normalizedTime = float(p.time / length);
  info.speed = s.speed;
  info.loop = s.motion && s.motion->loop;
  return info;
}

AnimatorStateInfo Animator::GetCurrentAnimatorStateInfo() const { return InfoOf(current_); }

// --- stepping ------------------------------------------------------------------------------------

void Animator::CallBehaviours(int which, const Playing& p) {
  if (p.index < 0 || size_t(p.index) >= behaviours_.size()) return;
  auto& list = behaviours_[size_t(p.index)];
  if (list.empty()) return;
  // The info is taken once before the loop, so the behaviours of a state are all told the same
  // time even if one of them changes the animator.
  AnimatorStateInfo info = InfoOf(p);
  // While this count is above zero, Play only records its request and SetController refuses, so
  // the list being walked is not replaced under the loop. It is a counter and not a flag because
  // callbacks can nest.
  ++inCallback_;
  for (size_t i = 0; i < list.size(); ++i) {
    StateMachineBehaviour* b = list[i].get();
    if (!b) continue;
    switch (which) {
      case kEnter: Guarded(this, "OnStateEnter", [&] { b->OnStateEnter(*this, info, 0); }); break;
      case kUpdate: Guarded(this, "OnStateUpdate", [&] { b->OnStateUpdate(*this, info, 0); }); break;
      default: Guarded(this, "OnStateExit", [&] { b->OnStateExit(*this, info, 0); }); break;
    }
    if (destroyed_ || behaviours_.empty()) break;  // the controller was replaced or the animator went
  }
  --inCallback_;
}

void Animator::EnterState(int index, double time) {
  // prevTime equals time and the fresh mark is set, so the first FireEvents after entering also
  // includes an event lying exactly at the start time. The time need not be 0, as Play may start a
  // state partway through.
  current_ = Playing{index, time, time, true};
  CallBehaviours(kEnter, current_);
}

void Animator::ExitState(const Playing& p) { CallBehaviours(kExit, p); }

void Animator::Play(std::string_view stateName, float normalizedTime) {
  if (!controller_) {
    Log::Error("Animator on '{}' has no controller: cannot play '{}'", gameObject()->name(), stateName);
    return;
  }
  int s = controller_->FindState(stateName);
  if (s < 0) {
    Log::Error("Animator on '{}': state '{}' could not be found", gameObject()->name(), stateName);
    return;
  }
  // The normalized time is scaled by the state's length: 0.5 in a clip of 3 seconds starts at 1.5
  // seconds.
  double time = double(normalizedTime) * LengthOf(s);
  if (!entered_ || inCallback_ > 0) {
    // Before the first pass the state simply starts there; inside a behaviour the jump happens
    // once the callbacks of this step are done.
    pendingPlay_ = s;
    pendingPlayTime_ = time;
    return;
  }
  DoPlay(s, time);
}

void Animator::DoPlay(int s, double time) {
  if (next_.index >= 0) {
    // Jumping during a blend leaves two states, since the one being blended in has already had its
    // OnStateEnter. next_ is cleared before the exit handlers run, so they no longer see a
    // transition in progress, and each entered state gets its matching OnStateExit.
    Playing n = next_;
    next_ = {};
    ExitState(n);
  }
  ExitState(current_);
  EnterState(s, time);
}

void Animator::FireEvents(Playing& p) {
  bool fresh = p.fresh;
  p.fresh = false;
  if (p.index < 0) return;
  const auto& clip = controller_->states[size_t(p.index)].motion;
  if (!clip || clip->events.empty()) return;
  // The events that fire are those passed between the previous and the present time. The start is
  // exclusive, because the step before already covered it, except for a freshly entered state.
  // When time ran backwards nothing fires.
  double a = p.prevTime, b = p.time;
  if (b < a) return;
  double len = LengthOf(p.index);
  for (const AnimationEvent& ev : clip->events) {
    // An event placed outside the clip is moved to the nearer end, so it still fires.
    double e = std::clamp(double(ev.time), 0.0, len);
    int fires = 0;
    if (clip->loop) {
      // Finds the first loop k whose event time e + k * len has not been passed yet. With len 2,
      // an event at 0.5 and a step from 0.4 to 2.6, k starts at 0 and the times 0.5 and 2.5 both
      // count, giving two calls. A step starting exactly at 0.5 begins at k = 0 when fresh and at
      // k = 1 otherwise. The cap bounds the calls after a very long frame.
      double k0 = fresh ? std::ceil((a - e) / len) : std::floor((a - e) / len) + 1.0;
      for (double k = std::max(0.0, k0); e + k * len <= b + 1e-9 && fires < kMaxEventLoopsPerFrame; k += 1.0) ++fires;
    } else if ((fresh ? e >= a : e > a) && e <= b + 1e-9) {
      fires = 1;
    }
    for (int i = 0; i < fires; ++i) {
      // A receiver of the previous call may have destroyed this animator or its object, so this is
      // asked before each message.
      if (destroyed_ || !gameObject()) return;
      ++inCallback_;
      bool handled = gameObject()->SendMessage(ev.functionName);
      --inCallback_;
      if (!handled && std::find(warnedEvents_.begin(), warnedEvents_.end(), ev.functionName) == warnedEvents_.end()) {
        warnedEvents_.push_back(ev.functionName);
        Log::Error("Animation event '{}' of clip '{}' has no receiver on '{}'", ev.functionName, clip->name,
                   gameObject()->name());
      }
    }
  }
}

bool Animator::ConditionsHold(int flat, const AnimatorStateTransition& t, const Playing& from) const {
  if (t.hasExitTime) {
    double nt = from.time / LengthOf(from.index);
    if (nt < t.exitTime) return false;
    bool loop = controller_->states[size_t(from.index)].motion && controller_->states[size_t(from.index)].motion->loop;
    // In a looping clip the exit point comes round in each loop. With an exit time of 0.75, a
    // normalized time of 1.2 fails here because its fraction is 0.2, while 1.8 passes. Exit times
    // of 1 or more are compared with the total time only, by the test above.
    if (loop && t.exitTime < 1.f && nt - std::floor(nt) < t.exitTime) return false;
  }
  // Asked for every transition of every animator every frame: the conditions resolved once.
  for (uint32_t i = transConds_[size_t(flat)], end = transConds_[size_t(flat) + 1]; i < end; ++i) {
    const Condition& c = conds_[i];
    if (c.param < 0) return false;
    const ParamValue& v = params_[size_t(c.param)];
    // Greater and Less compare integers as floats against the unrounded threshold, whereas
    // equality on an integer uses the rounded one. A threshold of 2.5 is thus exceeded by 3 and
    // not by 2.
    const float value = c.isInt ? float(v.i) : v.f;
    bool ok = false;
    switch (c.mode) {
      case AnimatorConditionMode::If: ok = v.b; break;
      case AnimatorConditionMode::IfNot: ok = !v.b; break;
      case AnimatorConditionMode::Greater: ok = value > c.threshold; break;
      case AnimatorConditionMode::Less: ok = value < c.threshold; break;
      case AnimatorConditionMode::Equals: ok = c.isInt ? v.i == c.intThreshold : value == c.threshold; break;
      case AnimatorConditionMode::NotEqual: ok = c.isInt ? v.i != c.intThreshold : value != c.threshold; break;
    }
    if (!ok) return false;
  }
  return true;
}

void Animator::ConsumeTriggers(int flat, const AnimatorStateTransition&) {
  for (uint32_t i = transConds_[size_t(flat)], end = transConds_[size_t(flat) + 1]; i < end; ++i) {
    const Condition& c = conds_[i];
    // Only triggers that the taken transition required to be set are cleared. One tested with
    // IfNot, or belonging to a transition that was not taken, stays as it is and can still start a
    // later transition.
    if (c.param >= 0 && c.trigger && c.mode == AnimatorConditionMode::If) params_[size_t(c.param)].b = false;
  }
  ++paramsVersion_;
}

bool Animator::TryTransitions() {
  // Without an exit time a transition's conditions read only the parameters: when neither they
  // nor the state changed since the last look found nothing, nothing is found again.
  if (current_.index == checkedState_ && paramsVersion_ == checkedVersion_) return false;
  // A timed state has to be searched each time, because its answer changes as the clip plays on
  // even when no parameter does.
  const bool untimed = !stateTimed_[size_t(current_.index)];
  checkedState_ = -1;
  if (LookForTransition()) return true;
  if (untimed) {
    checkedState_ = current_.index;
    checkedVersion_ = paramsVersion_;
  }
  return false;
}

bool Animator::LookForTransition() {
  const AnimatorController& c = *controller_;
  int flat = 0;
  // The first transition that holds wins, in list order, with the Any State ones ahead of the
  // state's own. flat starts at 0 because they were flattened first, and it must advance for the
  // skipped ones too. Without canTransitionToSelf, a condition that stays true would restart the
  // current state again and again.
  for (const auto& t : c.anyStateTransitions) {
    int dest = transDest_[size_t(flat)];
    if (dest >= 0 && (dest != current_.index || t.canTransitionToSelf) && ConditionsHold(flat, t, current_)) {
      StartTransition(flat, t, dest);
      return true;
    }
    ++flat;
  }
  const AnimatorState& s = c.states[size_t(current_.index)];
  flat = stateTransBase_[size_t(current_.index)];
  for (const auto& t : s.transitions) {
    int dest = transDest_[size_t(flat)];
    if (dest >= 0 && ConditionsHold(flat, t, current_)) {
      StartTransition(flat, t, dest);
      return true;
    }
    ++flat;
  }
  return false;
}

void Animator::StartTransition(int flat, const AnimatorStateTransition& t, int dest) {
  // Triggers are used up before any handler runs, so a trigger that OnStateEnter or OnStateExit
  // sets again is kept for the next transition.
  ConsumeTriggers(flat, t);
  if (t.duration <= 0.f) {
    Playing old = current_;
    ExitState(old);
    EnterState(dest, 0.0);
    return;
  }
  // For a timed blend the new state is entered now, while the old one remains current and gets its
  // OnStateExit only when the blend ends in Step. An instant transition above exits first and then
  // enters.
  next_ = Playing{dest, 0.0, 0.0, true};
  transitionElapsed_ = 0.f;
  transitionDuration_ = t.duration;
  CallBehaviours(kEnter, next_);
}

void Animator::Evaluate(float dt) { Step(dt, Engine::TryGetSystem<AnimationSystem>()); }

void Animator::Step(float dt, AnimationSystem* system) {
  posed_ = true;  // until a pose is skipped below: whatever rigs this object has run as ever
  if (!controller_ || controller_->states.empty() || destroyed_) return;
  if (needsBind_) Bind();
  // The first state is entered here and not when the controller is set, so a Play made in between
  // replaces the default state instead of jumping out of it.
  if (!entered_) {
    entered_ = true;
    int s = pendingPlay_ >= 0 ? pendingPlay_ : controller_->DefaultStateIndex();
    double t = pendingPlay_ >= 0 ? pendingPlayTime_ : 0.0;
    pendingPlay_ = -1;
    EnterState(s, t);
  }
  // The state's own speed is applied on top of the animator's, but a blend runs on the animator's
  // alone. With dt 0.02, animator speed 2 and state speed 0.5, the state moves by 0.02 seconds and
  // transitionElapsed_ by 0.04.
  const double adv = double(dt) * double(speed);
  current_.prevTime = current_.time;
  current_.time += adv * controller_->states[size_t(current_.index)].speed;
  if (next_.index >= 0) {
    next_.prevTime = next_.time;
    next_.time += adv * controller_->states[size_t(next_.index)].speed;
  }
  FireEventsOf(current_);
  if (next_.index >= 0) FireEventsOf(next_);
  // An event receiver may have destroyed this animator, which also empties its behaviours; nothing
  // below may run then.
  if (destroyed_) return;

  // No transition is looked for while one is running, so a blend can be cut short only by Play.
  // Conditions that become true meanwhile are tested once it has ended.
  if (next_.index >= 0) {
    transitionElapsed_ += float(adv);
    if (transitionElapsed_ >= transitionDuration_) {
      Playing old = current_;
      // The new state keeps the time it gathered during the blend and gets no second OnStateEnter.
      // The exit handler comes after the change, so it already sees the new state as current.
      current_ = next_;
      next_ = {};
      std::swap(cursors_[0], cursors_[1]);  // where the state now current was sampled
      ExitState(old);
    }
  } else {
    TryTransitions();
  }
  // Carries out a Play asked for by an event, or by an enter or exit handler above, before the
  // update handlers run. The count can still be above zero when Evaluate was called from inside a
  // callback; the request then waits for a later step.
  if (pendingPlay_ >= 0 && inCallback_ == 0) {
    int s = pendingPlay_;
    pendingPlay_ = -1;
    DoPlay(s, pendingPlayTime_);
  }
  if (HasBehaviours(current_)) CallBehaviours(kUpdate, current_);
  if (next_.index >= 0 && HasBehaviours(next_)) CallBehaviours(kUpdate, next_);
  // OnStateUpdate may have asked for a Play as well. Doing it before the pose is written lets this
  // frame already show the new state.
  if (pendingPlay_ >= 0 && inCallback_ == 0) {
    int s = pendingPlay_;
    pendingPlay_ = -1;
    DoPlay(s, pendingPlayTime_);
  }
  uint32_t every = poseInterval > 1 ? uint32_t(poseInterval) : 1u;
  bool seen = true;
  float pixels = std::numeric_limits<float>::max();
  if (poseOnlyWhenSeen && system) {
    // Without a main camera there is nothing to test against, so seen keeps its initial true and
    // the pose is written at the plain interval.
    if (const AnimationSystem::View& v = system->view(); v.camera) {
      const Matrix4& m = transform()->localToWorldMatrix();
      // The bounds in the world: worked out again only when the object or the bounds moved.
      Sphere& w = sightSphere_;
      if (!w.valid || !SameBits(w.world, m) || !SameBits(w.bounds, bounds)) {
        const Vector3 x(m[0]), y(m[1]), z(m[2]);
        // The longest of the three axes scales the radius, so the sphere still encloses the bounds
        // under uneven scaling. A radius of 0.5 on an object scaled by (1, 3, 2) becomes 1.5.
        const float scale = std::sqrt(std::max({glm::dot(x, x), glm::dot(y, y), glm::dot(z, z)}));
        w.centre = Vector3(m * Vector4(bounds.centre, 1.f));
        w.radius = bounds.radius * scale;
        w.world = m;
        w.bounds = bounds;
        w.valid = true;
      }
      // The size on screen matters only to a wish for fewer poses: with none (and sizes that
      // cannot come out negative) no pose interval can double.
      const bool sized = !(fewerPosesBelowPixels <= 0.f && v.pixelsAtUnitDepth >= 0.f && bounds.radius >= 0.f);
      seen = v.Sees(w.centre, w.radius, m[3].y, sized ? &pixels : nullptr);
    }
  }
  const bool cameIntoView = seen && !seen_;
  seen_ = seen;
  // A small object on screen is posed half as often: an interval of 1 becomes 2, and 3 becomes 6.
  if (seen && pixels < fewerPosesBelowPixels) every *= 2;
  // The first pose is written even out of view, so the bones do not stay in their initial
  // position. Coming into view also forces one, since the last pose may be old. Otherwise
  // posePhase_ spreads the work: at an interval of 2, animators with phases 0 and 1 take alternate
  // passes. State time, events and behaviours have already advanced by now, so a skipped pose does
  // not slow the animation.
  posed_ = !posedOnce_ ||
           (seen && (every == 1 || cameIntoView || !system || (system->passCount() + posePhase_) % every == 0));
  if (!posed_) return;
  posedOnce_ = true;
  WritePose();
}

// --- pose ----------------------------------------------------------------------------------------

void Animator::Cursor::Remake(const Quaternion& a, const Quaternion& b) {
  span = SlerpSpan(a, b);
  // The end rotations are copied so that later samples can tell whether the span still fits their
  // keys. Comparing values and not indices matters because a cursor passes from one clip to
  // another when the state changes.
  spanFrom = a;
  spanTo = b;
  spanValid = true;
  held = SameBits(a, b);
  if (held) {
    heldValue = span.At(0.f);
    // PoseRot compares this normalized form with what the bone holds, and hands over heldValue
    // itself only when they differ.
    heldOnBone = glm::normalize(heldValue);
  }
}

[[gnu::always_inline]] inline Quaternion Animator::Cursor::SampleRot(const std::vector<QuaternionKey>& keys, float t) {
  if (keys.size() == 1 || t <= keys.front().time) return keys.front().value;
  if (t >= keys.back().time) return keys.back().value;
  size_t i = SegmentFrom(keys, t, rot);
  const QuaternionKey& a = keys[i];
  const QuaternionKey& b = keys[i + 1];
  // The slerp between the two keys is made once per segment entered, and again whenever the
  // keys it was made from are found changed. Between two equal keys every fraction gives the
  // same rotation (their difference is zero): it is worked out once too.
  if (!spanValid || !SameBits(spanFrom, a.value) || !SameBits(spanTo, b.value)) Remake(a.value, b.value);
  return held ? heldValue : span.At(SegmentFraction(a, b, t));
}

// SampleRot's rotation, set on the bone. A bone held still by its clip mostly has that rotation
// already: then nothing is written.
inline void Animator::Cursor::PoseRot(const std::vector<QuaternionKey>& keys, float t, Transform* bone) {
  const size_t n = keys.size();
  const QuaternionKey* k = keys.data();
  if (n == 1 || t <= k[0].time) return bone->SetLocalRotation(k[0].value);
  if (t >= k[n - 1].time) return bone->SetLocalRotation(k[n - 1].value);
  const size_t i = SegmentFrom(keys, t, rot);
  const QuaternionKey& a = k[i];
  const QuaternionKey& b = k[i + 1];
  if (!spanValid || !SameBits(spanFrom, a.value) || !SameBits(spanTo, b.value)) Remake(a.value, b.value);
  if (held) {
    if (!SameBits(bone->localRotation(), heldOnBone)) bone->SetLocalRotation(heldValue);
    return;
  }
  bone->SetLocalRotation(span.At(SegmentFraction(a, b, t)));
}

float Animator::ClipTime(const AnimationClip& clip, int state, double time) const {
  const double len = LengthOf(state);
  // A looping clip clamps only negative time and leaves the wrap to LoopTime; any other clip holds
  // its first or last moment.
  return clip.loop ? float(LoopTime(std::max(time, 0.0), len)) : float(std::clamp(time, 0.0, len));
}

void Animator::SampleOntoBones(int state, double time) {
  const auto& clip = controller_->states[size_t(state)].motion;
  if (!clip || size_t(state) >= curveBinding_.size()) return;
  const float t = ClipTime(*clip, state, time);
  const auto& map = curveBinding_[size_t(state)];
  // Playing without a blend uses cursor set 0, the set for the current state. Step swaps the sets
  // when a blend ends, so the hints and spans gathered for the incoming state carry on here.
  Cursor* const cursors = cursors_[0].data();
  const BoneCurve* const curves = clip->curves.data();
  const Binding* const bindings = bindings_.data();
  const size_t n = std::min(map.size(), clip->curves.size());
  for (size_t ci = 0; ci < n; ++ci) {
    const int bi = map[ci];
    if (bi < 0) continue;
    Transform* bone = bindings[bi].bone.get();
    if (!bone) continue;
    const BoneCurve& curve = curves[ci];
    Cursor& cursor = cursors[ci];
    if (!curve.position.empty()) bone->SetLocalPosition(SampleVec(curve.position, t, cursor.pos));
    if (!curve.rotation.empty()) cursor.PoseRot(curve.rotation, t, bone);
    if (!curve.scale.empty()) bone->SetLocalScale(SampleVec(curve.scale, t, cursor.scale));
  }
}

void Animator::Sample(int which, int state, double time, float weight) {
  const auto& clip = controller_->states[size_t(state)].motion;
  if (!clip || size_t(state) >= curveBinding_.size()) return;
  const float t = ClipTime(*clip, state, time);
  const auto& map = curveBinding_[size_t(state)];
  Cursor* const cursors = cursors_[which].data();
  const BoneCurve* const curves = clip->curves.data();
  const Binding* const bindings = bindings_.data();
  Slot* const slots = slots_.data();
  const size_t n = std::min(map.size(), clip->curves.size());
  const bool full = weight >= 1.f;
  for (size_t ci = 0; ci < n; ++ci) {
    int bi = map[ci];
    if (bi < 0) continue;
    const BoneCurve& curve = curves[ci];
    Cursor& cursor = cursors[ci];
    Slot& s = slots[bi];
    // At full weight nothing is mixed in, so the bone need not be looked up. In a blend its
    // present value serves as the starting point for a channel that the first clip does not
    // animate.
    Transform* bone = (full && s.mask == 0) ? nullptr : bindings[bi].bone.get();
    if (!curve.position.empty()) {
      Vector3 v = SampleVec(curve.position, t, cursor.pos);
      if (!full) {
        // The slot holds what the outgoing clip gave for this channel, if it had a curve for it.
        // With 0 there, 4 sampled here and a weight of 0.25, the result is 1.
        Vector3 from = (s.mask & 1) ? s.pos : (bone ? bone->localPosition() : v);
        v = from + (v - from) * weight;
      }
      s.pos = v;
      // The mask bits are 1 for position, 2 for rotation and 4 for scale. They mark the channels
      // that hold a value from this frame, so WritePose leaves the others on the bone alone.
      s.mask |= 1;
    }
    if (!curve.rotation.empty()) {
      Quaternion q = cursor.SampleRot(curve.rotation, t);
      if (!full) {
        Quaternion from = (s.mask & 2) ? s.rot : (bone ? bone->localRotation() : q);
        q = Slerp(from, q, weight);
      }
      s.rot = q;
      s.mask |= 2;
    }
    if (!curve.scale.empty()) {
      Vector3 v = SampleVec(curve.scale, t, cursor.scale);
      if (!full) {
        Vector3 from = (s.mask & 4) ? s.scale : (bone ? bone->localScale() : v);
        v = from + (v - from) * weight;
      }
      s.scale = v;
      s.mask |= 4;
    }
  }
}

void Animator::WritePose() {
  if (slots_.empty()) return;
  if (next_.index < 0) {
    // One clip at full weight: straight onto the bones.
    SampleOntoBones(current_.index, current_.time);
    return;
  }
  // Slots keep their values between frames; without this reset a blend would start from old poses
  // and write channels that neither clip animates.
  for (Slot& s : slots_) s.mask = 0;
  Sample(0, current_.index, current_.time, 1.f);
  // The outgoing clip fills the slots at full weight and the incoming one is then mixed over it. A
  // blend of 0.4 seconds that has run for 0.1 gives the incoming clip a weight of 0.25. The order
  // of the two Sample calls must stay, since the second reads what the first stored.
  const float w = transitionDuration_ > 0.f ? std::clamp(transitionElapsed_ / transitionDuration_, 0.f, 1.f) : 1.f;
  Sample(1, next_.index, next_.time, w);
  for (size_t i = 0; i < slots_.size(); ++i) {
    const Slot& s = slots_[i];
    if (!s.mask) continue;
    Transform* bone = bindings_[i].bone.get();
    if (!bone) continue;
    if (s.mask & 1) bone->SetLocalPosition(s.pos);
    if (s.mask & 2) bone->SetLocalRotation(s.rot);
    if (s.mask & 4) bone->SetLocalScale(s.scale);
  }
}

// --- the animation pass --------------------------------------------------------------------------

AnimationSystem& AnimationSystem::Get() { return Engine::Get().GetSystem<AnimationSystem>(); }

void AnimationSystem::Add(Animator* a) {
  if (std::find(animators_.begin(), animators_.end(), a) != animators_.end()) return;
  animators_.push_back(a);
  // Consecutive numbers spread animators with the same pose interval over different passes.
  // Disabling and enabling again gives a new number.
  a->posePhase_ = added_++;
}

void AnimationSystem::Remove(Animator* a) {
  auto it = std::find(animators_.begin(), animators_.end(), a);
  if (it == animators_.end()) return;
  if (iterating_) {
    *it = nullptr;
    // During a pass the entry is only emptied, because erasing would shift the later ones and make
    // the loop skip an animator. Animate sweeps the empty entries out at its end.
    dirty_ = true;
  } else {
    animators_.erase(it);
  }
}

void AnimationSystem::AddLate(Component* c, std::function<void()> evaluate) {
  for (auto& l : late_)
    if (l.owner == c) {
      // A component has at most one late entry; adding it again replaces the function and keeps
      // its place in the order.
      l.evaluate = std::move(evaluate);
      return;
    }
  late_.push_back(Late{c, std::move(evaluate)});
}

void AnimationSystem::RemoveLate(Component* c) {
  for (auto it = late_.begin(); it != late_.end(); ++it)
    if (it->owner == c) {
      if (iterating_) {
        it->owner = nullptr;
        dirty_ = true;
      } else {
        late_.erase(it);
      }
      return;
    }
}

namespace {
// Added to every bounds tested against the view: what the camera's motion may differ from the
// same motion as in the frame before.
constexpr float kViewMargin = 0.2f;
// The viewport a headless game is taken to have: the window's size when it opens.
constexpr int kHeadlessWidth = 540, kHeadlessHeight = 960;
// Camera motion over one frame beyond which it is taken for a cut.
constexpr float kCutDistance = 5.f;
constexpr float kCutTurn = 45.f;  // degrees
// A light this close to the horizon throws shadows too long to follow: everything counts as seen.
constexpr float kLowestLight = 0.2f;
}  // namespace

bool AnimationSystem::View::Sees(const Vector3& centre, float radius, float groundY, float* pixels) const {
  radius += kViewMargin;
  if (pixels) {
    // Estimates the height on screen of the sphere, margin included. With a padded radius of 1, a
    // depth of 10 and 480 pixels at unit depth, that is 96 pixels. When the camera is inside the
    // sphere or in front of it, the size counts as unlimited, so the pose rate is not lowered.
    const float depth = glm::dot(centre - eye, forward);
    *pixels = depth > radius ? 2.f * radius * pixelsAtUnitDepth / depth : std::numeric_limits<float>::max();
  }
  if (!now.Outside(centre, radius) || !next.Outside(centre, radius)) return true;
  if (!shadows) return false;
  // The shadow of a sphere on a level below it: an ellipse about where the light through the
  // centre meets the level, at most radius / |light.y| across its long half.
  const float down = -light.y;
  if (down < kLowestLight) return true;
  // The light is followed from the centre down to the ground level. With the centre 3 above the
  // ground and light.y at -0.5, that is 6 units along the light, and the circle tested there has
  // twice the radius. A centre below the level counts as lying on it.
  const float height = std::max(centre.y - groundY, 0.f);
  const Vector3 spot = centre + light * (height / down);
  const float reach = radius / down;
  return !now.Outside(spot, reach) || !next.Outside(spot, reach);
}

const AnimationSystem::View& AnimationSystem::view() {
  // Animate clears the mark at the start of a pass, so the first animator that asks pays for the
  // frustums and the rest share them. If none asks, none of this is computed.
  if (viewFresh_) return view_;
  viewFresh_ = true;
  View& v = view_;
  const Camera* cam = Camera::main();
  v.camera = cam != nullptr;
  if (!cam) {
    hadCamera_ = false;
    return v;
  }
  const bool window = Window::IsOpen() && Window::Width() > 0 && Window::Height() > 0;
  const int width = window ? Window::Width() : kHeadlessWidth, height = window ? Window::Height() : kHeadlessHeight;
  const Matrix4 projection = cam->ProjectionMatrix(float(width) / float(height));
  const Matrix4 camView = cam->ViewMatrix();
  // The camera moves after the animation pass: the view one frame on, at the motion of the last
  // frame, counts too. A cut (a jump farther or a turn wider than a frame's motion) is not carried
  // on, nor a motion the last pass did not see.
  const Vector3 eye = cam->transform()->position();
  const Quaternion look = cam->transform()->rotation();
  Matrix4 nextView = camView;
  if (hadCamera_ && viewPass_ + 1 == passes_ && glm::length(eye - lastEye_) <= kCutDistance &&
      Angle(look, lastLook_) <= kCutTurn)
    nextView = camView * glm::inverse(lastCameraView_) * camView;
  v.now = Frustum(projection * camView);
  v.next = Frustum(projection * nextView);
  lastCameraView_ = camView;
  lastEye_ = eye;
  lastLook_ = look;
  hadCamera_ = true;
  viewPass_ = passes_;
  v.eye = eye;
  v.forward = look * Vec3::forward;
  // In a perspective projection this is the number of pixels that one unit of height covers at
  // depth 1. A vertical scale of 1, a 90 degree field of view, on a viewport 960 high gives 480.
  v.pixelsAtUnitDepth = projection[1][1] * 0.5f * float(height);
  const Light* light = Renderer::ActiveLight();
  v.shadows = light && light->shadows != LightShadows::None;
  if (v.shadows) v.light = glm::normalize(light->direction());
  return v;
}

void AnimationSystem::Animate(float dt) {
  ++passes_;
  viewFresh_ = false;
  iterating_ = true;
  int posed = 0, seen = 0;
  AnimationSystem* const running = Engine::TryGetSystem<AnimationSystem>();
  // The count is fixed before the loop, so an animator added by a callback during the pass is
  // first stepped in the next one. Access by index also stays valid if such an addition moves the
  // vector's storage.
  size_t n = animators_.size();
  for (size_t i = 0; i < n; ++i) {
    Animator* a = animators_[i];
    if (!a || !a->isActiveAndEnabled()) continue;
    a->Step(dt, running);
    posed += a->posed_ ? 1 : 0;
    seen += a->seen_ ? 1 : 0;
  }
  posedCount_ = posed;
  seenCount_ = seen;
  // Late entries run after the whole animator loop, so their functions work on the bones as this
  // pass left them. Inactive owners are passed over but keep their entries.
  n = late_.size();
  for (size_t i = 0; i < n; ++i) {
    Component* c = late_[i].owner;
    if (!c || !c->isActiveAndEnabled()) continue;
    Engine::Get().Guard(c, "Rig evaluation", late_[i].evaluate);
  }
  // From here on removals erase directly again, so the flag has to drop only after both loops. The
  // sweep below then clears what was emptied during them.
  iterating_ = false;
  if (dirty_) {
    std::erase(animators_, nullptr);
    std::erase_if(late_, [](const Late& l) { return l.owner == nullptr; });
    dirty_ = false;
  }
}

}  // namespace engine
