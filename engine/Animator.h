// Keyframed animation: clips over bone paths, controllers (states, parameters, transitions),
// state behaviours and the Animator component that plays a controller on a hierarchy.
//
// A controller is shared data: many animators may play the same one. Every animator gets its own
// parameter values, its own state and its own instances of the state behaviours.
//
// Each frame, after routines resume, the animation pass advances every animator:
//   1. the current state's time advances by dt x animator speed x state speed;
//   2. animation events whose time was crossed fire (once per loop of a looping clip);
//   3. a running cross-fade advances (and ends with OnStateExit of the state it left), or else the
//      transitions are checked: Any State first, then the current state's, in the order they were
//      added; the first whose conditions hold is taken and consumes the triggers it used;
//   4. OnStateUpdate of the active state(s);
//   5. the pose is sampled and written to the bones (on the animator's turn, and while the camera
//      may see it when it asks so: see poseInterval and poseOnlyWhenSeen).
// An instant transition calls OnStateExit of the old state, then OnStateEnter of the new one.
// A cross-fade calls OnStateEnter of the new state when it begins and OnStateExit of the old
// state when it ends; until then the old state is still the current one (IsInTransition()).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/Engine.h"
#include "engine/Math.h"
#include "engine/Object.h"

namespace engine {

class Animator;
class AnimationSystem;

struct Vector3Key {
  float time = 0.f;
  Vector3 value{0.f};
};
struct QuaternionKey {
  float time = 0.f;
  Quaternion value = Identity();
};

// The curves of one bone. `path` is relative to the animator's object ("" is the object itself),
// for example "Male3/LowManHips/LowManSpine". Keys are kept sorted by time; an empty channel
// leaves that part of the bone alone.
struct BoneCurve {
  std::string path;
  std::vector<Vector3Key> position;
  std::vector<QuaternionKey> rotation;
  std::vector<Vector3Key> scale;

  BoneCurve& Position(float t, Vector3 v);
  BoneCurve& Rotation(float t, Quaternion q);
  BoneCurve& RotationEuler(float t, Vector3 degrees) { return Rotation(t, Euler(degrees)); }
  BoneCurve& Scale(float t, Vector3 v);
};

// An event at `time` seconds into the clip: calls the operation `functionName` (see
// Operations.h) on every component of the animator's object that registered it.
struct AnimationEvent {
  float time = 0.f;
  std::string functionName;
};

struct AnimationClip {
  std::string name;
  float length = 1.f;  // seconds; at least a millisecond is used
  bool loop = false;
  std::vector<BoneCurve> curves;
  std::vector<AnimationEvent> events;

  AnimationClip() = default;
  AnimationClip(std::string n, float len, bool looping) : name(std::move(n)), length(len), loop(looping) {}
  // The curve of `path`, added when missing.
  BoneCurve& Curve(const std::string& path);
  AnimationClip& AddEvent(float time, std::string functionName);
};

enum class AnimatorControllerParameterType { Float, Int, Bool, Trigger };

struct AnimatorControllerParameter {
  std::string name;
  AnimatorControllerParameterType type = AnimatorControllerParameterType::Float;
  float defaultFloat = 0.f;
  int defaultInt = 0;
  bool defaultBool = false;
};

enum class AnimatorConditionMode { If, IfNot, Greater, Less, Equals, NotEqual };

// If / IfNot test a bool or trigger; Greater, Less, Equals and NotEqual compare a float or int
// parameter with the threshold.
struct AnimatorCondition {
  AnimatorConditionMode mode = AnimatorConditionMode::If;
  std::string parameter;
  float threshold = 0.f;
};

struct AnimatorStateTransition {
  std::string destination;
  std::vector<AnimatorCondition> conditions;
  // With an exit time the transition waits until the state's normalised time reaches exitTime
  // (an exit time below 1 on a looping state is met again in every loop).
  bool hasExitTime = false;
  float exitTime = 1.f;
  float duration = 0.f;  // cross-fade in seconds; 0 switches at once
  // Any State transitions only: may it restart the state that is already playing?
  bool canTransitionToSelf = false;

  AnimatorStateTransition& When(AnimatorConditionMode mode, std::string parameter, float threshold = 0.f);
  AnimatorStateTransition& OnTrigger(std::string trigger) { return When(AnimatorConditionMode::If, std::move(trigger)); }
  AnimatorStateTransition& IfBool(std::string name, bool value) {
    return When(value ? AnimatorConditionMode::If : AnimatorConditionMode::IfNot, std::move(name));
  }
  AnimatorStateTransition& ExitTime(float normalised) {
    hasExitTime = true;
    exitTime = normalised;
    return *this;
  }
  AnimatorStateTransition& CrossFade(float seconds) {
    duration = seconds;
    return *this;
  }
};

// What a state behaviour is told about the state it sits on.
struct AnimatorStateInfo {
  const std::string* stateName = nullptr;
  float normalizedTime = 0.f;  // 1.0 per completed loop: grows past 1 while the state plays on
  float length = 1.f;          // clip length in seconds
  float speed = 1.f;
  bool loop = false;
  const std::string& name() const;
  bool IsName(std::string_view n) const { return name() == n; }
};

// Behaviour attached to a state of a controller. Each animator that plays the controller gets its
// own instance, made by the factory the state holds.
class StateMachineBehaviour {
 public:
  virtual ~StateMachineBehaviour() = default;
  virtual void OnStateEnter(Animator& /*animator*/, const AnimatorStateInfo& /*info*/, int /*layer*/) {}
  virtual void OnStateUpdate(Animator& /*animator*/, const AnimatorStateInfo& /*info*/, int /*layer*/) {}
  virtual void OnStateExit(Animator& /*animator*/, const AnimatorStateInfo& /*info*/, int /*layer*/) {}
  // When the animator that owns the instance goes away.
  virtual void OnDestroy() {}
};

using StateMachineBehaviourFactory = std::function<std::unique_ptr<StateMachineBehaviour>()>;

struct AnimatorState {
  std::string name;
  std::shared_ptr<const AnimationClip> motion;  // may be empty: the state then only keeps time
  float speed = 1.f;
  std::vector<AnimatorStateTransition> transitions;
  std::vector<StateMachineBehaviourFactory> behaviours;

  AnimatorStateTransition& AddTransition(std::string destination);
  // Adds a behaviour of type T; `configure` sets up each new instance.
  template <class T>
  AnimatorState& AddBehaviour(std::function<void(T&)> configure = {}) {
    behaviours.push_back([configure]() -> std::unique_ptr<StateMachineBehaviour> {
      auto b = std::make_unique<T>();
      if (configure) configure(*b);
      return b;
    });
    return *this;
  }
};

class AnimatorController {
 public:
  std::string name;
  std::vector<AnimatorControllerParameter> parameters;
  std::vector<AnimatorState> states;
  std::vector<AnimatorStateTransition> anyStateTransitions;
  std::string defaultState;  // empty: the first state

  AnimatorState& AddState(std::string stateName, std::shared_ptr<const AnimationClip> clip = nullptr, float speed = 1.f);
  AnimatorController& AddTrigger(std::string n);
  AnimatorController& AddBool(std::string n, bool def = false);
  AnimatorController& AddFloat(std::string n, float def = 0.f);
  AnimatorController& AddInt(std::string n, int def = 0);
  AnimatorStateTransition& AddAnyStateTransition(std::string destination);
  // Index of the state or parameter, -1 when missing. States are looked up by a linear search
  // (a controller has a handful), parameters likewise.
  int FindState(std::string_view stateName) const;
  int FindParameter(std::string_view paramName) const;
  int DefaultStateIndex() const;
};

// Plays an AnimatorController on the hierarchy below its object. Switch it off (SetEnabled(false))
// to freeze the pose and the state, as a ragdoll does; parameters and triggers keep their values.
class Animator : public Component {
 public:
  Animator() = default;
  ~Animator() override;

  // Sets the controller: parameters take their defaults, behaviours are made, bones are bound and
  // the default state starts on the next animation pass.
  void SetController(std::shared_ptr<const AnimatorController> controller);
  const std::shared_ptr<const AnimatorController>& controller() const { return controller_; }

  // Playback speed of the whole animator (multiplies the states' own speeds).
  float speed = 1.f;
  // Frames from one writing of the pose to the next (1: every frame), for decoration seen from
  // afar. The state machine still runs every frame (time, events, transitions, behaviours); only
  // sampling and writing the pose, and the rigs of the object, wait for the animator's turn.
  // Animators with the same interval take turns, so a crowd spreads its poses over the frames.
  // The first pass always writes the pose.
  int poseInterval = 1;
  // Posing what the game camera can see, for decoration: with poseOnlyWhenSeen the pose (and the
  // rigs of the object) is written only while `bounds` or the shadow they throw may show in the
  // main camera's view (see AnimationSystem); the state machine runs on as ever. A character
  // coming into view is posed in that same pass, whatever its turn.
  bool poseOnlyWhenSeen = false;
  // A sphere around everything the animator moves, in its object's axes and scale.
  struct Bounds {
    Vector3 centre{0.f, 1.f, 0.f};
    float radius = 1.f;
  } bounds;
  // With poseOnlyWhenSeen: while the bounds look smaller than this many pixels across, the pose
  // interval doubles (0: never).
  float fewerPosesBelowPixels = 0.f;
  // Whether the latest animation pass wrote this animator's pose.
  bool posedThisFrame() const { return posed_; }
  // Whether the latest animation pass found it in view (always true without poseOnlyWhenSeen).
  bool seenThisFrame() const { return seen_; }

  void SetTrigger(std::string_view name);
  void ResetTrigger(std::string_view name);
  void SetBool(std::string_view name, bool value);
  bool GetBool(std::string_view name) const;
  void SetFloat(std::string_view name, float value);
  float GetFloat(std::string_view name) const;
  void SetInteger(std::string_view name, int value);
  int GetInteger(std::string_view name) const;
  bool HasParameter(std::string_view name) const;

  // Jumps to a state at once (no cross-fade) at the given normalised time. An unknown name is
  // logged and changes nothing.
  void Play(std::string_view stateName, float normalizedTime = 0.f);

  const std::string& GetCurrentStateName() const;
  bool IsInState(std::string_view stateName) const { return GetCurrentStateName() == stateName; }
  bool IsInTransition() const { return next_.index >= 0; }
  const std::string& GetNextStateName() const;  // empty unless in a cross-fade
  float GetNormalizedTime() const;              // of the current state
  AnimatorStateInfo GetCurrentAnimatorStateInfo() const;

  // Resolves the bone paths again (after bones were added, renamed or moved).
  void Rebind();
  // The behaviour instances of this animator, of type T, on every state.
  template <class T>
  std::vector<T*> GetBehaviours() const {
    std::vector<T*> out;
    for (auto& per : behaviours_)
      for (auto& b : per)
        if (auto* t = dynamic_cast<T*>(b.get())) out.push_back(t);
    return out;
  }

  // Advances this animator by dt seconds of game time; the animation pass calls it.
  void Evaluate(float dt);

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  friend class AnimationSystem;  // hands out the pose turns
  struct ParamValue {
    float f = 0.f;
    int i = 0;
    bool b = false;
  };
  struct Playing {
    int index = -1;
    double time = 0.0;      // seconds of clip time played in this visit (unwrapped)
    double prevTime = 0.0;  // before this frame's advance; events fire in (prevTime, time]
    bool fresh = false;     // just entered: an event at the entry time fires too
  };
  struct Binding {
    Handle<Transform> bone;
  };
  struct Slot {  // scratch pose of one binding
    Vector3 pos{0.f}, scale{1.f};
    Quaternion rot = Identity();
    unsigned char mask = 0;  // 1 position, 2 rotation, 4 scale
  };

  int ParamIndex(std::string_view name) const;
  void EnterState(int index, double time);
  void ExitState(const Playing& p);
  void DoPlay(int state, double time);
  void CallBehaviours(int which, const Playing& p);
  AnimatorStateInfo InfoOf(const Playing& p) const;
  double LengthOf(int state) const;
  void FireEvents(Playing& p);
  // The same, without a call for the many clips that have no events.
  void FireEventsOf(Playing& p) {
    const auto& clip = controller_->states[size_t(p.index)].motion;
    if (clip && !clip->events.empty()) FireEvents(p);
    else p.fresh = false;
  }
  bool HasBehaviours(const Playing& p) const {
    return size_t(p.index) < behaviours_.size() && !behaviours_[size_t(p.index)].empty();
  }
  bool ConditionsHold(int flat, const AnimatorStateTransition& t, const Playing& from) const;
  void ConsumeTriggers(int flat, const AnimatorStateTransition& t);
  bool TryTransitions();
  bool LookForTransition();
  void StartTransition(int flat, const AnimatorStateTransition& t, int dest);
  // Evaluate with the running engine's animation pass (null without one), looked up once a pass.
  void Step(float dt, AnimationSystem* system);
  void WritePose();
  // Samples the clip of `state` into the slots with the cursors of the current (0) or the next
  // (1) state.
  void Sample(int which, int state, double time, float weight);
  // Samples the clip of the current state, alone at full weight, straight onto the bones.
  void SampleOntoBones(int state, double time);
  float ClipTime(const AnimationClip& clip, int state, double time) const;
  void Bind();

  std::shared_ptr<const AnimatorController> controller_;
  std::vector<ParamValue> params_;
  std::vector<std::vector<std::unique_ptr<StateMachineBehaviour>>> behaviours_;  // per state
  std::vector<int> transDest_;                 // flattened transitions: destination state
  // A condition of a flattened transition with its parameter resolved (-1: unknown).
  struct Condition {
    int param = -1;
    AnimatorConditionMode mode = AnimatorConditionMode::If;
    bool isInt = false;
    bool trigger = false;
    float threshold = 0.f;
    int intThreshold = 0;
  };
  std::vector<Condition> conds_;     // the conditions of every flattened transition, in order
  std::vector<uint32_t> transConds_;  // flattened transitions: first condition (one more at the end)
  std::vector<int> stateTransBase_;            // first flattened index of each state's transitions
  std::vector<char> stateTimed_;               // per state: a transition it may take has an exit time
  uint32_t paramsVersion_ = 0;                 // grows with every parameter set
  int checkedState_ = -1;                      // state whose transitions were last found wanting...
  uint32_t checkedVersion_ = 0;                // ...at this parameter version
  std::vector<Binding> bindings_;
  std::vector<std::vector<int>> curveBinding_;  // per state, per curve of its clip: binding index
  std::vector<Slot> slots_;
  // Where the latest sample of one curve fell, per channel: the first key of its segment (a hint,
  // checked against the keys at every sample), and the slerp of the rotation segment with the two
  // keys it was made from.
  struct Cursor {
    uint32_t pos = 0, rot = 0, scale = 0;
    bool spanValid = false, held = false;
    Quaternion spanFrom = Identity(), spanTo = Identity(), heldValue = Identity();
    Quaternion heldOnBone = Identity();  // heldValue as a transform stores it
    SlerpSpan span;
    Quaternion SampleRot(const std::vector<QuaternionKey>& keys, float t);
    void PoseRot(const std::vector<QuaternionKey>& keys, float t, Transform* bone);
    void Remake(const Quaternion& a, const Quaternion& b);  // the span of a and b
  };
  // Per curve of the clip being sampled, for the current and the next state.
  std::vector<Cursor> cursors_[2];
  mutable std::vector<std::string> warnedParams_;
  std::vector<std::string> warnedEvents_;
  Playing current_;
  Playing next_;
  float transitionElapsed_ = 0.f;
  float transitionDuration_ = 0.f;
  int pendingPlay_ = -1;
  double pendingPlayTime_ = 0.0;
  int inCallback_ = 0;
  bool needsBind_ = true;
  bool entered_ = false;  // the default state was entered
  bool registered_ = false;
  bool posed_ = true;
  bool posedOnce_ = false;
  bool seen_ = true;
  struct Sphere {  // the bounds in the world, and the object's pose and bounds they come from
    Matrix4 world{1.f};
    Bounds bounds;
    Vector3 centre{0.f};
    float radius = 0.f;
    bool valid = false;
  } sightSphere_;
  uint32_t posePhase_ = 0;  // its turn among the animators of the same pose interval
  bool destroyed_ = false;
};

// The animation pass: every active animator, then every rig builder (see Rig.h), in the order they
// were enabled. Created on first use and added to the running engine.
class AnimationSystem final : public System {
 public:
  static AnimationSystem& Get();  // the running engine's
  void Animate(float dt) override;
  int Order() const override { return 0; }

  void Add(Animator* a);
  void Remove(Animator* a);
  // Rig builders register through these (Rig.h).
  void AddLate(Component* c, std::function<void()> evaluate);
  void RemoveLate(Component* c);
  size_t animatorCount() const { return animators_.size(); }
  // Animation passes so far (the clock of the animators' pose turns).
  uint32_t passCount() const { return passes_; }
  // Animators of the latest pass that wrote their pose, and those that were seen.
  int posedCount() const { return posedCount_; }
  int seenCount() const { return seenCount_; }

  // What the main camera may show, as animators that pose only when seen ask for it: the view of
  // the camera's latest pose and the view one frame further on at the same motion (the camera
  // moves after the animation pass), the viewport of the window, or the portrait 540x960 the
  // window opens at when there is none (so a headless game poses what a windowed one would show),
  // and the shadow the active light throws onto the level a character stands on (its object's
  // origin).
  struct View {
    bool camera = false;  // without a camera everything counts as seen
    Frustum now, next;
    Vector3 eye{0.f}, forward{0.f, 0.f, 1.f};
    float pixelsAtUnitDepth = 1.f;  // pixels across for 1 m at 1 m in front of the camera
    bool shadows = false;
    Vector3 light{0.f, -1.f, 0.f};
    // Whether a sphere, or its shadow on the level `groundY`, may show; `pixels` (unless null) is
    // how many pixels across the sphere looks (a large number when the eye is inside it).
    bool Sees(const Vector3& centre, float radius, float groundY, float* pixels) const;
  };
  const View& view();

 private:
  struct Late {
    Component* owner;
    std::function<void()> evaluate;
  };
  View view_;
  bool viewFresh_ = false;
  bool hadCamera_ = false;
  uint32_t viewPass_ = 0;
  Matrix4 lastCameraView_{1.f};
  Vector3 lastEye_{0.f};
  Quaternion lastLook_{1.f, 0.f, 0.f, 0.f};
  int posedCount_ = 0;
  int seenCount_ = 0;
  std::vector<Animator*> animators_;
  std::vector<Late> late_;
  uint32_t passes_ = 0;
  uint32_t added_ = 0;  // animators ever added: hands out the pose turns
  bool iterating_ = false;
  bool dirty_ = false;
};

}  // namespace engine
