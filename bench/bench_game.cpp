// The whole game frame in steady play: the "Game" scene with "beach_map", headless, the expert bot
// flipping, letting go and landing, every recorder feeding, the crowd in the stands. Next to it,
// the physical floor: a bare Bullet world holding only what takes part in the simulation,
// stepped as many times as the game's frames stepped physics. Target: the game frame at most 1.3
// times the floor. Also the heap allocations per frame (target 0). Run against the Release build
// for figures.
#include <benchmark/benchmark.h>

#include <btBulletDynamicsCommon.h>

// Under callgrind (`valgrind --tool=callgrind --collect-atstart=no`), only the frames of play and the
// bare world's steps count.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define BOUNDLE_PROFILE_STEADY_FRAMES() CALLGRIND_TOGGLE_COLLECT
#else
#define BOUNDLE_PROFILE_STEADY_FRAMES() ((void)0)
#endif

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "app/Bot.h"
#include "bench/AllocCounter.h"
#include "bench/PlaySession.h"
#include "engine/Engine.h"
#include "engine/Physics.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "game/Blackboard.h"
#include "game/GameFSM.h"
#include "jumper/ReTime.h"

namespace {
using namespace engine;
using bench::kDt;
using bench::Session;
using bench::StartBotPlaying;
using bench::ThreadCpuSeconds;

// What the game run measured, for the bare world to compare against.
struct GameFigures {
  double cpuPerFrame = 0;   // seconds
  double stepsPerFrame = 0;
  bool valid = false;
} g_game;

void BM_GameFrameSteadyPlay(benchmark::State& state) {
  Session session;
  {
    Engine engine;
    GameFSM* fsm = StartBotPlaying(engine);
    if (!fsm) {
      state.SkipWithError("the game did not reach steady play");
      return;
    }
    // Recording 0: the recorders stopped, to show what the rewind history costs of the frame.
    // Crowd 0: the stands emptied, to show what the spectators cost of the frame. A reloaded
    // scene brings both back, so they are applied again after each run the bot ends (and the
    // recording, which a new run starts half a second in, is stopped again then).
    auto applyArm = [&] {
      if (state.range(0) == 0)
        for (ReTime* r : FindObjectsOfType<ReTime>()) r->StopFeeding();
      if (state.range(1) == 0)
        if (GameObject* crowd = GameObject::Find("Crowd"))
          for (Transform* t : std::vector<Transform*>(crowd->transform()->children())) Destroy(t->gameObject());
    };
    if (state.range(0) == 0 || state.range(1) == 0) {
      applyArm();
      for (int i = 0; i < 10; ++i) engine.Tick(kDt);
    }
    // Only frames that begin and end in play are timed and counted: when the bot's run ends, the
    // game over, the reload and the boot into the next run are played through but left out, so
    // the figure stays the cost of a frame of play however often the bot crashes. The boot ends
    // when the new run's recorders have spread down the whole jumper: the base recorder spreads
    // over its children when the run starts and every new recorder over its own in its first
    // frame, one level per frame, each making its object and its history as it goes. Those
    // frames build the run (the first run's are behind the 9 s played before measuring).
    bench::CountedFrames counted;
    counted.printTraces = false;  // printed below for the frames of play only
    const int jumps0 = Blackboard::Instance()->GetCurrentSession()->currentJumps;
    const boundle::AutoplayBot* bot = FindObjectOfType<boundle::AutoplayBot>();
    const std::size_t runs0 = bot->results().size();
    // The machine is looked up once (again only if a reload replaced it): a search of the scene
    // costs more than a frame of play. So are the recorders, until all have started.
    Handle<GameFSM> machineSeen;
    bool spread = false;
    auto inPlay = [&machineSeen, &spread] {
      if (!machineSeen) {
        machineSeen.Reset(FindObjectOfType<GameFSM>());
        spread = false;
      }
      GameFSM* machine = machineSeen.get();
      return machine && machine->currentState == &machine->playState;
    };
    auto runBuilt = [&spread] {
      if (!spread) {
        spread = true;
        for (ReTime* r : FindObjectsOfType<ReTime>()) spread = spread && r->initialized();
      }
      return spread;
    };
    // Each frame is timed apart (frames out of play are left out), the floor all at once: what
    // the clock costs by itself is taken off each frame, so it does not count as the game's.
    // The allocation counter is armed only around frames that begin in play (so that
    // BOUNDLE_ALLOC_TRACE shows the allocations of frames of play first).
    const double clockCost = bench::ThreadCpuClockCost();
    long long presses = 0, steps = 0, outOfPlay = 0, building = 0, playFrames = 0;
    std::size_t playAllocs = 0, playWorst = 0, playOther = 0;
    double cpu = 0.0;
    bool held = bot->holding();
    for (auto _ : state) {
      // Recording 0: a new run starts its recording half a second in; it is stopped again.
      if (state.range(0) == 0)
        if (GameFSM* m = machineSeen.get(); m && m->reTime && m->reTime->isFeeding) m->reTime->StopFeeding();
      const bool playingBefore = inPlay() && runBuilt();
      const bool booting = !playingBefore && inPlay();
      const long long steps0 = engine.fixedStepCount();
      const std::size_t allocs0 = counted.allocs, other0 = counted.otherThreads;
      const double c0 = ThreadCpuSeconds();
      if (playingBefore) BOUNDLE_PROFILE_STEADY_FRAMES();
      if (playingBefore)
        counted.Tick(engine);
      else
        engine.Tick(kDt);
      if (playingBefore) BOUNDLE_PROFILE_STEADY_FRAMES();
      const double frameCpu = ThreadCpuSeconds() - c0;
      if (playingBefore && inPlay()) {
        bench::AllocCounter::PrintTraces();
        cpu += frameCpu - clockCost;
        steps += engine.fixedStepCount() - steps0;
        const std::size_t n = counted.allocs - allocs0;
        playAllocs += n;
        playWorst = std::max(playWorst, n);
        playOther += counted.otherThreads - other0;
        ++playFrames;
      } else {
        ++outOfPlay;
        building += booting ? 1 : 0;
        applyArm();
      }
      if (bot->holding() != held) {
        held = !held;
        presses += held ? 1 : 0;
      }
    }
    counted.frames = playFrames;
    counted.allocs = playAllocs;
    counted.worst = playWorst;
    const long long frames = counted.count();
    const double perFrame = cpu / double(frames);
    const double stepsPerFrame = double(steps) / double(frames);
    if (state.range(0) == 1 && state.range(1) == 1) {
      g_game.cpuPerFrame = perFrame;
      g_game.stepsPerFrame = stepsPerFrame;
      g_game.valid = true;
    }
    state.counters["cpu_us_per_frame"] = perFrame * 1e6;
    state.counters["clock_us_taken_off"] = clockCost * 1e6;
    state.counters["physics_steps_per_frame"] = stepsPerFrame;
    state.counters["allocs_per_frame"] = counted.allocsPerFrame();
    state.counters["worst_frame_allocs"] = double(counted.worst);
    state.counters["other_thread_allocs"] = double(playOther);
    // Jumps made while measured: those of the runs the bot ended, then those of the run in play.
    int jumps = -jumps0;
    for (std::size_t i = runs0; i < bot->results().size(); ++i) jumps += bot->results()[i].jumps;
    jumps += Blackboard::Instance()->GetCurrentSession()->currentJumps;
    state.counters["jumps"] = double(jumps);
    state.counters["bot_presses"] = double(presses);
    state.counters["runs_ended"] = double(bot->results().size());
    state.counters["frames_out_of_play"] = double(outOfPlay);
    state.counters["frames_building_run"] = double(building);
    state.counters["still_playing"] = inPlay() ? 1.0 : 0.0;
    state.counters["recorders"] = double(FindObjectsOfType<ReTime>().size());
    state.counters["bodies"] = double(PhysicsWorld::Get().bodyCount());
    state.counters["colliders"] = double(PhysicsWorld::Get().colliderCount());
    state.counters["simulated_bodies"] = double(PhysicsWorld::Get().simulatedBodyCount());
    state.counters["simulated_joints"] = double(PhysicsWorld::Get().simulatedJointCount());
  }
}
BENCHMARK(BM_GameFrameSteadyPlay)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(6000)
    ->ArgNames({"recording", "crowd"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0});

// The physical floor: what Bullet alone would cost for the game's simulation. A bare Bullet world
// holds only what takes part in it, taken from the game's scene while it plays: every dynamic
// body (its solid colliders in a compound about its centre of mass, or the same small ball when
// it has none), the colliders a dynamic body can touch (static ones, kinematic bodies' solids and
// triggers, on a layer the layer matrix lets meet a dynamic body's), the triggers riding a
// dynamic body, and the joints with a dynamic end (a kinematic far end comes along as an anchor
// that touches nothing). Kinematic bodies nothing dynamic can touch or hangs from, and joints
// between two kinematic bodies, are left out. It is set up as our world sets up Bullet: the same
// solver iterations, no gyroscopic term, no damping, bodies never sleeping, one step of the fixed
// step each time, and the same pairs tested: a body without solid colliders touches nothing,
// statics never meet statics, a body never meets itself, and two non-dynamic solids are not
// tested unless one of them is a trigger. The objects then go through the very states the game's
// went through, step by step (recorded from the game after the copy), so the broad phase, the
// contacts and the solver see the same motion as in play.
struct BareWorld {
  // What the pair filter needs to know of each object (its user index is the entry).
  struct Info {
    int body = -1;  // the game body it belongs to, or -1 for a static collider
    bool dynamic = false;
    bool trigger = false;
    bool collides = true;
    int layer = 0;
  };
  struct Filter : btOverlapFilterCallback {
    const std::vector<Info>* infos = nullptr;
    uint32_t ignore[32] = {};  // the game's layer matrix, copied
    bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override {
      const Info& a = (*infos)[size_t(static_cast<btCollisionObject*>(p0->m_clientObject)->getUserIndex())];
      const Info& b = (*infos)[size_t(static_cast<btCollisionObject*>(p1->m_clientObject)->getUserIndex())];
      if (!a.collides || !b.collides) return false;
      if (a.body < 0 && b.body < 0) return false;
      if (a.body >= 0 && a.body == b.body) return false;
      if ((ignore[a.layer] >> b.layer) & 1u) return false;
      return a.dynamic || b.dynamic || a.trigger || b.trigger;
    }
  };
  // An object that moves with the game: a body, or a trigger riding one.
  struct Mover {
    btCollisionObject* object = nullptr;
    btRigidBody* body = nullptr;  // null for a trigger
    bool dynamic = false;
    Handle<Rigidbody> rb;  // a body's (the game may destroy it meanwhile: an item picked up)
    Handle<Collider> c;    // a trigger's
  };
  struct State {
    btTransform pose;
    btVector3 v, w;
  };

  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
  Filter filter;
  std::vector<Info> infos;
  std::vector<std::unique_ptr<btCollisionShape>> shapes;
  std::vector<std::unique_ptr<btCollisionObject>> objects;
  std::vector<std::unique_ptr<btTypedConstraint>> joints;
  std::vector<Mover> movers;
  std::vector<State> states;  // movers.size() per recorded step
  size_t stepsRecorded = 0, nextStep = 0;
  int bodies = 0, colliders = 0;

  BareWorld() {
    filter.infos = &infos;
    world.getPairCache()->setOverlapFilterCallback(&filter);
    world.setGravity(BtVec(Physics::gravity()));
    world.getSolverInfo().m_numIterations = 20;
  }
  ~BareWorld() {
    for (auto& j : joints) world.removeConstraint(j.get());
    for (auto& o : objects) {
      if (auto* rb = btRigidBody::upcast(o.get()))
        world.removeRigidBody(rb);
      else
        world.removeCollisionObject(o.get());
    }
  }

  static btVector3 BtVec(const Vector3& v) { return btVector3(v.x, v.y, v.z); }
  static btTransform Pose(const Vector3& p, const Quaternion& q) {
    return btTransform(btQuaternion(q.x, q.y, q.z, q.w), BtVec(p));
  }
  static btTransform ColliderPose(const Collider* c) {
    const Transform* t = c->transform();
    return Pose(t->position() + t->rotation() * (c->center() * t->lossyScale()), t->rotation());
  }
  // The body's frame in Bullet: at its centre of mass, turned as its transform.
  static btTransform BodyPose(const Rigidbody* rb) {
    return Pose(rb->worldCenterOfMass(), rb->transform()->rotation());
  }
  btCollisionShape* ShapeOf(const Collider* c) {
    const Vector3 s = glm::abs(c->transform()->lossyScale());
    std::unique_ptr<btCollisionShape> shape;
    if (auto* b = dynamic_cast<const BoxCollider*>(c)) {
      const Vector3 h = glm::max(b->size() * s * 0.5f, Vector3(1e-4f));
      auto box = std::make_unique<btBoxShape>(btVector3(h.x, h.y, h.z));
      box->setMargin(std::min(0.04f, 0.5f * std::min({h.x, h.y, h.z})));
      shape = std::move(box);
    } else if (auto* sp = dynamic_cast<const SphereCollider*>(c)) {
      shape = std::make_unique<btSphereShape>(sp->radius() * std::max({s.x, s.y, s.z}));
    } else if (auto* cap = dynamic_cast<const CapsuleCollider*>(c)) {
      const int d = cap->direction();
      const float r = cap->radius() * std::max(s[(d + 1) % 3], s[(d + 2) % 3]);
      const float h = std::max(0.f, cap->height() * s[d] - 2.f * r);
      if (d == 0)
        shape = std::make_unique<btCapsuleShapeX>(r, h);
      else if (d == 2)
        shape = std::make_unique<btCapsuleShapeZ>(r, h);
      else
        shape = std::make_unique<btCapsuleShape>(r, h);
    } else {
      shape = std::make_unique<btSphereShape>(0.05f);
    }
    shapes.push_back(std::move(shape));
    return shapes.back().get();
  }
  static Vector3 Factor(bool x, bool y, bool z) { return Vector3(x ? 0.f : 1.f, y ? 0.f : 1.f, z ? 0.f : 1.f); }

  int dynamicBodies = 0;

  // Whether a solid of `rb` counts: active, enabled, not a trigger.
  static bool HasSolids(const Rigidbody* rb) {
    for (const Collider* c : rb->attachedColliders())
      if (c->isActiveAndEnabled() && !c->isTrigger()) return true;
    return false;
  }

  void CopyFromGame() {
    for (int a = 0; a < 32; ++a)
      for (int b = 0; b < 32; ++b)
        if (Physics::GetIgnoreLayerCollision(a, b)) filter.ignore[a] |= 1u << b;
    // The layers a dynamic body meets others with: its own (its solids) and its triggers'.
    uint32_t dynamicLayers = 0;
    std::vector<Rigidbody*> live;
    for (Rigidbody* rb : FindObjectsOfType<Rigidbody>()) {
      if (!rb->isActiveAndEnabled()) continue;
      live.push_back(rb);
      if (rb->isKinematic() || !rb->detectCollisions()) continue;
      if (HasSolids(rb)) dynamicLayers |= 1u << rb->gameObject()->layer();
      for (const Collider* c : rb->attachedColliders())
        if (c->isActiveAndEnabled() && c->isTrigger()) dynamicLayers |= 1u << c->gameObject()->layer();
    }
    auto touchable = [&](int layer) {
      for (int d = 0; d < 32; ++d)
        if (((dynamicLayers >> d) & 1u) && !((filter.ignore[d] >> layer) & 1u)) return true;
      return false;
    };
    auto dynamicEnd = [](const Rigidbody* rb) { return rb && rb->isActiveAndEnabled() && !rb->isKinematic(); };
    // The joints that take part: built in the game's world, with a dynamic end.
    std::vector<CharacterJoint*> liveJoints;
    for (CharacterJoint* j : FindObjectsOfType<CharacterJoint>()) {
      if (!j->isActiveAndEnabled() || !j->isBuilt()) continue;
      const Rigidbody* own = j->GetComponent<Rigidbody>();
      if (dynamicEnd(own) || dynamicEnd(j->connectedBody())) liveJoints.push_back(j);
    }
    auto anchorsJoint = [&](const Rigidbody* rb) {
      for (CharacterJoint* j : liveJoints)
        if (j->GetComponent<Rigidbody>() == rb || j->connectedBody() == rb) return true;
      return false;
    };
    std::vector<std::pair<Rigidbody*, btRigidBody*>> copied;
    // Bodies with the solid colliders they own.
    for (Rigidbody* rb : live) {
      if (rb->isKinematic()) {
        const bool touched = rb->detectCollisions() && HasSolids(rb) && touchable(rb->gameObject()->layer());
        if (!touched && !anchorsJoint(rb)) continue;
      } else {
        ++dynamicBodies;
      }
      const int index = int(copied.size());
      const btTransform bodyPose = BodyPose(rb);
      auto compound = std::make_unique<btCompoundShape>(false);
      btCollisionShape* first = nullptr;
      float friction = 0.5f, restitution = 0.f;
      for (Collider* c : rb->attachedColliders()) {
        if (!c->isActiveAndEnabled() || c->isTrigger()) continue;
        compound->addChildShape(bodyPose.inverse() * ColliderPose(c), ShapeOf(c));
        if (!first) {
          first = compound->getChildShape(0);
          friction = c->friction();
          restitution = c->bounciness();
        }
        ++colliders;
      }
      const bool solids = first != nullptr;
      btCollisionShape* shape = compound.get();
      if (solids) {
        shapes.push_back(std::move(compound));
      } else {
        shapes.push_back(std::make_unique<btSphereShape>(0.05f));
        shape = shapes.back().get();
      }
      const bool kinematic = rb->isKinematic();
      const Vector3 i = rb->inertiaTensor();
      btRigidBody::btRigidBodyConstructionInfo info(kinematic ? 0.f : rb->mass(), nullptr, shape,
                                                    kinematic ? btVector3(0, 0, 0) : BtVec(i));
      auto body = std::make_unique<btRigidBody>(info);
      body->setFlags(0);
      body->setWorldTransform(bodyPose);
      body->setInterpolationWorldTransform(bodyPose);
      if (kinematic) body->setCollisionFlags(body->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
      if (solids) {
        body->setFriction(friction);
        body->setRestitution(restitution);
      }
      const RigidbodyConstraints k = rb->constraints();
      body->setLinearFactor(BtVec(Factor(HasFlag(k, RigidbodyConstraints::FreezePositionX),
                                         HasFlag(k, RigidbodyConstraints::FreezePositionY),
                                         HasFlag(k, RigidbodyConstraints::FreezePositionZ))));
      body->setAngularFactor(BtVec(Factor(HasFlag(k, RigidbodyConstraints::FreezeRotationX),
                                          HasFlag(k, RigidbodyConstraints::FreezeRotationY),
                                          HasFlag(k, RigidbodyConstraints::FreezeRotationZ))));
      if (!kinematic) {
        body->setLinearVelocity(BtVec(rb->velocity()));
        body->setAngularVelocity(BtVec(rb->angularVelocity()));
      }
      body->setUserIndex(int(infos.size()));
      infos.push_back({index, !kinematic, false, solids && rb->detectCollisions(), rb->gameObject()->layer()});
      world.addRigidBody(body.get(), btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter);
      if (!rb->useGravity()) {
        body->setFlags(body->getFlags() | BT_DISABLE_WORLD_GRAVITY);
        body->setGravity(btVector3(0, 0, 0));
      }
      body->forceActivationState(DISABLE_DEACTIVATION);
      movers.push_back({body.get(), body.get(), !kinematic, Handle<Rigidbody>(rb), {}});
      copied.emplace_back(rb, body.get());
      objects.push_back(std::move(body));
      ++bodies;
    }
    int looseTriggers = 0;
    auto bodyOf = [&](const Rigidbody* rb) -> int {
      for (size_t i = 0; i < copied.size(); ++i)
        if (copied[i].first == rb) return int(i);
      return -1;
    };
    // Static colliders and triggers.
    for (Collider* c : FindObjectsOfType<Collider>()) {
      if (!c->isActiveAndEnabled()) continue;
      Rigidbody* owner = c->attachedRigidbody();
      if (owner && !c->isTrigger()) continue;
      // A static collider or a trigger that no dynamic body can meet takes no part.
      const bool ridesDynamic = owner && !owner->isKinematic();
      if (!ridesDynamic && !touchable(c->gameObject()->layer())) continue;
      if (owner && !owner->detectCollisions()) continue;
      // A trigger on a body left out still moves with it (an object of its own for the filter).
      int body = owner ? bodyOf(owner) : -1;
      if (owner && body < 0) body = int(copied.size()) + ++looseTriggers;
      auto o = std::make_unique<btCollisionObject>();
      o->setCollisionShape(ShapeOf(c));
      o->setWorldTransform(ColliderPose(c));
      o->setInterpolationWorldTransform(o->getWorldTransform());
      int flags = body >= 0 ? btCollisionObject::CF_KINEMATIC_OBJECT : btCollisionObject::CF_STATIC_OBJECT;
      if (c->isTrigger()) flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
      o->setCollisionFlags(flags);
      o->setFriction(c->friction());
      o->setRestitution(c->bounciness());
      o->setUserIndex(int(infos.size()));
      infos.push_back({body, false, c->isTrigger(), !owner || owner->detectCollisions(), c->gameObject()->layer()});
      world.addCollisionObject(o.get(), btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter);
      if (owner) movers.push_back({o.get(), nullptr, false, {}, Handle<Collider>(c)});
      objects.push_back(std::move(o));
      ++colliders;
    }
    // The joints with a dynamic end, at rest in the pose they have now.
    for (CharacterJoint* j : liveJoints) {
      const int own = bodyOf(j->GetComponent<Rigidbody>());
      const int other = j->connectedBody() ? bodyOf(j->connectedBody()) : -1;
      if (own < 0 || (j->connectedBody() && other < 0)) continue;
      const Transform* t = j->transform();
      const Vector3 x = glm::normalize(j->axis());
      Vector3 y = j->swingAxis() - x * glm::dot(j->swingAxis(), x);
      y = glm::length(y) > 1e-6f ? glm::normalize(y) : Vector3(0, 1, 0);
      const Quaternion basis = glm::normalize(glm::quat_cast(glm::mat3(x, -glm::cross(x, y), y)));
      const btTransform anchor = Pose(t->TransformPoint(j->anchor()), t->rotation() * basis);
      btRigidBody* a = copied[size_t(own)].second;
      btRigidBody* b = other >= 0 ? copied[size_t(other)].second : nullptr;
      const btTransform frameA = a->getWorldTransform().inverse() * anchor;
      std::unique_ptr<btConeTwistConstraint> c;
      if (b)
        c = std::make_unique<btConeTwistConstraint>(*a, *b, frameA, b->getWorldTransform().inverse() * anchor);
      else
        c = std::make_unique<btConeTwistConstraint>(*a, frameA);
      const float lo = j->lowTwistLimit().limit, hi = j->highTwistLimit().limit;
      c->setLimit(glm::radians(j->swing1Limit().limit), glm::radians(j->swing2Limit().limit),
                  glm::radians(0.5f * std::fabs(hi - lo)), 1.f, 0.3f, 1.f);
      world.addConstraint(c.get(), true);
      joints.push_back(std::move(c));
    }
  }

  // Plays the game on and keeps what each moving object went through at every physics step.
  void RecordFromGame(Engine& engine, int frames) {
    states.reserve(movers.size() * size_t(frames));
    long long steps = engine.fixedStepCount();
    for (int f = 0; f < frames; ++f) {
      engine.Tick(kDt);
      if (engine.fixedStepCount() == steps) continue;
      steps = engine.fixedStepCount();
      for (size_t i = 0; i < movers.size(); ++i) {
        const Mover& m = movers[i];
        if (const Rigidbody* rb = m.rb.get())
          states.push_back({BodyPose(rb), BtVec(rb->velocity()), BtVec(rb->angularVelocity())});
        else if (const Collider* c = m.c.get())
          states.push_back({ColliderPose(c), btVector3(0, 0, 0), btVector3(0, 0, 0)});
        else if (stepsRecorded > 0) {  // gone from the game: it stays where it was last seen
          const State last = states[states.size() - movers.size()];
          states.push_back(last);
        }
        else
          states.push_back({m.object->getWorldTransform(), btVector3(0, 0, 0), btVector3(0, 0, 0)});
      }
      ++stepsRecorded;
    }
  }

  // One step from the next recorded state, round and round.
  void Step(float dt) {
    if (stepsRecorded > 0) {
      const State* s = &states[nextStep * movers.size()];
      for (const Mover& m : movers) {
        m.object->setWorldTransform(s->pose);
        m.object->setInterpolationWorldTransform(s->pose);
        if (m.dynamic) {
          m.body->setLinearVelocity(s->v);
          m.body->setAngularVelocity(s->w);
        }
        ++s;
      }
      nextStep = (nextStep + 1) % stepsRecorded;
    }
    world.stepSimulation(dt, 0, dt);
  }
};

void BM_BareBulletSameBodies(benchmark::State& state) {
  Session session;
  std::unique_ptr<BareWorld> bare;
  {
    Engine engine;
    if (!StartBotPlaying(engine)) {
      state.SkipWithError("the game did not reach steady play");
      return;
    }
    bare = std::make_unique<BareWorld>();
    bare->CopyFromGame();
    bare->RecordFromGame(engine, 900);  // 15 s of play: a dozen bounces
  }
  const double stepsPerFrame = g_game.valid ? g_game.stepsPerFrame : 50.0 / 60.0;
  const float step = Time::fixedDeltaTime() > 0.0 ? float(Time::fixedDeltaTime()) : 0.02f;
  double carry = 0;
  long long frames = 0;
  const double c0 = ThreadCpuSeconds();
  BOUNDLE_PROFILE_STEADY_FRAMES();
  for (auto _ : state) {
    carry += stepsPerFrame;
    while (carry >= 1.0) {
      bare->Step(step);
      carry -= 1.0;
    }
    ++frames;
  }
  BOUNDLE_PROFILE_STEADY_FRAMES();
  const double cpu = ThreadCpuSeconds() - c0;
  const double perFrame = cpu / double(std::max(1LL, frames));
  state.counters["cpu_us_per_frame"] = perFrame * 1e6;
  state.counters["bodies"] = bare->bodies;
  state.counters["dynamic_bodies"] = bare->dynamicBodies;
  state.counters["colliders"] = bare->colliders;
  state.counters["joints"] = double(bare->joints.size());
  state.counters["recorded_steps"] = double(bare->stepsRecorded);
  if (g_game.valid && perFrame > 0) state.counters["game_frame_over_bare_physics"] = g_game.cpuPerFrame / perFrame;
}
BENCHMARK(BM_BareBulletSameBodies)->Unit(benchmark::kMicrosecond)->Iterations(6000);
}  // namespace
