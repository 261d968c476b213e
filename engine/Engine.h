// The frame loop. One Engine exists at a time; the app or a test fixture owns it.
//
// A frame:
//  0. the clock advances; the systems' frame start (simulated input reports here);
//  1. input is latched, and work that other threads handed to the main thread runs;
//  2. Start runs for components that have not started;
//  3. fixed steps (scaled time, at most Time::maximumDeltaTime worth): every FixedUpdate, the
//     systems' fixed step (physics, contacts and triggers), then routines waiting for it;
//  4. every Update, pending invocations, routines, the systems' animation pass, every LateUpdate;
//  5. the systems' render pass, routines waiting for the end of the frame, deferred destruction;
//  6. scene loads and unloads advance.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/Object.h"
#include "engine/Routine.h"

namespace engine {

// A subsystem driven by the frame loop (physics, animation, tweens, audio, rendering).
class System {
 public:
  virtual ~System() = default;
  // At the start of a frame, once its clock has advanced (Time::deltaTime and
  // Time::fixedStepsThisFrame are this frame's) and before input is latched: a simulated input
  // device reports here what it does in this frame.
  virtual void FrameStart(float /*dt*/) {}
  // Right after input is latched, before anything of the game runs: what the input reaches is
  // decided on the screen as the player saw it when pressing.
  virtual void InputLatched() {}
  virtual void FixedStep(float /*dt*/) {}    // after every FixedUpdate of a fixed step
  virtual void Animate(float /*dt*/) {}      // after routines resume, before LateUpdate
  virtual void Render() {}                   // after LateUpdate
  virtual void SceneUnloading(Scene*) {}     // before a scene's objects are destroyed
  // Lower runs first within a phase.
  virtual int Order() const { return 0; }
};

struct EngineConfig {
  float fixedDeltaTime = 0.02f;
  float maximumDeltaTime = 1.f / 3.f;
};

class Engine {
 public:
  explicit Engine(EngineConfig cfg = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  static Engine& Get();            // aborts with a message when none exists
  static Engine* TryGet();

  // Runs one frame of `realDt` seconds of real time.
  void Tick(double realDt);
  // Requests the end of the loop; the app (or test) checks quitRequested().
  void Quit() { quitRequested_ = true; }
  bool quitRequested() const { return quitRequested_; }
  // Delivers OnApplicationQuit to every component, then destroys every scene.
  void Shutdown();
  void NotifyFocus(bool focused);
  void NotifyPause(bool paused);

  // The engine's system of type S: made on first use, run by the frame loop, and destroyed with
  // the engine, so every engine starts with fresh systems. This is how every system of the
  // engine layer is reached (through its own Get()).
  template <class S>
  S& GetSystem() {
    const size_t slot = SystemSlot<S>();
    if (slot >= owned_.size()) owned_.resize(slot + 1);
    if (!owned_[slot]) {
      owned_[slot] = std::make_unique<S>();
      creation_.push_back(slot);
      AddSystem(owned_[slot].get());
    }
    return static_cast<S&>(*owned_[slot]);
  }
  // The running engine's S if it has made one; never makes one.
  template <class S>
  static S* TryGetSystem() {
    Engine* e = TryGet();
    if (!e) return nullptr;
    const size_t slot = SystemSlot<S>();
    return slot < e->owned_.size() ? static_cast<S*>(e->owned_[slot].get()) : nullptr;
  }
  // Systems the engine does not own (a test's own, for example) join and leave the loop here.
  void AddSystem(System* s);
  void RemoveSystem(System* s);
  template <class T>
  T* FindSystem() const {
    for (System* s : systems_)
      if (auto* t = dynamic_cast<T*>(s)) return t;  // a blanked entry casts to null
    return nullptr;
  }

  // Objects created while a builder runs are awoken together when it ends.
  void BeginBuild();
  void EndBuild();
  bool building() const { return buildDepth_ > 0; }

  // --- used by the object model -------------------------------------------------------------
  Scene* CreateScene(const std::string& name, int buildIndex);
  Scene* ActiveScene();
  Scene* PersistentScene();
  std::vector<Scene*> LoadedScenes(bool includePersistent) const;
  Scene* buildingScene() const { return buildingScene_; }
  void ComponentAttached(Component* c);
  void ObjectActivated(GameObject* go);    // after activeInHierarchy turned true
  void ObjectDeactivating(GameObject* go); // before activeInHierarchy turns false
  void RequestDestroy(Object* o, float delay);
  Coroutine StartRoutine(Component* owner, Routine r);
  void StopRoutine(const Coroutine& c);
  void StopRoutinesOf(Component* owner);
  void ScheduleInvoke(Component* c, const std::string& name, float delay, float rate, bool repeating);
  void CancelInvokes(Component* c, const std::string* name);
  bool HasInvoke(const Component* c, const std::string& name) const;
  void RequestSceneLoad(const std::string& name, LoadSceneMode mode, std::shared_ptr<AsyncOperation> op);
  void RequestSceneUnload(Scene* s, std::shared_ptr<AsyncOperation> op);
  void SetActiveSceneInternal(Scene* s) { activeScene_ = s; }
  // Calls fn, catching anything it throws and logging it with the object and the handler.
  template <class F>
  void Guard(Component* c, const char* handler, F&& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      LogHandlerException(c, handler, e.what());
    } catch (...) {
      LogHandlerException(c, handler, "unknown exception");
    }
  }
  void LogHandlerException(const Component* c, const char* handler, const char* what);
  static void MoveSubtreeToScene(GameObject* go, Scene* from, Scene* to);
  long long fixedStepCount() const { return fixedSteps_; }
  int liveRoutineCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  // Runs f on every system in Order(). A system made or removed while this runs (a game over
  // raised by a contact makes the feedback system) does not disturb the walk: a new one is
  // appended and reached by index, a removed one is blanked; the list is put in order after.
  template <class F>
  void ForEachSystem(F f) {
    ++systemWalks_;
    for (size_t i = 0; i < systems_.size(); ++i)
      if (System* s = systems_[i]) f(s);
    if (--systemWalks_ == 0 && systemsDirty_) SettleSystems();
  }
  void SettleSystems();
  std::vector<System*> systems_;               // in Order(), the loop's view
  int systemWalks_ = 0;
  bool systemsDirty_ = false;
  std::vector<std::unique_ptr<System>> owned_;  // by slot, see GetSystem
  std::vector<size_t> creation_;                // slots in the order their systems were made
  static size_t NextSystemSlot();
  template <class S>
  static size_t SystemSlot() {
    static const size_t slot = NextSystemSlot();
    return slot;
  }
  std::vector<std::unique_ptr<Scene>> scenes_;
  Scene* activeScene_ = nullptr;
  Scene* persistentScene_ = nullptr;
  Scene* buildingScene_ = nullptr;
  int buildDepth_ = 0;
  bool quitRequested_ = false;
  long long fixedSteps_ = 0;
  friend class GameObject;
  friend class Component;
  friend class Transform;
  void DestroyNow(Object* o);
  void DestroyObjectNow(GameObject* go);
  void DestroyComponentNow(Component* c);
  void ForgetDying();
  void UnloadSceneNow(Scene* s);
  void ResumeRoutines(int point);
  void ResumeDue();
  void FlushAwakeQueue();
  void Wake(Component* c);
  // Puts a component that may start (awake, enabled, active) in the start queue.
  void QueueStart(Component* c);
  // The steps of a frame, in order.
  double AdvanceClock(double realDt);
  void RunStarts();
  struct StepPlan {
    int steps;
    double left;  // the accumulator after them
  };
  static StepPlan PlanFixedSteps(double accumulator, double dt, double fixed, double maximumDelta);
  void RunFixedSteps(double dt);
  template <void (Component::*Handler)()>
  void RunPass(int pass, const char* name, uint8_t emptyFlag);
  void RunInvokes();
  void RunDestroys();
  void ApplySceneChanges();
  struct LoadRequest;
  void LoadSceneNow(LoadRequest& r);
};

}  // namespace engine
