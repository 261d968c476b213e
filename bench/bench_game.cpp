// The whole game frame in steady play: the "Game" scene with "beach_map", headless, the jumper
// bouncing with every recorder feeding. Next to it, a bare Bullet world holding the same bodies
// and shapes, stepped as many times as the game's frames stepped physics: the game frame should
// cost at most 1.5 times the bare physics. Also the heap allocations per frame (target 0).
// Run against the Release build for figures.
#include <benchmark/benchmark.h>

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

#include "assets/GameScene.h"
#include "assets/RegisterScenes.h"
#include "bench/AllocCounter.h"
#include "content/DataFiles.h"
#include "content/Progression.h"
#include "core/Singleton.h"
#include "core/UIEvents.h"
#include "engine/Audio.h"
#include "engine/Engine.h"
#include "engine/Input.h"
#include "engine/Log.h"
#include "engine/Physics.h"
#include "engine/Prefs.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "game/Blackboard.h"
#include "game/GameFSM.h"
#include "jumper/ReTime.h"

namespace {
using namespace engine;
using bench::AllocCounter;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

constexpr double kDt = 1.0 / 60.0;

// What the game run measured, for the bare world to compare against.
struct GameFigures {
  double cpuPerFrame = 0;   // seconds
  double stepsPerFrame = 0;
  bool valid = false;
} g_game;

bool RunUntil(Engine& e, const std::function<bool()>& cond, double seconds) {
  for (int i = 0; i < int(seconds / kDt); ++i) {
    if (cond()) return true;
    e.Tick(kDt);
  }
  return cond();
}

// Boots the game to a run in steady play. Returns the machine, or null (logged) on failure.
GameFSM* StartPlaying(Engine& engine) {
  GameScene::DefineLayers();
  RegisterGameContent();
  SceneManager::LoadScene(GameScene::kName);
  GameFSM* fsm = nullptr;
  if (!RunUntil(engine, [&] {
        fsm = FindObjectOfType<GameFSM>();
        return fsm && fsm->currentState == &fsm->startState;
      }, 6.0))
    return nullptr;
  Blackboard::Instance()->events->RaiseEventWithName("Menu.Start");
  // Released after 2 s; then a few bounces so every recorder has spread and filled its history.
  RunUntil(engine, [] { return false; }, 9.0);
  if (fsm->currentState != &fsm->playState) return nullptr;
  return fsm;
}

struct Session {
  PrefsStore prefs;
  Session() {
    ResetSingletonsForNewEngine();
    Log::SetLevel(LogLevel::Warning);
    PlayerPrefs::Use(&prefs);
    std::string error;
    if (!LoadGameData(GameData::DefaultDataDir(), &error)) Log::Error(error);
    Progression::CompleteTutorial();
    Audio::Init(true);
    Input::Reset();
  }
  ~Session() {
    PlayerPrefs::Use(nullptr);
    ResetSingletonsForNewEngine();
  }
};

void BM_GameFrameSteadyPlay(benchmark::State& state) {
  Session session;
  {
    Engine engine;
    GameFSM* fsm = StartPlaying(engine);
    if (!fsm) {
      state.SkipWithError("the game did not reach steady play");
      return;
    }
    // Arg 0: the recorders stopped, to show what the rewind history costs of the frame.
    if (state.range(0) == 0) {
      for (ReTime* r : FindObjectsOfType<ReTime>()) r->StopFeeding();
      for (int i = 0; i < 10; ++i) engine.Tick(kDt);
    }
    std::size_t allocs = 0, worst = 0;
    long long frames = 0;
    const long long steps0 = engine.fixedStepCount();
    const int jumps0 = Blackboard::Instance()->GetCurrentSession()->currentJumps;
    const double c0 = ThreadCpuSeconds();
    for (auto _ : state) {
      AllocCounter::Arm();
      engine.Tick(kDt);
      const std::size_t n = AllocCounter::Disarm();
      allocs += n;
      worst = std::max(worst, n);
      ++frames;
    }
    const double cpu = ThreadCpuSeconds() - c0;
    frames = std::max(1LL, frames);
    const double perFrame = cpu / double(frames);
    const double stepsPerFrame = double(engine.fixedStepCount() - steps0) / double(frames);
    if (state.range(0) == 1) {
      g_game.cpuPerFrame = perFrame;
      g_game.stepsPerFrame = stepsPerFrame;
      g_game.valid = true;
    }
    state.counters["cpu_us_per_frame"] = perFrame * 1e6;
    state.counters["physics_steps_per_frame"] = stepsPerFrame;
    state.counters["allocs_per_frame"] = double(allocs) / double(frames);
    state.counters["worst_frame_allocs"] = double(worst);
    state.counters["jumps"] = double(Blackboard::Instance()->GetCurrentSession()->currentJumps - jumps0);
    state.counters["still_playing"] = fsm->currentState == &fsm->playState ? 1.0 : 0.0;
    state.counters["recorders"] = double(FindObjectsOfType<ReTime>().size());
    state.counters["bodies"] = double(PhysicsWorld::Get().bodyCount());
    state.counters["colliders"] = double(PhysicsWorld::Get().colliderCount());
  }
}
BENCHMARK(BM_GameFrameSteadyPlay)->Unit(benchmark::kMicrosecond)->Iterations(6000)->ArgName("recording")->Arg(1)->Arg(0);

// A copy of the game's physics as plain Bullet: every live body with the solid colliders it
// gathers, every static collider, every trigger (as a collision object without response).
struct BareWorld {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
  std::vector<std::unique_ptr<btCollisionShape>> shapes;
  std::vector<std::unique_ptr<btCollisionObject>> objects;
  std::vector<std::unique_ptr<btMotionState>> motions;
  int bodies = 0, colliders = 0;

  BareWorld() { world.setGravity(btVector3(0, -9.81f, 0)); }
  ~BareWorld() {
    for (auto& o : objects) {
      if (auto* rb = btRigidBody::upcast(o.get()))
        world.removeRigidBody(rb);
      else
        world.removeCollisionObject(o.get());
    }
  }

  static btTransform Pose(const Vector3& p, const Quaternion& q) {
    return btTransform(btQuaternion(q.x, q.y, q.z, q.w), btVector3(p.x, p.y, p.z));
  }
  btCollisionShape* ShapeOf(const Collider* c) {
    if (!c) {
      shapes.push_back(std::make_unique<btSphereShape>(0.1f));
      return shapes.back().get();
    }
    const Vector3 s = glm::abs(c->transform()->lossyScale());
    std::unique_ptr<btCollisionShape> shape;
    if (auto* b = dynamic_cast<const BoxCollider*>(c)) {
      const Vector3 h = b->size() * s * 0.5f;
      shape = std::make_unique<btBoxShape>(btVector3(h.x, h.y, h.z));
    } else if (auto* sp = dynamic_cast<const SphereCollider*>(c)) {
      shape = std::make_unique<btSphereShape>(sp->radius() * std::max({s.x, s.y, s.z}));
    } else if (auto* cap = dynamic_cast<const CapsuleCollider*>(c)) {
      const float r = cap->radius() * std::max(s.x, s.z);
      const float h = std::max(0.f, cap->height() * s.y - 2.f * r);
      if (cap->direction() == 0)
        shape = std::make_unique<btCapsuleShapeX>(r, h);
      else if (cap->direction() == 2)
        shape = std::make_unique<btCapsuleShapeZ>(r, h);
      else
        shape = std::make_unique<btCapsuleShape>(r, h);
    } else {
      shape = std::make_unique<btSphereShape>(0.1f);
    }
    shapes.push_back(std::move(shape));
    return shapes.back().get();
  }

  void CopyFromGame() {
    // Bodies with the solid colliders they own.
    for (Rigidbody* rb : FindObjectsOfType<Rigidbody>()) {
      if (!rb->isActiveAndEnabled()) continue;
      auto compound = std::make_unique<btCompoundShape>();
      const btTransform bodyPose = Pose(rb->transform()->position(), rb->transform()->rotation());
      for (Collider* c : rb->attachedColliders()) {
        if (!c->isActiveAndEnabled()) continue;
        if (c->isTrigger()) continue;
        const btTransform local =
            bodyPose.inverse() * Pose(c->transform()->TransformPoint(c->center()), c->transform()->rotation());
        compound->addChildShape(local, ShapeOf(c));
        ++colliders;
      }
      btCompoundShape* shape = compound.get();
      if (shape->getNumChildShapes() == 0) shape->addChildShape(btTransform::getIdentity(), ShapeOf(nullptr));
      shapes.push_back(std::move(compound));
      const bool kinematic = rb->isKinematic();
      const float mass = kinematic ? 0.f : rb->mass();
      btVector3 inertia(0, 0, 0);
      if (!kinematic) {
        const Vector3 i = rb->inertiaTensor();
        inertia = btVector3(i.x, i.y, i.z);
      }
      motions.push_back(std::make_unique<btDefaultMotionState>(bodyPose));
      btRigidBody::btRigidBodyConstructionInfo info(mass, motions.back().get(), shape, inertia);
      auto body = std::make_unique<btRigidBody>(info);
      if (kinematic) {
        body->setCollisionFlags(body->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
        body->setActivationState(DISABLE_DEACTIVATION);
      } else {
        body->setLinearVelocity(btVector3(rb->velocity().x, rb->velocity().y, rb->velocity().z));
        body->setAngularFactor(btVector3(0, 0, 1));
        body->setLinearFactor(btVector3(1, 1, 0));
        body->setActivationState(DISABLE_DEACTIVATION);
      }
      world.addRigidBody(body.get());
      objects.push_back(std::move(body));
      ++bodies;
    }
    // Static colliders and triggers.
    for (Collider* c : FindObjectsOfType<Collider>()) {
      if (!c->isActiveAndEnabled()) continue;
      if (c->attachedRigidbody() && !c->isTrigger()) continue;
      auto o = std::make_unique<btCollisionObject>();
      o->setCollisionShape(ShapeOf(c));
      o->setWorldTransform(Pose(c->transform()->TransformPoint(c->center()), c->transform()->rotation()));
      if (c->isTrigger()) o->setCollisionFlags(o->getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
      world.addCollisionObject(o.get());
      objects.push_back(std::move(o));
      ++colliders;
    }
  }
};

void BM_BareBulletSameBodies(benchmark::State& state) {
  Session session;
  std::unique_ptr<BareWorld> bare;
  {
    Engine engine;
    if (!StartPlaying(engine)) {
      state.SkipWithError("the game did not reach steady play");
      return;
    }
    bare = std::make_unique<BareWorld>();
    bare->CopyFromGame();
  }
  const double stepsPerFrame = g_game.valid ? g_game.stepsPerFrame : 60.0 / 50.0;
  double carry = 0;
  long long frames = 0;
  const double c0 = ThreadCpuSeconds();
  for (auto _ : state) {
    carry += stepsPerFrame;
    while (carry >= 1.0) {
      bare->world.stepSimulation(0.02f, 0, 0.02f);
      carry -= 1.0;
    }
    ++frames;
  }
  const double cpu = ThreadCpuSeconds() - c0;
  const double perFrame = cpu / double(std::max(1LL, frames));
  state.counters["cpu_us_per_frame"] = perFrame * 1e6;
  state.counters["bodies"] = bare->bodies;
  state.counters["colliders"] = bare->colliders;
  if (g_game.valid && perFrame > 0) state.counters["game_frame_over_bare_physics"] = g_game.cpuPerFrame / perFrame;
}
BENCHMARK(BM_BareBulletSameBodies)->Unit(benchmark::kMicrosecond)->Iterations(6000);
}  // namespace
