// The frame loop: lifecycle calls, fixed steps, routines, invocations, destruction, scene loads.
#include "engine/Engine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

#include "engine/BlockPool.h"
#include "engine/Input.h"
#include "engine/MainThread.h"
#include "engine/Log.h"
#include "engine/Operations.h"
#include "engine/Particles.h"
#include "engine/Scene.h"
#include "engine/SceneRegistry.h"
#include "engine/Time.h"
#include "engine/TimeState.h"

namespace engine {

namespace {
Engine* g_engine = nullptr;

// Where in the frame the scheduler resumes waiting routines.
enum ResumePoint { kAfterUpdate, kAfterFixedStep, kEndOfFrame, kResumePoints };

// A routine's wait for a time or for the next frame, kept by the scheduler: `gen` is the
// routine's wait count when the wait began, so an entry whose routine has moved on is stale.
struct TimedWake {
  double until;
  RoutineState* routine;
  unsigned gen;
  bool operator>(const TimedWake& o) const { return until > o.until; }
};

// What the scheduler knows of all routines without visiting them. The passes after a fixed step
// and at the end of the frame run only while a routine may wait for them (set when one begins
// such a wait, cleared by a pass that finds none), and the sweep of ended routines runs only
// after one has ended. After Update every routine is visited while one may wait for a condition,
// another routine or a load. When a visit finds none, the routines go into queues (waits for
// seconds and real seconds by time, waits for the next frame in a list), and from then on only
// those whose time has come are visited, in the order the routines started, as a visit of every
// routine would resume them, until a routine begins a wait of another kind.
struct RoutineFlags {
  bool mayWaitAt[kResumePoints] = {};
  bool anyFinished = false;
  bool queued = false;      // every routine waiting after Update is in the queues
  bool otherWait = false;   // a routine has begun a wait that the queues do not keep
  std::vector<TimedWake> seconds, realSeconds;  // min-heaps by time
  std::vector<TimedWake> nextFrame;
  std::vector<TimedWake> due;  // scratch of one pass
  unsigned long long started = 0;
};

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


struct UnloadRequest {
  std::string name;
  std::shared_ptr<AsyncOperation> op;
};

}  // namespace

struct Engine::LoadRequest {
  std::string name;
  LoadSceneMode mode;
  std::shared_ptr<AsyncOperation> op;
  int stage = 0;
};

struct Engine::Impl {
  // Every started component that may update, in creation order, once per pass (FixedUpdate,
  // Update, LateUpdate): a component enters the lists when it starts, and one whose type leaves
  // a pass's handler empty leaves that list after its first call, so the pass no longer
  // touches it.
  enum Pass { kFixed, kUpdate, kLate, kPasses };
  std::vector<Component*> passes[kPasses];
  // Attached, not started, and able to start: a component that is asleep, disabled or inactive
  // leaves it and comes back when it wakes or is enabled, so a frame looks at none of the
  // components waiting in inactive objects.
  std::vector<Component*> startQueue;
  uint64_t nextAttachOrder = 0;
  std::vector<Component*> awakeQueue;  // attached while building
  std::vector<std::shared_ptr<RoutineState>> routines;
  RoutineFlags routineFlags;
  std::vector<InvokeEntry> invokes;
  std::vector<DestroyEntry> destroys;
  std::vector<LoadRequest> loads;
  std::vector<UnloadRequest> unloads;
  std::vector<Component*> dying;  // sorted; components being destroyed in the current batch
  // The objects and components of a batch being destroyed, one pair per level of nesting (a
  // handler may destroy at once), kept so a destruction in play takes no memory.
  struct Subtree {
    std::vector<GameObject*> objs;
    std::vector<Component*> comps;
  };
  std::vector<std::unique_ptr<Subtree>> subtrees;
  size_t subtreeDepth = 0;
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
  MainThread::Clear();
  ParticleSystem::ResetAutoSeeds();
  for (auto& list : impl_->passes) list.reserve(1024);
  impl_->startQueue.reserve(256);
  impl_->routines.reserve(1024);
  impl_->routineFlags.seconds.reserve(1024);
  impl_->routineFlags.realSeconds.reserve(1024);
  impl_->routineFlags.nextFrame.reserve(256);
  impl_->routineFlags.due.reserve(256);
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
  impl_->routineFlags.seconds.clear();
  impl_->routineFlags.realSeconds.clear();
  impl_->routineFlags.nextFrame.clear();
  // The systems go last, the newest first (a later system may use an earlier one as it goes).
  for (size_t i = creation_.size(); i-- > 0;) owned_[creation_[i]].reset();
  owned_.clear();
  creation_.clear();
  systems_.clear();
  g_engine = nullptr;
}

size_t Engine::NextSystemSlot() {
  static size_t next = 0;
  return next++;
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
  systemsDirty_ = true;
  if (systemWalks_ == 0) SettleSystems();
}
// Removing keeps the others in order (and never calls them: at the engine's end some are gone).
void Engine::RemoveSystem(System* s) {
  if (systemWalks_ == 0) {
    std::erase(systems_, s);
    return;
  }
  std::replace(systems_.begin(), systems_.end(), s, static_cast<System*>(nullptr));
  systemsDirty_ = true;
}
void Engine::SettleSystems() {
  std::erase(systems_, nullptr);
  std::stable_sort(systems_.begin(), systems_.end(), [](System* a, System* b) { return a->Order() < b->Order(); });
  systemsDirty_ = false;
}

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
  for (Component* c : queue)
    if (c) Wake(c);
}

// Awake once, then OnEnable if the component is enabled; nothing while its object is inactive
// (it wakes when the object activates). A handler may deactivate the object in between.
void Engine::Wake(Component* c) {
  GameObject* go = c->gameObject();
  if (c == go->transform() || !go->activeInHierarchy()) return;
  if (!c->awoken_) {
    c->awoken_ = true;
    Guard(c, "Awake", [&] { c->Awake(); });
  }
  if (c->enabled_ && !c->onEnableCalled_ && go->activeInHierarchy()) {
    c->onEnableCalled_ = true;
    Guard(c, "OnEnable", [&] { c->OnEnable(); });
  }
  QueueStart(c);
}

void Engine::ComponentAttached(Component* c) {
  c->attachOrder_ = ++impl_->nextAttachOrder;
  c->startQueued_ = true;
  impl_->startQueue.push_back(c);
  if (buildDepth_ > 0) impl_->awakeQueue.push_back(c);
  else Wake(c);
}

void Engine::QueueStart(Component* c) {
  if (c->started_ || c->startQueued_ || c->destroyRequested_ || !c->isActiveAndEnabled()) return;
  c->startQueued_ = true;
  impl_->startQueue.push_back(c);
}

void Engine::ObjectActivated(GameObject* go) {
  if (buildDepth_ > 0) {
    // Components of objects built right now wake when the build ends; others wake now.
    for (auto& c : go->components_)
      if (std::find(impl_->awakeQueue.begin(), impl_->awakeQueue.end(), c.get()) != impl_->awakeQueue.end()) return;
  }
  for (size_t i = 0; i < go->components_.size() && go->activeInHierarchy(); ++i) Wake(go->components_[i].get());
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
  if (impl_->subtrees.size() == impl_->subtreeDepth) impl_->subtrees.push_back(std::make_unique<Impl::Subtree>());
  Impl::Subtree& scratch = *impl_->subtrees[impl_->subtreeDepth++];
  struct Leave {
    size_t& depth;
    ~Leave() { --depth; }
  } leave{impl_->subtreeDepth};
  std::vector<GameObject*>& objs = scratch.objs;
  std::vector<Component*>& comps = scratch.comps;
  objs.clear();
  comps.clear();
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
    detail::HierarchyChanged(p);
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
  detail::HierarchyChanged(go->transform());  // before: a canvas taken off still counts
  std::erase_if(go->components_, [&](const std::unique_ptr<Component>& p) { return p.get() == c; });
}

void Engine::UnloadSceneNow(Scene* s) {
  ForEachSystem([&](System* sys) { sys->SceneUnloading(s); });
  detail::Registry().unloaded.Invoke(s);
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
// The waits the queues keep.
bool Queued(WaitKind k) {
  return k == WaitKind::Seconds || k == WaitKind::RealSeconds || k == WaitKind::None || k == WaitKind::NextFrame;
}

void Enqueue(RoutineFlags& f, const TimedWake& w, WaitKind kind) {
  if (kind == WaitKind::None || kind == WaitKind::NextFrame) {
    f.nextFrame.push_back(w);
    return;
  }
  auto& queue = kind == WaitKind::Seconds ? f.seconds : f.realSeconds;
  queue.push_back(w);
  std::push_heap(queue.begin(), queue.end(), std::greater<>());
}

// A routine waits for something the queues do not keep: every routine is visited again.
void LeaveQueues(RoutineFlags& f) {
  f.otherWait = true;
  if (!f.queued) return;
  f.queued = false;
  f.seconds.clear();
  f.realSeconds.clear();
  f.nextFrame.clear();
}

void StepRoutine(Engine& e, RoutineState& s, RoutineFlags& flags) {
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
    flags.anyFinished = true;
    return;
  }
  ++s.waitGen;
  if (p.wait == WaitKind::EndOfFrame) flags.mayWaitAt[kEndOfFrame] = true;
  if (p.wait == WaitKind::FixedStep) flags.mayWaitAt[kAfterFixedStep] = true;
  if (!Queued(p.wait)) {
    if (p.wait != WaitKind::EndOfFrame && p.wait != WaitKind::FixedStep) LeaveQueues(flags);
    return;
  }
  if (flags.queued) Enqueue(flags, {p.until, &s, s.waitGen}, p.wait);
}

// What an entry's routine waits for, or nothing when the entry is stale: the routine ended or has
// moved on to another wait.
std::optional<WaitKind> KindOf(const TimedWake& w) {
  const RoutineState& s = *w.routine;
  if (s.finished || !s.h || s.waitGen != w.gen) return std::nullopt;
  return s.h.promise().wait;
}

// Moves the entries of a queue whose time has come to `due` (stale ones are dropped).
void TakeDue(std::vector<TimedWake>& queue, double now, WaitKind kind, std::vector<TimedWake>& due) {
  while (!queue.empty() && queue.front().until <= now) {
    std::pop_heap(queue.begin(), queue.end(), std::greater<>());
    if (KindOf(queue.back()) == kind) due.push_back(queue.back());
    queue.pop_back();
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
  auto s = std::allocate_shared<RoutineState>(BlockPool::Allocator<RoutineState>());
  s->h = r.Release();
  s->owner = owner;
  s->h.promise().owner = owner;
  s->order = impl_->routineFlags.started++;
  impl_->routines.push_back(s);
  StepRoutine(*this, *s, impl_->routineFlags);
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
  impl_->routineFlags.anyFinished = true;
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
  RoutineFlags& flags = impl_->routineFlags;
  if (point != kAfterUpdate) {
    if (!flags.mayWaitAt[point]) return;
    flags.mayWaitAt[point] = false;
  }
  auto& C = detail::Clock();
  if (point == kAfterUpdate) {
    if (flags.queued) {
      ResumeDue();
      return;
    }
    flags.otherWait = false;
  }
  auto& routines = impl_->routines;
  size_t n = routines.size();
  for (size_t i = 0; i < n; ++i) {
    // Each routine's record and coroutine frame lie apart on the heap: asking for those a few
    // routines ahead lets the memory answer while this one is checked.
    if (i + 8 < n) __builtin_prefetch(routines[i + 8].get());
    if (i + 4 < n)
      if (const RoutineState* ahead = routines[i + 4].get(); ahead->h) __builtin_prefetch(&ahead->h.promise());
    RoutineState* s = routines[i].get();
    if (s->finished || !s->h) continue;
    auto& p = s->h.promise();
    bool ready = false;
    bool later = C.frameCount > p.waitFrame;
    switch (p.wait) {
      case WaitKind::EndOfFrame:
        ready = point == kEndOfFrame;
        if (!ready) flags.mayWaitAt[kEndOfFrame] = true;
        break;
      case WaitKind::FixedStep:
        ready = point == kAfterFixedStep && fixedSteps_ > p.waitFrame;
        if (!ready) flags.mayWaitAt[kAfterFixedStep] = true;
        break;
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
    if (!ready) {
      if (!Queued(p.wait) && p.wait != WaitKind::EndOfFrame && p.wait != WaitKind::FixedStep) flags.otherWait = true;
      continue;
    }
    p.wait = WaitKind::None;
    p.condition = nullptr;
    p.other.reset();
    p.async.reset();
    p.custom = nullptr;
    StepRoutine(*this, *s, flags);
  }
  if (point != kAfterUpdate || flags.otherWait) return;
  // Nothing waits for a condition, a routine or a load: from now on the queues tell what is due.
  for (auto& r : routines)
    if (!r->finished && r->h && Queued(r->h.promise().wait))
      Enqueue(flags, {r->h.promise().until, r.get(), r->waitGen}, r->h.promise().wait);
  flags.queued = true;
}

// After Update, while the queues hold every waiting routine: the routines whose time has come,
// in the order they started.
void Engine::ResumeDue() {
  RoutineFlags& flags = impl_->routineFlags;
  auto& C = detail::Clock();
  auto& due = flags.due;
  due.clear();
  TakeDue(flags.seconds, C.time, WaitKind::Seconds, due);
  TakeDue(flags.realSeconds, C.unscaledTime, WaitKind::RealSeconds, due);
  for (const TimedWake& w : flags.nextFrame)
    if (const auto k = KindOf(w); k == WaitKind::None || k == WaitKind::NextFrame) due.push_back(w);
  flags.nextFrame.clear();
  std::sort(due.begin(), due.end(), [](const TimedWake& a, const TimedWake& b) { return a.routine->order < b.routine->order; });
  const long long frame = detail::Clock().frameCount;
  for (const TimedWake& w : due) {
    const auto kind = KindOf(w);
    if (!kind) continue;  // stopped, or moved on, by a routine resumed before it
    RoutineState* s = w.routine;
    auto& p = s->h.promise();
    if (frame <= p.waitFrame) {  // its time came in the frame it began: a later frame resumes it
      if (flags.queued) Enqueue(flags, w, *kind);
      continue;
    }
    p.wait = WaitKind::None;
    StepRoutine(*this, *s, flags);
  }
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
  const double dt = AdvanceClock(realDt);
  ForEachSystem([&](System* s) { s->FrameStart(float(dt)); });
  Input::BeginFrame();
  ForEachSystem([](System* s) { s->InputLatched(); });
  MainThread::RunPending();
  RunStarts();
  RunFixedSteps(dt);
  RunPass<&Component::Update>(Impl::kUpdate, "Update", Component::kNoUpdate);
  RunInvokes();
  ResumeRoutines(kAfterUpdate);
  ForEachSystem([&](System* s) { s->Animate(float(dt)); });
  RunPass<&Component::LateUpdate>(Impl::kLate, "LateUpdate", Component::kNoLateUpdate);
  ForEachSystem([](System* s) { s->Render(); });
  ResumeRoutines(kEndOfFrame);
  RunDestroys();
  ApplySceneChanges();
}

// Moves the clocks on by one frame; the scaled frame time.
double Engine::AdvanceClock(double realDt) {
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
  C.fixedStepsThisFrame = PlanFixedSteps(impl_->fixedAccumulator, dt, C.fixedDeltaTime, C.maximumDeltaTime).steps;
  return dt;
}

// Start, before a component's first update.
void Engine::RunStarts() {
  auto& q = impl_->startQueue;
  if (q.empty()) return;
  auto byAttach = [](const Component* a, const Component* b) { return a->attachOrder_ < b->attachOrder_; };
  // Components come back to the queue as they wake or are enabled: they start in creation order.
  std::erase(q, nullptr);
  if (!std::is_sorted(q.begin(), q.end(), byAttach)) std::sort(q.begin(), q.end(), byAttach);
  bool started = false;
  size_t n = q.size();
  for (size_t i = 0; i < n; ++i) {
    Component* c = q[i];
    if (!c) continue;
    c->startQueued_ = false;
    q[i] = nullptr;
    // Started elsewhere, or not able to start yet: it comes back when it wakes or is enabled.
    if (c->started_ || !c->awoken_ || !c->isActiveAndEnabled() || c->destroyRequested_) continue;
    c->started_ = true;
    if (dynamic_cast<Transform*>(c)) continue;
    for (auto& list : impl_->passes) list.push_back(c);
    started = true;
    Guard(c, "Start", [&] { c->Start(); });
  }
  std::erase(q, nullptr);
  if (started)
    for (auto& list : impl_->passes) {
      // Keep creation order: a component that started late runs where it was attached. No two
      // components share an attach order, so a plain sort keeps it (and, unlike a stable sort,
      // takes no scratch memory).
      std::erase(list, nullptr);
      if (!std::is_sorted(list.begin(), list.end(), byAttach)) std::sort(list.begin(), list.end(), byAttach);
    }
}

// As many fixed steps as the scaled time allows, at most maximumDeltaTime worth (beyond that the
// time is dropped): how many, and what is left for the next frame.
Engine::StepPlan Engine::PlanFixedSteps(double accumulator, double dt, double fixed, double maximumDelta) {
  StepPlan plan{0, accumulator + dt};
  const int maxSteps = std::max(1, int(std::ceil(maximumDelta / fixed - 1e-6)));
  while (plan.left >= fixed - 1e-9) {
    if (plan.steps == maxSteps) {
      plan.left = 0.0;
      break;
    }
    plan.left = std::max(0.0, plan.left - fixed);
    ++plan.steps;
  }
  return plan;
}

// The frame's fixed steps: every FixedUpdate, the systems' step, then the routines waiting for
// it. Planned again here with the same sums, in case the step length changed since the clock
// advanced (a Start may set it).
void Engine::RunFixedSteps(double dt) {
  auto& C = detail::Clock();
  const double fixed = C.fixedDeltaTime;
  const StepPlan plan = PlanFixedSteps(impl_->fixedAccumulator, dt, fixed, C.maximumDeltaTime);
  impl_->fixedAccumulator = plan.left;
  C.fixedStepsThisFrame = plan.steps;
  for (int step = 0; step < plan.steps; ++step) {
    C.fixedTime += fixed;
    C.inFixedStep = true;
    RunPass<&Component::FixedUpdate>(Impl::kFixed, "FixedUpdate", Component::kNoFixedUpdate);
    ForEachSystem([&](System* s) { s->FixedStep(float(fixed)); });
    ++fixedSteps_;
    ResumeRoutines(kAfterFixedStep);
    C.inFixedStep = false;
  }
}

// One per-frame handler over its list. A component whose type leaves the handler as the base
// has it (it sets emptyFlag) leaves the list, so the pass no longer touches it.
template <void (Component::*Handler)()>
void Engine::RunPass(int pass, const char* name, uint8_t emptyFlag) {
  std::vector<Component*>& list = impl_->passes[pass];
  const size_t n = list.size();
  auto visit = [&](size_t i) {
    Component* c = list[i];
    if (!c || !c->started_ || !c->enabled_ || c->destroyRequested_ || !c->gameObject_->activeInHierarchy()) return;
    Guard(c, name, [&] { (c->*Handler)(); });
    if (list[i] == c && (c->emptyHandlers_ & emptyFlag)) {
      list[i] = nullptr;
      impl_->listsDirty = true;
    }
  };
  // As for the routines: the components (and their objects) a few places ahead are fetched
  // while this one runs.
  size_t i = 0;
  for (; i + 8 < n; ++i) {
    __builtin_prefetch(list[i + 8]);
    if (const Component* ahead = list[i + 4]) __builtin_prefetch(ahead->gameObject_);
    visit(i);
  }
  for (; i < n; ++i) {
    if (i + 4 < n)
      if (const Component* ahead = list[i + 4]) __builtin_prefetch(ahead->gameObject_);
    visit(i);
  }
}

// Invocations that are due, in the order they were scheduled.
void Engine::RunInvokes() {
  const double now = detail::Clock().time;
  size_t n = impl_->invokes.size();
  for (size_t i = 0; i < n; ++i) {
    InvokeEntry& inv = impl_->invokes[i];
    if (inv.dead) continue;
    if (inv.life.expired()) {
      inv.dead = true;
      continue;
    }
    if (now < inv.at) continue;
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

// Deferred destruction that is due, then the lists drop what finished or died.
void Engine::RunDestroys() {
  const double now = detail::Clock().time;
  // Due entries are taken out first; destruction handlers may request more.
  for (size_t i = 0; i < impl_->destroys.size();) {
    DestroyEntry& d = impl_->destroys[i];
    if (d.life.expired()) {
      impl_->destroys.erase(impl_->destroys.begin() + long(i));
      continue;
    }
    if (now + 1e-9 < d.at) {
      ++i;
      continue;
    }
    Object* o = d.object;
    impl_->destroys.erase(impl_->destroys.begin() + long(i));
    DestroyNow(o);
  }
  if (impl_->routineFlags.anyFinished) {
    // The time queues let go of ended routines before those are freed.
    auto& f = impl_->routineFlags;
    auto ended = [](const TimedWake& w) { return w.routine->finished; };
    for (auto* queue : {&f.seconds, &f.realSeconds})
      if (std::erase_if(*queue, ended)) std::make_heap(queue->begin(), queue->end(), std::greater<>());
    std::erase_if(f.nextFrame, ended);
    std::erase_if(impl_->routines, [](const std::shared_ptr<RoutineState>& r) { return r->finished; });
    f.anyFinished = false;
  }
  std::erase_if(impl_->invokes, [](const InvokeEntry& e) { return e.dead; });
  if (impl_->listsDirty) {
    for (auto& list : impl_->passes) std::erase(list, nullptr);
    std::erase(impl_->awakeQueue, nullptr);
    impl_->listsDirty = false;
  }
}

// Scene unloads, then loads: a load reports 0.9 for one frame and builds its scene the next.
void Engine::ApplySceneChanges() {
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
  if (impl_->loads.empty()) return;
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
    LoadSceneNow(r);
  }
}

void Engine::LoadSceneNow(LoadRequest& r) {
  auto& registry = detail::Registry();
  auto it = registry.builders.find(r.name);
  if (it == registry.builders.end()) return;  // reported at request time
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
  auto& bl = registry.buildList;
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
  registry.loaded.Invoke(s, r.mode);
  r.op->Complete();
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


}  // namespace engine
