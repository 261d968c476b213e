// The frame loop: lifecycle calls, fixed steps, routines, invocations, destruction, scene loads.
#include "engine/Engine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "engine/Input.h"
#include "engine/Log.h"
#include "engine/Operations.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "engine/TimeState.h"

namespace engine {

namespace {
Engine* g_engine = nullptr;

// Where in the frame the scheduler resumes waiting routines.
enum ResumePoint { kAfterUpdate, kAfterFixedStep, kEndOfFrame };

struct InvokeEntry {
  Component* target;
  std::weak_ptr<char> life;
  std::string name;
  double at;
  float rate;
  bool repeating;
  bool dead;
};

struct DestroyEntry {
  Object* object;
  std::weak_ptr<char> life;
  double at;
};

struct LoadRequest {
  std::string name;
  LoadSceneMode mode;
  std::shared_ptr<AsyncOperation> op;
  int stage = 0;
};

struct UnloadRequest {
  std::string name;
  std::shared_ptr<AsyncOperation> op;
};

struct SceneRegistry {
  std::map<std::string, SceneManager::Builder> builders;
  std::vector<std::string> buildList;
  Callback<Scene*, LoadSceneMode> loaded;
  Callback<Scene*> unloaded;
};
SceneRegistry& Registry() {
  static SceneRegistry r;
  return r;
}
}  // namespace

struct Engine::Impl {
  // Every component that may update, in creation order, once per pass (FixedUpdate, Update,
  // LateUpdate): a component whose type leaves a pass's handler empty leaves that list after
  // its first call, so the pass no longer touches it.
  enum Pass { kFixed, kUpdate, kLate, kPasses };
  std::vector<Component*> passes[kPasses];
  std::vector<Component*> startQueue;  // attached but not started
  std::vector<Component*> awakeQueue;  // attached while building
  std::vector<std::shared_ptr<RoutineState>> routines;
  std::vector<InvokeEntry> invokes;
  std::vector<DestroyEntry> destroys;
  std::vector<LoadRequest> loads;
  std::vector<UnloadRequest> unloads;
  std::vector<Component*> dying;  // sorted; components being destroyed in the current batch
  double fixedAccumulator = 0.0;
  bool listsDirty = false;
};

// --- construction ------------------------------------------------------------------------------

Engine::Engine(EngineConfig cfg) : impl_(std::make_unique<Impl>()) {
  if (g_engine) {
    std::fprintf(stderr, "boundle: a second Engine was created while one exists\n");
    std::abort();
  }
  g_engine = this;
  detail::Clock() = detail::TimeState{};
  detail::Clock().fixedDeltaTime = cfg.fixedDeltaTime;
  detail::Clock().maximumDeltaTime = cfg.maximumDeltaTime;
  Input::Reset();
  for (auto& list : impl_->passes) list.reserve(1024);
  impl_->startQueue.reserve(256);
  impl_->routines.reserve(1024);
  impl_->invokes.reserve(64);
  impl_->destroys.reserve(64);
}

Engine::~Engine() {
  // Scenes go first (components may still reach the systems while they are destroyed).
  while (!scenes_.empty()) UnloadSceneNow(scenes_.back().get());
  for (auto& r : impl_->routines)
    if (r->h) {
      r->h.destroy();
      r->h = {};
      r->finished = true;
    }
  impl_->routines.clear();
  g_engine = nullptr;
}

Engine& Engine::Get() {
  if (!g_engine) {
    std::fprintf(stderr, "boundle: the engine is used before it was created\n");
    std::abort();
  }
  return *g_engine;
}
Engine* Engine::TryGet() { return g_engine; }

void Engine::AddSystem(System* s) {
  if (std::find(systems_.begin(), systems_.end(), s) != systems_.end()) return;
  systems_.push_back(s);
  std::stable_sort(systems_.begin(), systems_.end(), [](System* a, System* b) { return a->Order() < b->Order(); });
}
void Engine::RemoveSystem(System* s) { std::erase(systems_, s); }

void Engine::LogHandlerException(const Component* c, const char* handler, const char* what) {
  std::string obj = c && c->gameObject() ? c->gameObject()->name() : std::string("<none>");
  std::string type = c ? c->TypeName() : std::string("?");
  Log::Error("Exception in {} ({}).{}: {}", obj, type, handler, what);
}

// --- scenes ------------------------------------------------------------------------------------

Scene* Engine::CreateScene(const std::string& name, int buildIndex) {
  auto s = std::make_unique<Scene>();
  s->name_ = name;
  s->buildIndex_ = buildIndex;
  s->loaded_ = true;
  Scene* raw = s.get();
  scenes_.push_back(std::move(s));
  return raw;
}

Scene* Engine::ActiveScene() {
  if (!activeScene_) {
    for (auto& s : scenes_)
      if (!s->persistent_) return activeScene_ = s.get();
    activeScene_ = CreateScene("Untitled", -1);
  }
  return activeScene_;
}

Scene* Engine::PersistentScene() {
  if (!persistentScene_) {
    persistentScene_ = CreateScene("DontDestroyOnLoad", -1);
    persistentScene_->persistent_ = true;
  }
  return persistentScene_;
}

std::vector<Scene*> Engine::LoadedScenes(bool includePersistent) const {
  std::vector<Scene*> out;
  for (auto& s : scenes_)
    if (includePersistent || !s->persistent_) out.push_back(s.get());
  return out;
}

std::vector<GameObject*> Scene::GetRootGameObjects() const {
  std::vector<GameObject*> out;
  for (auto& o : objects_)
    if (!o->transform()->parent()) out.push_back(o.get());
  return out;
}

// --- lifecycle ---------------------------------------------------------------------------------

void Engine::BeginBuild() { ++buildDepth_; }

void Engine::EndBuild() {
  if (buildDepth_ > 0 && --buildDepth_ == 0) FlushAwakeQueue();
}

void Engine::FlushAwakeQueue() {
  // Awake may attach more components; they wake at once since the build is over.
  std::vector<Component*> queue;
  queue.swap(impl_->awakeQueue);
  for (Component* c : queue) {
    if (!c) continue;
    GameObject* go = c->gameObject();
    if (!go->activeInHierarchy() || c->awoken_) continue;
    c->awoken_ = true;
    Guard(c, "Awake", [&] { c->Awake(); });
    if (c->enabled_ && !c->onEnableCalled_ && go->activeInHierarchy()) {
      c->onEnableCalled_ = true;
      Guard(c, "OnEnable", [&] { c->OnEnable(); });
    }
  }
}

void Engine::ComponentAttached(Component* c) {
  for (auto& list : impl_->passes) list.push_back(c);
  impl_->startQueue.push_back(c);
  if (buildDepth_ > 0) {
    impl_->awakeQueue.push_back(c);
    return;
  }
  if (!c->gameObject()->activeInHierarchy()) return;  // wakes when its object activates
  c->awoken_ = true;
  Guard(c, "Awake", [&] { c->Awake(); });
  if (c->enabled_ && !c->onEnableCalled_ && c->gameObject()->activeInHierarchy()) {
    c->onEnableCalled_ = true;
    Guard(c, "OnEnable", [&] { c->OnEnable(); });
  }
}

void Engine::ObjectActivated(GameObject* go) {
  if (buildDepth_ > 0) {
    // Components of objects built right now wake when the build ends; others wake now.
    bool queued = false;
    for (auto& c : go->components_)
      if (std::find(impl_->awakeQueue.begin(), impl_->awakeQueue.end(), c.get()) != impl_->awakeQueue.end())
        queued = true;
    if (queued) return;
  }
  for (size_t i = 0; i < go->components_.size(); ++i) {
    Component* c = go->components_[i].get();
    if (dynamic_cast<Transform*>(c)) continue;
    if (!go->activeInHierarchy()) return;
    if (!c->awoken_) {
      c->awoken_ = true;
      Guard(c, "Awake", [&] { c->Awake(); });
    }
    if (c->enabled_ && !c->onEnableCalled_ && go->activeInHierarchy()) {
      c->onEnableCalled_ = true;
      Guard(c, "OnEnable", [&] { c->OnEnable(); });
    }
  }
}

void Engine::ObjectDeactivating(GameObject* go) {
  for (size_t i = 0; i < go->components_.size(); ++i) {
    Component* c = go->components_[i].get();
    if (c->onEnableCalled_) {
      c->onEnableCalled_ = false;
      Guard(c, "OnDisable", [&] { c->OnDisable(); });
    }
    StopRoutinesOf(c);
  }
}

// --- destruction -------------------------------------------------------------------------------

void Engine::RequestDestroy(Object* o, float delay) {
  if (auto* t = dynamic_cast<Transform*>(o)) {
    Log::Error("Destroying a Transform is not allowed; destroy its GameObject ({})", t->gameObject()->name());
    return;
  }
  for (auto& d : impl_->destroys)
    if (d.object == o && !d.life.expired()) {
      d.at = std::min(d.at, Time::timeAsDouble() + std::max(0.f, delay));
      return;
    }
  if (delay <= 0.f) o->destroyRequested_ = true;
  impl_->destroys.push_back({o, o->LifeToken(), Time::timeAsDouble() + std::max(0.f, delay)});
}

namespace {
void CollectSubtree(GameObject* go, std::vector<GameObject*>& objs, std::vector<Component*>& comps) {
  objs.push_back(go);
  for (auto& c : go->components()) comps.push_back(c.get());
  for (Transform* ch : go->transform()->children()) CollectSubtree(ch->gameObject(), objs, comps);
}
}  // namespace

void Engine::DestroyNow(Object* o) {
  if (auto* go = dynamic_cast<GameObject*>(o)) DestroyObjectNow(go);
  else if (auto* c = dynamic_cast<Component*>(o)) DestroyComponentNow(c);
}

// Destruction of a batch runs in three phases: handlers first (they may create objects), then
// the engine's lists forget the dying components, then memory is freed. Nothing is freed while
// a list still names it, so no new object can take a dying one's address in between.
void Engine::DestroyObjectNow(GameObject* go) {
  std::vector<GameObject*> objs;
  std::vector<Component*> comps;
  CollectSubtree(go, objs, comps);
  for (GameObject* o : objs) o->destroyRequested_ = true;
  for (Component* c : comps) c->destroyRequested_ = true;
  // OnDisable for what was enabled, then OnDestroy.
  for (Component* c : comps)
    if (c->onEnableCalled_) {
      c->onEnableCalled_ = false;
      Guard(c, "OnDisable", [&] { c->OnDisable(); });
    }
  for (Component* c : comps)
    if (c->awoken_ && !dynamic_cast<Transform*>(c)) Guard(c, "OnDestroy", [&] { c->OnDestroy(); });
  // Handlers above may have reparented children out of the subtree: recollect.
  objs.clear();
  comps.clear();
  CollectSubtree(go, objs, comps);
  impl_->dying = comps;
  ForgetDying();
  // Unhook from the hierarchy and free (children's storage lives in the scene list).
  Transform* t = go->transform();
  if (Transform* p = t->parent()) {
    auto& sib = p->children_;
    sib.erase(std::find(sib.begin(), sib.end(), t));
    t->parent_ = nullptr;
    t->dirty_ = false;
    t->Invalidate();
  }
  std::sort(objs.begin(), objs.end());
  Scene* s = go->scene();
  if (s) {
    std::erase_if(s->objects_, [&](const std::unique_ptr<GameObject>& p) {
      return std::binary_search(objs.begin(), objs.end(), p.get());
    });
  }
}

// The frame loop's lists, routines and invocations forget the components in impl_->dying.
void Engine::ForgetDying() {
  auto& dying = impl_->dying;
  std::sort(dying.begin(), dying.end());
  auto isDying = [&](Component* c) { return c && std::binary_search(dying.begin(), dying.end(), c); };
  for (auto& list : impl_->passes)
    for (auto& c : list)
      if (isDying(c)) c = nullptr;
  for (auto& c : impl_->startQueue)
    if (isDying(c)) c = nullptr;
  for (auto& c : impl_->awakeQueue)
    if (isDying(c)) c = nullptr;
  for (auto& r : impl_->routines)
    if (!r->finished && isDying(r->owner)) StopRoutine(Coroutine(r));
  for (auto& inv : impl_->invokes)
    if (isDying(inv.target)) inv.dead = true;
  dying.clear();
  impl_->listsDirty = true;
}

void Engine::DestroyComponentNow(Component* c) {
  c->destroyRequested_ = true;
  if (c->onEnableCalled_) {
    c->onEnableCalled_ = false;
    Guard(c, "OnDisable", [&] { c->OnDisable(); });
  }
  if (c->awoken_) Guard(c, "OnDestroy", [&] { c->OnDestroy(); });
  impl_->dying.assign(1, c);
  ForgetDying();
  GameObject* go = c->gameObject();
  std::erase_if(go->components_, [&](const std::unique_ptr<Component>& p) { return p.get() == c; });
}

void Engine::UnloadSceneNow(Scene* s) {
  for (System* sys : systems_) sys->SceneUnloading(s);
  Registry().unloaded.Invoke(s);
  // Roots one by one; handlers may destroy or create more, so re-read each time.
  for (int guard = 0; guard < 100000; ++guard) {
    auto roots = s->GetRootGameObjects();
    if (roots.empty()) break;
    DestroyObjectNow(roots.back());
  }
  s->loaded_ = false;
  if (activeScene_ == s) activeScene_ = nullptr;
  if (persistentScene_ == s) persistentScene_ = nullptr;
  if (buildingScene_ == s) buildingScene_ = nullptr;
  std::erase_if(scenes_, [&](const std::unique_ptr<Scene>& p) { return p.get() == s; });
  if (!activeScene_)
    for (auto& sc : scenes_)
      if (!sc->persistent_) {
        activeScene_ = sc.get();
        break;
      }
}

// --- routines ----------------------------------------------------------------------------------

RoutineState::~RoutineState() {
  if (h) h.destroy();
}

namespace {
void StepRoutine(Engine& e, RoutineState& s) {
  s.running = true;
  s.h.resume();
  s.running = false;
  auto& p = s.h.promise();
  if (p.error) {
    std::exception_ptr err = std::exchange(p.error, nullptr);
    try {
      std::rethrow_exception(err);
    } catch (const std::exception& ex) {
      e.LogHandlerException(s.owner, "routine", ex.what());
    } catch (...) {
      e.LogHandlerException(s.owner, "routine", "unknown exception");
    }
  }
  if (s.h.done() || s.stopRequested) {
    s.h.destroy();
    s.h = {};
    s.finished = true;
  }
}
}  // namespace

Coroutine Engine::StartRoutine(Component* owner, Routine r) {
  if (!r) return {};
  if (!owner || !owner->gameObject() || !owner->gameObject()->activeInHierarchy()) {
    Log::Warning("Routine could not start: {} is inactive",
                 owner && owner->gameObject() ? owner->gameObject()->name() : std::string("<none>"));
    return {};
  }
  auto s = std::make_shared<RoutineState>();
  s->h = r.Release();
  s->owner = owner;
  s->h.promise().owner = owner;
  impl_->routines.push_back(s);
  StepRoutine(*this, *s);
  return Coroutine(s);
}

void Engine::StopRoutine(const Coroutine& c) {
  auto& s = c.state();
  if (!s || s->finished) return;
  if (s->running) {
    s->stopRequested = true;
    return;
  }
  s->h.destroy();
  s->h = {};
  s->finished = true;
}

void Engine::StopRoutinesOf(Component* owner) {
  for (auto& r : impl_->routines)
    if (!r->finished && r->owner == owner) StopRoutine(Coroutine(r));
}

int Engine::liveRoutineCount() const {
  int n = 0;
  for (auto& r : impl_->routines) n += r->finished ? 0 : 1;
  return n;
}

void Engine::ResumeRoutines(int point) {
  auto& C = detail::Clock();
  size_t n = impl_->routines.size();
  for (size_t i = 0; i < n; ++i) {
    RoutineState* s = impl_->routines[i].get();
    if (s->finished || !s->h) continue;
    auto& p = s->h.promise();
    bool ready = false;
    bool later = C.frameCount > p.waitFrame;
    switch (p.wait) {
      case WaitKind::EndOfFrame: ready = point == kEndOfFrame; break;
      case WaitKind::FixedStep: ready = point == kAfterFixedStep && fixedSteps_ > p.waitFrame; break;
      default:
        if (point != kAfterUpdate || !later) break;
        switch (p.wait) {
          case WaitKind::None:
          case WaitKind::NextFrame: ready = true; break;
          case WaitKind::Seconds: ready = C.time >= p.until; break;
          case WaitKind::RealSeconds: ready = C.unscaledTime >= p.until; break;
          case WaitKind::Until:
            Guard(s->owner, "WaitUntil", [&] { ready = !p.condition || p.condition(); });
            break;
          case WaitKind::While:
            Guard(s->owner, "WaitWhile", [&] { ready = !p.condition || !p.condition(); });
            break;
          case WaitKind::Routine: ready = !p.other || p.other->finished; break;
          case WaitKind::Async: ready = !p.async || p.async->isDone(); break;
          case WaitKind::Custom: ready = !p.custom || !p.custom->keepWaiting(); break;
          default: break;
        }
    }
    if (!ready) continue;
    p.wait = WaitKind::None;
    p.condition = nullptr;
    p.other.reset();
    p.async.reset();
    p.custom = nullptr;
    StepRoutine(*this, *s);
  }
}

// Waits record what they wait for; the scheduler checks it in the matching pass.
namespace {
Routine::promise_type& Begin(Routine::promise_type& p, WaitKind k) {
  p.wait = k;
  p.waitFrame = detail::Clock().frameCount;
  return p;
}
}  // namespace
std::suspend_always Routine::promise_type::await_transform(NextFrame) {
  Begin(*this, WaitKind::NextFrame);
  return {};
}
std::suspend_always Routine::promise_type::await_transform(WaitForEndOfFrame) {
  Begin(*this, WaitKind::EndOfFrame);
  return {};
}
std::suspend_always Routine::promise_type::await_transform(WaitForFixedUpdate) {
  Begin(*this, WaitKind::FixedStep);
  waitFrame = g_engine ? g_engine->fixedStepCount() : 0;
  return {};
}
std::suspend_always Routine::promise_type::await_transform(WaitForSeconds w) {
  Begin(*this, WaitKind::Seconds);
  until = Time::timeAsDouble() + double(w.seconds);
  return {};
}
std::suspend_always Routine::promise_type::await_transform(WaitForSecondsRealtime w) {
  Begin(*this, WaitKind::RealSeconds);
  until = Time::unscaledTimeAsDouble() + double(w.seconds);
  return {};
}
std::suspend_always Routine::promise_type::await_transform(WaitUntil w) {
  Begin(*this, WaitKind::Until);
  condition = std::move(w.condition);
  return {};
}
std::suspend_always Routine::promise_type::await_transform(WaitWhile w) {
  Begin(*this, WaitKind::While);
  condition = std::move(w.condition);
  return {};
}
std::suspend_always Routine::promise_type::await_transform(const Coroutine& c) {
  Begin(*this, WaitKind::Routine);
  other = c.state();
  return {};
}
std::suspend_always Routine::promise_type::await_transform(Routine&& r) {
  Coroutine child = g_engine && owner ? g_engine->StartRoutine(owner, std::move(r)) : Coroutine{};
  Begin(*this, WaitKind::Routine);
  other = child.state();
  return {};
}
std::suspend_always Routine::promise_type::await_transform(std::shared_ptr<AsyncOperation> op) {
  Begin(*this, WaitKind::Async);
  async = std::move(op);
  return {};
}
std::suspend_always Routine::promise_type::await_transform(const CustomYieldInstruction& y) {
  Begin(*this, WaitKind::Custom);
  custom = &y;
  return {};
}

Coroutine Component::StartCoroutine(Routine routine) { return Engine::Get().StartRoutine(this, std::move(routine)); }
void Component::StopCoroutine(const Coroutine& c) { Engine::Get().StopRoutine(c); }
void Component::StopAllCoroutines() { Engine::Get().StopRoutinesOf(this); }

void AsyncOperation::OnCompleted(std::function<void(AsyncOperation&)> cb) {
  if (!cb) return;
  if (done_) cb(*this);
  else completed_.push_back(std::move(cb));
}
void AsyncOperation::Complete() {
  if (done_) return;
  progress_ = 1.f;
  done_ = true;
  auto cbs = std::move(completed_);
  for (auto& cb : cbs) cb(*this);
}

// --- invocations -------------------------------------------------------------------------------

void Engine::ScheduleInvoke(Component* c, const std::string& name, float delay, float rate, bool repeating) {
  if (!c) return;
  if (repeating && rate <= 0.f) {
    Log::Error("InvokeRepeating of {} needs a rate above 0; invoked once", name);
    repeating = false;
  }
  impl_->invokes.push_back({c, c->LifeToken(), name, Time::timeAsDouble() + std::max(0.f, delay), rate, repeating, false});
}

void Engine::CancelInvokes(Component* c, const std::string* name) {
  for (auto& inv : impl_->invokes)
    if (inv.target == c && (!name || inv.name == *name)) inv.dead = true;
}

bool Engine::HasInvoke(const Component* c, const std::string& name) const {
  for (auto& inv : impl_->invokes)
    if (!inv.dead && inv.target == c && inv.name == name && !inv.life.expired()) return true;
  return false;
}

// --- the frame ---------------------------------------------------------------------------------

void Engine::Tick(double realDt) {
  auto& C = detail::Clock();
  if (realDt < 0) realDt = 0;
  C.frameCount++;
  C.unscaledDeltaTime = float(realDt);
  C.unscaledTime += realDt;
  C.realtime += realDt;
  double capped = std::min(realDt, double(C.maximumDeltaTime));
  double dt = capped * double(C.timeScale);
  C.deltaTime = float(dt);
  C.time += dt;

  // 1. input
  Input::BeginFrame();

  // 2. Start before a component's first update
  {
    size_t n = impl_->startQueue.size();
    for (size_t i = 0; i < n; ++i) {
      Component* c = impl_->startQueue[i];
      if (!c) continue;
      if (c->started_) {
        impl_->startQueue[i] = nullptr;
        continue;
      }
      if (!c->awoken_ || !c->isActiveAndEnabled() || c->destroyRequested_) continue;
      c->started_ = true;
      impl_->startQueue[i] = nullptr;
      if (dynamic_cast<Transform*>(c)) continue;
      Guard(c, "Start", [&] { c->Start(); });
    }
    std::erase(impl_->startQueue, nullptr);
  }

  // 3. fixed steps
  impl_->fixedAccumulator += dt;
  const double fixed = C.fixedDeltaTime;
  int maxSteps = std::max(1, int(std::ceil(C.maximumDeltaTime / C.fixedDeltaTime - 1e-6)));
  int steps = 0;
  while (impl_->fixedAccumulator >= fixed - 1e-9) {
    if (steps == maxSteps) {
      impl_->fixedAccumulator = 0.0;
      break;
    }
    impl_->fixedAccumulator -= fixed;
    if (impl_->fixedAccumulator < 0) impl_->fixedAccumulator = 0;
    ++steps;
    C.fixedTime += fixed;
    C.inFixedStep = true;
    std::vector<Component*>& list = impl_->passes[Impl::kFixed];
    size_t n = list.size();
    for (size_t i = 0; i < n; ++i) {
      Component* c = list[i];
      if (!c || !c->started_ || !c->enabled_ || c->destroyRequested_ || !c->gameObject_->activeInHierarchy()) continue;
      Guard(c, "FixedUpdate", [&] { c->FixedUpdate(); });
      if (list[i] == c && (c->emptyHandlers_ & Component::kNoFixedUpdate)) {
        list[i] = nullptr;
        impl_->listsDirty = true;
      }
    }
    for (System* s : systems_) s->FixedStep(float(fixed));
    ++fixedSteps_;
    ResumeRoutines(kAfterFixedStep);
    C.inFixedStep = false;
  }

  // 4. Update, invocations, routines, animation, LateUpdate
  {
    std::vector<Component*>& list = impl_->passes[Impl::kUpdate];
    size_t n = list.size();
    for (size_t i = 0; i < n; ++i) {
      Component* c = list[i];
      if (!c || !c->started_ || !c->enabled_ || c->destroyRequested_ || !c->gameObject_->activeInHierarchy()) continue;
      Guard(c, "Update", [&] { c->Update(); });
      if (list[i] == c && (c->emptyHandlers_ & Component::kNoUpdate)) {
        list[i] = nullptr;
        impl_->listsDirty = true;
      }
    }
  }
  {
    size_t n = impl_->invokes.size();
    for (size_t i = 0; i < n; ++i) {
      InvokeEntry& inv = impl_->invokes[i];
      if (inv.dead) continue;
      if (inv.life.expired()) {
        inv.dead = true;
        continue;
      }
      if (C.time < inv.at) continue;
      Component* c = inv.target;
      if (inv.repeating) inv.at += inv.rate;
      else inv.dead = true;
      const Operations::Op* op = Operations::Find(*c, inv.name);
      if (!op) {
        Log::Error("Trying to Invoke method: {}.{} couldn't be called.", c->TypeName(), inv.name);
        impl_->invokes[i].dead = true;
        continue;
      }
      std::string name = inv.name;  // the entry may move if the handler schedules more
      Guard(c, name.c_str(), [&] { (*op)(*c); });
    }
  }
  ResumeRoutines(kAfterUpdate);
  for (System* s : systems_) s->Animate(float(dt));
  {
    std::vector<Component*>& list = impl_->passes[Impl::kLate];
    size_t n = list.size();
    for (size_t i = 0; i < n; ++i) {
      Component* c = list[i];
      if (!c || !c->started_ || !c->enabled_ || c->destroyRequested_ || !c->gameObject_->activeInHierarchy()) continue;
      Guard(c, "LateUpdate", [&] { c->LateUpdate(); });
      if (list[i] == c && (c->emptyHandlers_ & Component::kNoLateUpdate)) {
        list[i] = nullptr;
        impl_->listsDirty = true;
      }
    }
  }

  // 5. render, end of frame, deferred destruction
  for (System* s : systems_) s->Render();
  ResumeRoutines(kEndOfFrame);
  {
    // Due entries are taken out first; destruction handlers may request more.
    for (size_t i = 0; i < impl_->destroys.size();) {
      DestroyEntry& d = impl_->destroys[i];
      if (d.life.expired()) {
        impl_->destroys.erase(impl_->destroys.begin() + long(i));
        continue;
      }
      if (C.time + 1e-9 < d.at) {
        ++i;
        continue;
      }
      Object* o = d.object;
      impl_->destroys.erase(impl_->destroys.begin() + long(i));
      DestroyNow(o);
    }
  }
  std::erase_if(impl_->routines, [](const std::shared_ptr<RoutineState>& r) { return r->finished; });
  std::erase_if(impl_->invokes, [](const InvokeEntry& e) { return e.dead; });
  if (impl_->listsDirty) {
    for (auto& list : impl_->passes) std::erase(list, nullptr);
    std::erase(impl_->awakeQueue, nullptr);
    impl_->listsDirty = false;
  }

  // 6. scene loads and unloads
  if (!impl_->unloads.empty()) {
    auto unloads = std::move(impl_->unloads);
    impl_->unloads.clear();
    for (auto& u : unloads) {
      for (auto& s : scenes_)
        if (s->name_ == u.name && !s->persistent_) {
          UnloadSceneNow(s.get());
          break;
        }
      if (u.op) u.op->Complete();
    }
  }
  if (!impl_->loads.empty()) {
    auto loads = std::move(impl_->loads);
    impl_->loads.clear();
    for (size_t i = 0; i < loads.size(); ++i) {
      LoadRequest& r = loads[i];
      if (r.stage == 0) {
        r.stage = 1;
        r.op->SetProgress(0.9f);
        impl_->loads.push_back(std::move(r));
        continue;
      }
      auto it = Registry().builders.find(r.name);
      if (it == Registry().builders.end()) continue;  // reported at request time
      if (r.mode == LoadSceneMode::Single) {
        for (;;) {
          Scene* victim = nullptr;
          for (auto& s : scenes_)
            if (!s->persistent_) victim = s.get();
          if (!victim) break;
          UnloadSceneNow(victim);
        }
      }
      int index = -1;
      auto& bl = Registry().buildList;
      for (size_t k = 0; k < bl.size(); ++k)
        if (bl[k] == r.name) index = int(k);
      Scene* s = CreateScene(r.name, index);
      if (r.mode == LoadSceneMode::Single || !activeScene_) activeScene_ = s;
      Scene* prevBuilding = buildingScene_;
      buildingScene_ = s;
      BeginBuild();
      try {
        it->second(*s);
      } catch (const std::exception& ex) {
        Log::Error("Building scene {} failed: {}", r.name, ex.what());
      }
      buildingScene_ = prevBuilding;
      EndBuild();
      Registry().loaded.Invoke(s, r.mode);
      r.op->Complete();
    }
  }
}

void Engine::RequestSceneLoad(const std::string& name, LoadSceneMode mode, std::shared_ptr<AsyncOperation> op) {
  impl_->loads.push_back({name, mode, std::move(op), 0});
}

void Engine::RequestSceneUnload(Scene* s, std::shared_ptr<AsyncOperation> op) {
  impl_->unloads.push_back({s->name(), std::move(op)});
}

void Engine::Shutdown() {
  for (auto& sp : scenes_)
    for (size_t i = 0; i < sp->objects_.size(); ++i) {
      GameObject* go = sp->objects_[i].get();
      for (size_t k = 0; k < go->components_.size(); ++k) {
        Component* c = go->components_[k].get();
        if (c->awoken_) Guard(c, "OnApplicationQuit", [&] { c->OnApplicationQuit(); });
      }
    }
  while (!scenes_.empty()) UnloadSceneNow(scenes_.back().get());
}

namespace {
template <class F>
void ForEachAwake(std::vector<std::unique_ptr<Scene>>& scenes, F&& f) {
  std::vector<Handle<Component>> all;
  for (auto& sp : scenes) {
    auto* s = sp.get();
    for (GameObject* root : s->GetRootGameObjects())
      for (Component* c : root->GetComponentsInChildren<Component>(false))
        if (!dynamic_cast<Transform*>(c)) all.emplace_back(c);
  }
  for (auto& h : all)
    if (Component* c = h.get()) f(c);
}
}  // namespace

void Engine::NotifyFocus(bool focused) {
  ForEachAwake(scenes_, [&](Component* c) { Guard(c, "OnApplicationFocus", [&] { c->OnApplicationFocus(focused); }); });
}
void Engine::NotifyPause(bool paused) {
  ForEachAwake(scenes_, [&](Component* c) { Guard(c, "OnApplicationPause", [&] { c->OnApplicationPause(paused); }); });
}

// --- scene manager -----------------------------------------------------------------------------

namespace SceneManager {
void Register(std::string name, Builder build) { Registry().builders[std::move(name)] = std::move(build); }
bool IsRegistered(const std::string& name) { return Registry().builders.count(name) != 0; }
void ClearRegistry() {
  Registry().builders.clear();
  Registry().buildList.clear();
}
void SetBuildList(std::vector<std::string> names) { Registry().buildList = std::move(names); }
const std::vector<std::string>& BuildList() { return Registry().buildList; }

std::shared_ptr<AsyncOperation> LoadSceneAsync(const std::string& name, LoadSceneMode mode) {
  auto op = std::make_shared<AsyncOperation>();
  if (!IsRegistered(name)) {
    Log::Error("Scene '{}' couldn't be loaded because it has not been added to the build settings", name);
    return op;
  }
  Engine::Get().RequestSceneLoad(name, mode, op);
  return op;
}
std::shared_ptr<AsyncOperation> LoadSceneAsync(int buildIndex, LoadSceneMode mode) {
  auto& bl = Registry().buildList;
  if (buildIndex < 0 || size_t(buildIndex) >= bl.size()) {
    Log::Error("Scene with build index {} couldn't be loaded: the build list has {} scenes", buildIndex, bl.size());
    return std::make_shared<AsyncOperation>();
  }
  return LoadSceneAsync(bl[size_t(buildIndex)], mode);
}
void LoadScene(const std::string& name, LoadSceneMode mode) { LoadSceneAsync(name, mode); }

std::shared_ptr<AsyncOperation> UnloadSceneAsync(const std::string& name) {
  Scene* s = GetSceneByName(name);
  if (!s) {
    Log::Error("Scene '{}' cannot be unloaded: it is not loaded", name);
    return nullptr;
  }
  auto op = std::make_shared<AsyncOperation>();
  Engine::Get().RequestSceneUnload(s, op);
  return op;
}

Scene* GetActiveScene() { return Engine::Get().ActiveScene(); }
bool SetActiveScene(Scene* s) {
  if (!s || !s->isLoaded() || s->IsPersistentScene()) return false;
  Engine::Get().SetActiveSceneInternal(s);
  return true;
}
Scene* GetSceneByName(const std::string& name) {
  for (Scene* s : Engine::Get().LoadedScenes(false))
    if (s->name() == name) return s;
  return nullptr;
}
int sceneCount() { return int(Engine::Get().LoadedScenes(false).size()); }
Scene* GetSceneAt(int i) {
  auto v = Engine::Get().LoadedScenes(false);
  return (i >= 0 && size_t(i) < v.size()) ? v[size_t(i)] : nullptr;
}
Callback<Scene*, LoadSceneMode>& sceneLoaded() { return Registry().loaded; }
Callback<Scene*>& sceneUnloaded() { return Registry().unloaded; }
}  // namespace SceneManager

}  // namespace engine
