// Physics on real Bullet, driven through the engine's frame loop on the simulated clock.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/Physics.h"
#include "tests/support/EngineFixture.h"

using namespace engine;

namespace {

constexpr float kStep = 0.02f;

// Writes every contact and trigger notification it receives as "kind:other-name:other-tag".
class Recorder : public Component {
 public:
  std::vector<std::string> log;
  std::function<void(const Collision&)> onEnter;
  std::function<void(Collider*)> onTrigger;
  Collision lastEnter;

  void OnCollisionEnter(const Collision& c) override {
    log.push_back("enter:" + c.gameObject->name() + ":" + c.gameObject->tag());
    lastEnter = c;
    if (onEnter) onEnter(c);
  }
  void OnCollisionExit(const Collision& c) override {
    log.push_back("exit:" + c.gameObject->name() + ":" + c.gameObject->tag());
  }
  void OnTriggerEnter(Collider* other) override {
    log.push_back("trigger-enter:" + other->gameObject()->name());
    if (onTrigger) onTrigger(other);
  }
  void OnTriggerExit(Collider* other) override { log.push_back("trigger-exit:" + other->gameObject()->name()); }
  int Count(const std::string& entry) const { return int(std::count(log.begin(), log.end(), entry)); }
};

// Runs a callback in every FixedUpdate (before the physics step).
class FixedHook : public Component {
 public:
  std::function<void()> fn;
  void FixedUpdate() override {
    if (fn) fn();
  }
};

class PhysicsTest : public testing_support::EngineTest {
 protected:
  // One frame of exactly one fixed step.
  void Steps(int n) { RunFrames(n, kStep); }

  GameObject* Ground(const std::string& tag = "ground") {
    GameObject* g = GameObject::Create("Ground");
    g->SetTag(tag);
    g->transform()->SetPosition({0.f, -0.5f, 0.f});
    g->AddComponent<BoxCollider>()->SetSize({20.f, 1.f, 20.f});
    return g;
  }
  Rigidbody* Ball(const Vector3& at, float radius = 0.5f, const std::string& name = "Ball") {
    GameObject* b = GameObject::Create(name);
    b->transform()->SetPosition(at);
    b->AddComponent<SphereCollider>()->SetRadius(radius);
    return b->AddComponent<Rigidbody>();
  }
};

// --- impulses, drag, freezing ------------------------------------------------------------------

TEST_F(PhysicsTest, ImpulseChangesVelocityAtOnce) {
  Rigidbody* rb = Ball({0.f, 0.f, 0.f});
  rb->SetMass(1.f);
  rb->AddForce({0.f, 3.5f, 0.f}, ForceMode::Impulse);
  EXPECT_FLOAT_EQ(rb->velocity().y, 3.5f);
  rb->SetMass(2.f);
  rb->AddForce({1.f, 0.f, 0.f}, ForceMode::Impulse);
  EXPECT_FLOAT_EQ(rb->velocity().x, 0.5f);
  rb->AddForce({1.f, 0.f, 0.f}, ForceMode::VelocityChange);
  EXPECT_FLOAT_EQ(rb->velocity().x, 1.5f);
}

class LaunchApex : public PhysicsTest, public ::testing::WithParamInterface<float> {};

TEST_P(LaunchApex, ReachesTheBallisticHeight) {
  const float v = GetParam();
  Rigidbody* rb = Ball({0.f, 0.f, 0.f});
  rb->SetAngularDrag(0.f);
  rb->SetIsKinematic(true);  // hangs still until released
  Steps(3);
  rb->SetIsKinematic(false);
  rb->AddForce({0.f, v, 0.f}, ForceMode::Impulse);
  EXPECT_FLOAT_EQ(rb->velocity().y, v);
  float apex = 0.f;
  for (int i = 0; i < 200 && rb->velocity().y > 0.f; ++i) {
    Steps(1);
    apex = std::max(apex, rb->transform()->position().y);
  }
  const float expected = v * v / (2.f * 9.81f);
  EXPECT_NEAR(apex, expected, 0.04f * expected) << "launched at " << v << " m/s";
}

INSTANTIATE_TEST_SUITE_P(Speeds, LaunchApex, ::testing::Values(5.f, 6.f, 8.f, 12.f));

struct DragCase {
  float drag, angularDrag;
};
class DragLaw : public PhysicsTest, public ::testing::WithParamInterface<DragCase> {};

TEST_P(DragLaw, DampsBothVelocitiesByTheStepFactor) {
  const DragCase d = GetParam();
  Rigidbody* rb = Ball({0.f, 5.f, 0.f});
  rb->SetUseGravity(false);
  rb->SetDrag(d.drag);
  rb->SetAngularDrag(d.angularDrag);
  rb->SetVelocity({0.f, 0.f, 2.f});
  rb->SetAngularVelocity({0.f, 0.f, 6.f});
  const int n = 30;
  Steps(n);
  const float lin = 2.f * std::pow(std::max(0.f, 1.f - d.drag * kStep), float(n));
  const float ang = 6.f * std::pow(std::max(0.f, 1.f - d.angularDrag * kStep), float(n));
  EXPECT_NEAR(rb->velocity().z, lin, 1e-4f + 1e-4f * lin);
  EXPECT_NEAR(rb->angularVelocity().z, ang, 1e-4f + 1e-4f * ang);
  EXPECT_NEAR(rb->angularVelocity().x, 0.f, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Drags, DragLaw,
                         ::testing::Values(DragCase{0.f, 0.f}, DragCase{0.5f, 0.05f}, DragCase{1.f, 3.f},
                                           DragCase{0.f, 60.f}));  // 60 · 0.02 > 1: stops dead

TEST_F(PhysicsTest, AccelerationModesIgnoreMassAndInertia) {
  Rigidbody* light = Ball({0.f, 5.f, 0.f});
  Rigidbody* heavy = Ball({5.f, 5.f, 0.f}, 1.5f);
  heavy->SetMass(40.f);
  for (Rigidbody* rb : {light, heavy}) {
    rb->SetUseGravity(false);
    rb->SetAngularDrag(0.f);
  }
  auto* hook = light->gameObject()->AddComponent<FixedHook>();
  hook->fn = [&] {
    for (Rigidbody* rb : {light, heavy}) {
      rb->AddForce({1.f, 0.f, 0.f}, ForceMode::Acceleration);
      rb->AddTorque({0.f, 0.f, 2.f}, ForceMode::Acceleration);
    }
  };
  Steps(50);  // one second
  for (Rigidbody* rb : {light, heavy}) {
    EXPECT_NEAR(rb->velocity().x, 1.f, 1e-4f);
    EXPECT_NEAR(rb->angularVelocity().z, 2.f, 1e-4f);
  }
  // A continuous torque does depend on inertia.
  hook->fn = [&] {
    for (Rigidbody* rb : {light, heavy}) rb->AddTorque({0.f, 0.f, 1.f}, ForceMode::Force);
  };
  Steps(10);
  const float lightGain = light->angularVelocity().z - 2.f;
  const float heavyGain = heavy->angularVelocity().z - 2.f;
  const float I = light->inertiaTensor().z;
  EXPECT_NEAR(I, 0.4f * 1.f * 0.25f, 1e-5f);  // a solid 1 kg sphere of radius 0.5
  EXPECT_NEAR(lightGain, 10 * kStep / I, 1e-3f);
  EXPECT_LT(heavyGain, lightGain / 100.f);
}

TEST_F(PhysicsTest, FrozenAxesStayPutUnderOffPlaneForces) {
  GameObject* go = GameObject::Create("Jumper");
  go->transform()->SetPosition({0.f, 3.f, 1.5f});
  go->AddComponent<BoxCollider>()->SetSize({0.5f, 1.f, 0.3f});
  auto* rb = go->AddComponent<Rigidbody>();
  rb->SetConstraints(RigidbodyConstraints::FreezePositionZ | RigidbodyConstraints::FreezeRotationX |
                     RigidbodyConstraints::FreezeRotationY);
  auto* hook = go->AddComponent<FixedHook>();
  hook->fn = [&] {
    rb->AddForce({3.f, 0.f, 50.f});
    rb->AddTorque({40.f, -30.f, 2.f});
    rb->AddForceAtPosition({0.f, 0.f, 30.f}, rb->transform()->position() + Vector3(0.3f, 0.4f, 0.f));
  };
  Steps(60);
  EXPECT_FLOAT_EQ(go->transform()->position().z, 1.5f);
  EXPECT_GT(go->transform()->position().x, 0.5f);  // the in-plane push still works
  const Vector3 fwd = go->transform()->forward();
  EXPECT_NEAR(fwd.z, 1.f, 1e-4f);
  EXPECT_GT(std::fabs(rb->angularVelocity().z), 0.1f);
  EXPECT_FLOAT_EQ(rb->angularVelocity().x, 0.f);
  EXPECT_FLOAT_EQ(rb->angularVelocity().y, 0.f);
}

// --- kinematic bodies --------------------------------------------------------------------------

TEST_F(PhysicsTest, KinematicSwitchingStopsAndReleasesABody) {
  Rigidbody* rb = Ball({0.f, 50.f, 0.f});
  Steps(20);
  EXPECT_LT(rb->velocity().y, -3.f);
  rb->SetVelocity(Vector3(0.f));
  rb->SetIsKinematic(true);
  const float held = rb->transform()->position().y;
  Steps(30);
  EXPECT_FLOAT_EQ(rb->transform()->position().y, held);
  rb->AddForce({0.f, 100.f, 0.f}, ForceMode::Impulse);  // ignored while kinematic
  Steps(5);
  EXPECT_FLOAT_EQ(rb->transform()->position().y, held);
  rb->SetIsKinematic(false);
  EXPECT_FLOAT_EQ(rb->velocity().y, 0.f);
  Steps(25);  // half a second of free fall from rest
  EXPECT_NEAR(rb->velocity().y, -9.81f * 0.5f, 0.05f);
  EXPECT_LT(rb->transform()->position().y, held - 1.f);
}

TEST_F(PhysicsTest, KinematicBodiesFollowTheirTransformsAndMoves) {
  Rigidbody* rb = Ball({0.f, 2.f, 0.f});
  rb->SetIsKinematic(true);
  Steps(1);
  rb->transform()->SetPosition({4.f, 2.f, 0.f});  // a rewind sets poses straight on the transform
  Steps(1);
  EXPECT_FLOAT_EQ(rb->position().x, 4.f);
  // A spinning pick-up: the rotation move composes a delta in the body's own frame every step.
  auto* hook = rb->gameObject()->AddComponent<FixedHook>();
  hook->fn = [&] { rb->MoveRotation(rb->rotation() * Euler(Vector3(0.f, 100.f, 0.f) * kStep)); };
  Steps(50);
  EXPECT_NEAR(Angle(rb->transform()->rotation(), Euler(0.f, 100.f, 0.f)), 0.f, 0.1f);
  EXPECT_FLOAT_EQ(rb->transform()->position().x, 4.f);
}

TEST_F(PhysicsTest, DynamicBodyTeleportedThroughItsTransformKeepsFlying) {
  Rigidbody* rb = Ball({0.f, 10.f, 0.f});
  rb->SetUseGravity(false);
  rb->SetVelocity({1.f, 0.f, 0.f});
  Steps(10);
  rb->transform()->SetPosition({-5.f, 3.f, 0.f});
  Steps(10);
  EXPECT_NEAR(rb->transform()->position().x, -5.f + 10 * kStep, 1e-4f);
  EXPECT_NEAR(rb->transform()->position().y, 3.f, 1e-5f);
}

// --- contacts and triggers ---------------------------------------------------------------------

TEST_F(PhysicsTest, ContactBeginAndEndReachTheColliderAndTheBodyObjects) {
  GameObject* ground = Ground();
  auto* groundLog = ground->AddComponent<Recorder>();
  GameObject* jumper = GameObject::Create("Jumper");
  jumper->transform()->SetPosition({0.f, 2.f, 0.f});
  auto* rb = jumper->AddComponent<Rigidbody>();
  auto* bodyLog = jumper->AddComponent<Recorder>();
  GameObject* foot = GameObject::Create("Foot", jumper->transform());
  foot->transform()->SetLocalPosition({0.f, -0.5f, 0.f});
  foot->AddComponent<SphereCollider>()->SetRadius(0.25f);
  auto* footLog = foot->AddComponent<Recorder>();

  Steps(100);  // falls and comes to rest on the ground
  EXPECT_NEAR(foot->transform()->position().y, 0.25f, 0.03f);
  EXPECT_EQ(bodyLog->log, (std::vector<std::string>{"enter:Ground:ground"}));
  EXPECT_EQ(footLog->log, (std::vector<std::string>{"enter:Ground:ground"}));
  EXPECT_EQ(groundLog->log, (std::vector<std::string>{"enter:Foot:Untagged"}));
  // What the body's object learns about the contact.
  const Collision& c = bodyLog->lastEnter;
  EXPECT_EQ(c.rigidbody, nullptr);
  EXPECT_EQ(c.transform, ground->transform());
  ASSERT_GT(c.contactCount(), 0);
  EXPECT_GT(c.GetContact(0).normal.y, 0.9f);  // away from the ground, towards the foot
  EXPECT_LT(c.relativeVelocity.y, -4.f);      // it was falling at the impact
  EXPECT_GT(c.impulse.y, 0.f);
  EXPECT_EQ(groundLog->lastEnter.rigidbody, rb);

  rb->AddForce({0.f, 6.f, 0.f}, ForceMode::Impulse);
  Steps(5);
  EXPECT_EQ(bodyLog->Count("exit:Ground:ground"), 1);
  EXPECT_EQ(footLog->Count("exit:Ground:ground"), 1);
  EXPECT_EQ(groundLog->Count("exit:Foot:Untagged"), 1);
}

// A bounce on every touch-down, the way the jump controller does it: the contact ends once per
// take-off and begins once per landing.
TEST_F(PhysicsTest, BouncingFromContactHandlersCountsEveryTakeOff) {
  Ground();
  Rigidbody* rb = Ball({0.f, 1.f, 0.f}, 0.3f, "Jumper");
  auto* log = rb->gameObject()->AddComponent<Recorder>();
  log->onEnter = [&](const Collision& c) {
    if (!c.gameObject->CompareTag("ground")) return;
    rb->SetVelocity(Vector3(0.f));
    rb->AddForce({0.f, 5.f, 0.f}, ForceMode::Impulse);
  };
  float apex = 0.f;
  for (int i = 0; i < 250; ++i) {
    Steps(1);
    apex = std::max(apex, rb->transform()->position().y - 0.3f);
  }
  const int enters = log->Count("enter:Ground:ground");
  const int exits = log->Count("exit:Ground:ground");
  EXPECT_GE(enters, 4);
  EXPECT_TRUE(exits == enters || exits == enters - 1) << enters << " landings, " << exits << " take-offs";
  EXPECT_NEAR(apex, 25.f / (2.f * 9.81f), 0.06f * 25.f / (2.f * 9.81f));
}

TEST_F(PhysicsTest, KinematicTriggerSeesTheStaticGround) {
  GameObject* ground = Ground();
  auto* groundLog = ground->AddComponent<Recorder>();
  GameObject* hit = GameObject::Create("HitBox");
  hit->transform()->SetPosition({0.f, 1.f, 0.f});
  auto* rb = hit->AddComponent<Rigidbody>();
  rb->SetIsKinematic(true);
  rb->SetUseGravity(false);
  hit->AddComponent<SphereCollider>()->SetIsTrigger(true);
  auto* hitLog = hit->AddComponent<Recorder>();
  Steps(5);
  EXPECT_TRUE(hitLog->log.empty());
  hit->transform()->SetPosition({0.f, 0.3f, 0.f});
  Steps(2);
  EXPECT_EQ(hitLog->log, (std::vector<std::string>{"trigger-enter:Ground"}));
  EXPECT_EQ(groundLog->log, (std::vector<std::string>{"trigger-enter:HitBox"}));
  hit->transform()->SetPosition({0.f, 3.f, 0.f});
  Steps(2);
  EXPECT_EQ(hitLog->Count("trigger-exit:Ground"), 1);
  EXPECT_EQ(groundLog->Count("trigger-exit:HitBox"), 1);
}

TEST_F(PhysicsTest, DynamicBodyPassesThroughAStaticTriggerAndBothAreTold) {
  GameObject* gate = GameObject::Create("Gate");
  gate->AddComponent<BoxCollider>()->SetIsTrigger(true);
  auto* gateLog = gate->AddComponent<Recorder>();
  Rigidbody* rb = Ball({0.f, 3.f, 0.f}, 0.25f);
  auto* ballLog = rb->gameObject()->AddComponent<Recorder>();
  Steps(60);
  EXPECT_LT(rb->transform()->position().y, -2.f);  // not stopped by the trigger
  EXPECT_EQ(gateLog->log, (std::vector<std::string>{"trigger-enter:Ball", "trigger-exit:Ball"}));
  EXPECT_EQ(ballLog->log, (std::vector<std::string>{"trigger-enter:Gate", "trigger-exit:Gate"}));
}

TEST_F(PhysicsTest, TriggerOnADynamicBodyRidesAlongWithoutPushing) {
  Ground();
  GameObject* jumper = GameObject::Create("Jumper");
  jumper->transform()->SetPosition({0.f, 2.f, 0.f});
  jumper->AddComponent<Rigidbody>();
  jumper->AddComponent<SphereCollider>()->SetRadius(0.3f);
  GameObject* head = GameObject::Create("Head", jumper->transform());
  head->transform()->SetLocalPosition({0.f, 0.2f, 0.f});
  head->AddComponent<SphereCollider>()->SetIsTrigger(true);  // radius 0.5 reaches below the body
  auto* bodyLog = jumper->AddComponent<Recorder>();
  Steps(100);
  // The trigger touched the ground but the solid sphere rests on it.
  EXPECT_NEAR(jumper->transform()->position().y, 0.3f, 0.03f);
  EXPECT_EQ(bodyLog->Count("trigger-enter:Ground"), 1);
  EXPECT_EQ(bodyLog->Count("enter:Ground:ground"), 1);
}

// A disabled collider ends its contacts without exit messages, the way a destroyed one does: the
// jump controller counts every exit from the ground as a jump, and switching the jumper's collider
// off after a crash must not add one.
TEST_F(PhysicsTest, ColliderDisabledInsideAContactHandlerEndsItWithoutExitMessages) {
  GameObject* ground = Ground();
  auto* groundLog = ground->AddComponent<Recorder>();
  Rigidbody* rb = Ball({0.f, 1.f, 0.f});
  auto* log = rb->gameObject()->AddComponent<Recorder>();
  log->onEnter = [&](const Collision&) { rb->GetComponent<SphereCollider>()->SetEnabled(false); };
  Steps(60);
  // Both sides heard the beginning, neither hears an end; the ball falls through.
  EXPECT_EQ(log->log, (std::vector<std::string>{"enter:Ground:ground"}));
  EXPECT_EQ(groundLog->log, (std::vector<std::string>{"enter:Ball:Untagged"}));
  EXPECT_EQ(PhysicsWorld::Get().contactPairCount(), 0);
  EXPECT_LT(rb->transform()->position().y, -1.f);
  // Back on: the world takes it back without complaint.
  log->onEnter = nullptr;
  rb->GetComponent<SphereCollider>()->SetEnabled(true);
  Steps(2);
  EXPECT_EQ(PhysicsWorld::Get().colliderCount(), 2);
}

// Messages about a collider stop as soon as it is switched off: a ball landing on two boxes at once
// that switches its collider off on the first beginning never reports the second, and the second
// box hears nothing of it.
TEST_F(PhysicsTest, SwitchingAColliderOffStopsTheMessagesStillDueInThatPass) {
  GameObject* left = Ground();
  left->transform()->SetPosition({-10.f, -0.5f, 0.f});
  auto* leftLog = left->AddComponent<Recorder>();
  GameObject* right = Ground("ledge");
  right->transform()->SetPosition({10.f, -0.5f, 0.f});
  auto* rightLog = right->AddComponent<Recorder>();
  Rigidbody* rb = Ball({0.f, 1.f, 0.f});
  auto* log = rb->gameObject()->AddComponent<Recorder>();
  log->onEnter = [&](const Collision&) { rb->GetComponent<SphereCollider>()->SetEnabled(false); };
  Steps(60);
  ASSERT_EQ(log->log.size(), 1u) << "one beginning, then nothing";
  EXPECT_EQ(leftLog->log.size() + rightLog->log.size(), 1u);
  EXPECT_EQ(log->Count("enter:Ground:ground") + log->Count("enter:Ground:ledge"), 1);
}

// Switching a collider off while it touches, in each of the ways the game does it, ends the contact
// silently on both sides; the pair is forgotten, so switching it back on while still touching
// begins a fresh contact.
struct SwitchOffCase {
  const char* name;
  bool trigger;       // a kinematic trigger on the ground instead of a ball resting on it
  bool wholeObject;   // SetActive on the object instead of SetEnabled on its collider
  bool groundSide;    // the ground's collider is switched off instead of the mover's
};

class SwitchedOffCollider : public PhysicsTest, public ::testing::WithParamInterface<SwitchOffCase> {};

TEST_P(SwitchedOffCollider, EndsItsContactsSilentlyAndBeginsAfreshWhenBack) {
  const SwitchOffCase& p = GetParam();
  GameObject* ground = Ground();
  auto* groundLog = ground->AddComponent<Recorder>();
  GameObject* mover = GameObject::Create("Mover");
  mover->transform()->SetPosition({0.f, p.trigger ? 0.2f : 0.5f, 0.f});
  auto* rb = mover->AddComponent<Rigidbody>();
  rb->SetIsKinematic(p.trigger);
  mover->AddComponent<SphereCollider>()->SetIsTrigger(p.trigger);
  auto* moverLog = mover->AddComponent<Recorder>();
  const std::string enterGround = p.trigger ? "trigger-enter:Ground" : "enter:Ground:ground";
  const std::string enterMover = p.trigger ? "trigger-enter:Mover" : "enter:Mover:Untagged";
  Steps(30);
  ASSERT_EQ(moverLog->log, (std::vector<std::string>{enterGround}));
  ASSERT_EQ(groundLog->log, (std::vector<std::string>{enterMover}));
  ASSERT_EQ(PhysicsWorld::Get().contactPairCount(), 1);

  // The resting ball is held where it is while its collider is away, so it still touches.
  if (!p.trigger) rb->SetIsKinematic(true);
  auto switchTo = [&](bool on) {
    GameObject* target = p.groundSide ? ground : mover;
    if (p.wholeObject) target->SetActive(on);
    else target->GetComponent<Collider>()->SetEnabled(on);
  };
  switchTo(false);
  Steps(5);
  EXPECT_EQ(PhysicsWorld::Get().contactPairCount(), 0);
  EXPECT_EQ(moverLog->log, (std::vector<std::string>{enterGround})) << "no exit for the mover";
  EXPECT_EQ(groundLog->log, (std::vector<std::string>{enterMover})) << "no exit for the ground";

  switchTo(true);
  if (!p.trigger) rb->SetIsKinematic(false);
  Steps(5);
  EXPECT_EQ(moverLog->log, (std::vector<std::string>{enterGround, enterGround}));
  EXPECT_EQ(groundLog->log, (std::vector<std::string>{enterMover, enterMover}));
  EXPECT_EQ(PhysicsWorld::Get().contactPairCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SwitchedOffCollider,
    ::testing::Values(SwitchOffCase{"BallCollider", false, false, false},
                      SwitchOffCase{"BallObject", false, true, false},
                      SwitchOffCase{"GroundUnderABall", false, false, true},
                      SwitchOffCase{"TriggerCollider", true, false, false},
                      SwitchOffCase{"TriggerObject", true, true, false},
                      SwitchOffCase{"GroundUnderATrigger", true, true, true}),
    [](const ::testing::TestParamInfo<SwitchOffCase>& i) { return std::string(i.param.name); });

TEST_F(PhysicsTest, DestroyingABodyInsideAContactHandler) {
  GameObject* ground = Ground();
  auto* groundLog = ground->AddComponent<Recorder>();
  Rigidbody* a = Ball({-1.f, 1.f, 0.f}, 0.5f, "A");
  Rigidbody* b = Ball({1.f, 1.f, 0.f}, 0.5f, "B");
  Handle<GameObject> aObj(a->gameObject());
  // The ground destroys whatever lands on it; A destroys itself as well (twice is harmless).
  groundLog->onEnter = [&](const Collision& c) { Destroy(c.gameObject); };
  a->gameObject()->AddComponent<Recorder>()->onEnter = [&](const Collision&) { Destroy(aObj); };
  Steps(60);
  EXPECT_FALSE(aObj);
  EXPECT_EQ(groundLog->Count("enter:A:Untagged"), 1);
  EXPECT_EQ(groundLog->Count("enter:B:Untagged"), 1);
  EXPECT_EQ(groundLog->Count("exit:A:Untagged"), 0);  // a destroyed collider ends silently
  EXPECT_EQ(PhysicsWorld::Get().bodyCount(), 0);
  EXPECT_EQ(PhysicsWorld::Get().colliderCount(), 1);
  EXPECT_EQ(PhysicsWorld::Get().contactPairCount(), 0);
  (void)b;
}

TEST_F(PhysicsTest, KinematicToggleInsideAHandlerAndReleaseLater) {
  Ground();
  Rigidbody* rb = Ball({0.f, 1.f, 0.f});
  auto* log = rb->gameObject()->AddComponent<Recorder>();
  log->onEnter = [&](const Collision&) {
    rb->SetVelocity(Vector3(0.f));
    rb->SetIsKinematic(true);
    rb->GetComponent<Collider>()->SetEnabled(false);
  };
  Steps(40);
  const float y = rb->transform()->position().y;
  EXPECT_GT(y, 0.3f);
  Steps(20);
  EXPECT_FLOAT_EQ(rb->transform()->position().y, y);
  rb->GetComponent<Collider>()->SetEnabled(true);
  rb->SetIsKinematic(false);
  Steps(40);
  EXPECT_NEAR(rb->transform()->position().y, 0.5f, 0.03f);  // back on the ground
}

TEST_F(PhysicsTest, LayerMatrixLetsBodiesPassThrough) {
  Layers::Define(8, "Ghost");
  GameObject* ground = Ground();
  Rigidbody* ghost = Ball({-2.f, 1.f, 0.f});
  ghost->gameObject()->SetLayer(8);
  Rigidbody* solid = Ball({2.f, 1.f, 0.f});
  Physics::IgnoreLayerCollision(8, ground->layer());
  EXPECT_TRUE(Physics::GetIgnoreLayerCollision(0, 8));
  Steps(50);
  EXPECT_LT(ghost->transform()->position().y, -2.f);
  EXPECT_NEAR(solid->transform()->position().y, 0.5f, 0.03f);
  // Turning the pair back on takes effect for pairs that meet from then on.
  Physics::IgnoreLayerCollision(8, 0, false);
  ghost->transform()->SetPosition({-2.f, 1.f, 0.f});
  ghost->SetVelocity(Vector3(0.f));
  Steps(50);
  EXPECT_NEAR(ghost->transform()->position().y, 0.5f, 0.03f);
}

TEST_F(PhysicsTest, RaycastFindsTheNearestColliderOnTheMaskedLayers) {
  GameObject* ground = Ground();
  Rigidbody* ball = Ball({0.f, 2.f, 0.f});
  ball->SetIsKinematic(true);
  ball->gameObject()->SetLayer(9);
  RaycastHit hit;
  ASSERT_TRUE(Physics::Raycast({0.f, 10.f, 0.f}, Vec3::down, 100.f, hit));
  EXPECT_EQ(hit.collider, ball->GetComponent<Collider>());
  EXPECT_EQ(hit.rigidbody, ball);
  EXPECT_NEAR(hit.distance, 7.5f, 1e-3f);
  ASSERT_TRUE(Physics::Raycast({0.f, 10.f, 0.f}, Vec3::down, 100.f, hit, ~(1u << 9)));
  EXPECT_EQ(hit.transform, ground->transform());
  EXPECT_NEAR(hit.point.y, 0.f, 1e-3f);
  EXPECT_NEAR(hit.normal.y, 1.f, 1e-4f);
  EXPECT_FALSE(Physics::Raycast({0.f, 10.f, 0.f}, Vec3::up, 100.f));
  EXPECT_FALSE(Physics::Raycast({0.f, 10.f, 0.f}, Vec3::down, 5.f));
}

// --- joints ------------------------------------------------------------------------------------

class JointTest : public PhysicsTest {
 protected:
  // A 1 m limb hanging from a kinematic anchor body by its top end.
  void Build(const Vector3& at = {0.f, 3.f, 0.f}) {
    hip = at;
    anchorObj = GameObject::Create("Hip");
    anchorObj->transform()->SetPosition(at);
    auto* anchorBody = anchorObj->AddComponent<Rigidbody>();
    anchorBody->SetIsKinematic(true);
    limb = GameObject::Create("Leg", anchorObj->transform());
    limb->transform()->SetLocalPosition({0.f, -0.5f, 0.f});
    limb->AddComponent<BoxCollider>()->SetSize({0.2f, 1.f, 0.2f});
    body = limb->AddComponent<Rigidbody>();
    joint = limb->AddComponent<CharacterJoint>();
    joint->SetConnectedBody(anchorBody);
    joint->SetAnchor({0.f, 0.5f, 0.f});
    joint->SetAxis({0.f, 1.f, 0.f});
    joint->SetSwingAxis({0.f, 0.f, 1.f});
    joint->SetSwing1Limit({30.f});
    joint->SetSwing2Limit({30.f});
    joint->SetLowTwistLimit({-10.f});
    joint->SetHighTwistLimit({10.f});
    hook = limb->AddComponent<FixedHook>();
  }
  // Angle of the limb away from hanging straight down, in degrees.
  float SwingAngle() const {
    Vector3 up = limb->transform()->up();
    return std::acos(std::clamp(up.y, -1.f, 1.f)) * Mathf::Rad2Deg;
  }
  Vector3 TopEnd() const { return limb->transform()->TransformPoint({0.f, 0.5f, 0.f}); }

  Vector3 hip{0.f};
  GameObject* anchorObj = nullptr;
  GameObject* limb = nullptr;
  Rigidbody* body = nullptr;
  CharacterJoint* joint = nullptr;
  FixedHook* hook = nullptr;
};

TEST_F(JointTest, SwingLimitsHoldUnderAHardPush) {
  struct Push {
    Vector3 force;
    const char* what;
  };
  // Five times the limb's weight at its far end, in each direction.
  for (const Push& p : {Push{{50.f, 0.f, 0.f}, "swing 1 (about z)"}, Push{{0.f, 0.f, -50.f}, "swing 2 (about x)"},
                        Push{{-35.f, 0.f, 35.f}, "both swings"}}) {
    if (hook) hook->fn = nullptr;
    Build({10.f * p.force.x, 3.f, 10.f * p.force.z});  // a fresh limb, far from the others
    hook->fn = [this, p] {
      body->AddForceAtPosition(p.force, limb->transform()->TransformPoint({0.f, -0.5f, 0.f}));
    };
    // Bullet's limits act once passed: the limb overshoots for a step or two on the first
    // arrival, then rests on the limit, leaving it by at most one step's worth of push.
    float worst = 0.f, settledLow = 180.f, settledHigh = 0.f;
    for (int i = 0; i < 100; ++i) {
      Steps(1);
      worst = std::max(worst, SwingAngle());
      if (i >= 60) {
        settledLow = std::min(settledLow, SwingAngle());
        settledHigh = std::max(settledHigh, SwingAngle());
      }
    }
    EXPECT_LE(worst, 30.f + 4.f) << p.what;
    EXPECT_GE(settledLow, 28.f) << p.what;
    EXPECT_LE(settledHigh, 30.f + 3.5f) << p.what;
    EXPECT_LT(glm::length(TopEnd() - hip), 0.03f) << p.what;  // the socket holds
  }
}

TEST_F(JointTest, LimitsLoosenedAfterCreationTakeEffect) {
  Build();
  hook->fn = [&] { body->AddForceAtPosition({50.f, 0.f, 0.f}, limb->transform()->TransformPoint({0.f, -0.5f, 0.f})); };
  Steps(60);
  EXPECT_NEAR(SwingAngle(), 30.f, 3.f);
  SoftJointLimit l = joint->swing1Limit();
  l.limit += 30.f;
  joint->SetSwing1Limit(l);
  Steps(60);
  EXPECT_NEAR(SwingAngle(), 60.f, 3.f);
  // A new swing axis rebuilds the joint around the same rest pose: pushing along x now turns
  // the limb about the swing-2 axis, still 30°.
  joint->SetSwingAxis({1.f, 0.f, 0.f});
  Steps(80);
  EXPECT_NEAR(SwingAngle(), 30.f, 3.f);
  EXPECT_TRUE(joint->isBuilt());
}

TEST_F(JointTest, TwistStaysBetweenItsLowAndHighLimits) {
  struct Case {
    float torque, low, high, expected;
  };
  float x = 0.f;
  for (const Case& c : {Case{0.5f, -10.f, 70.f, 70.f}, Case{-0.5f, -10.f, 70.f, -10.f},
                        Case{-0.5f, 0.f, 40.f, 0.f}, Case{0.5f, 0.f, 40.f, 40.f}}) {
    if (hook) hook->fn = nullptr;
    Build({x += 5.f, 3.f, 0.f});
    joint->SetLowTwistLimit({c.low});
    joint->SetHighTwistLimit({c.high});
    hook->fn = [this, c] { body->AddTorque({0.f, c.torque, 0.f}); };
    float lo = 180.f, hi = -180.f;
    for (int i = 0; i < 120; ++i) {
      Steps(1);
      const Vector3 f = limb->transform()->forward();
      const float twist = std::atan2(f.x, f.z) * Mathf::Rad2Deg;
      if (i >= 80) {
        lo = std::min(lo, twist);
        hi = std::max(hi, twist);
      }
    }
    EXPECT_NEAR(lo, c.expected, 2.f) << "torque " << c.torque << " in [" << c.low << ", " << c.high << "]";
    EXPECT_NEAR(hi, c.expected, 2.f) << "torque " << c.torque << " in [" << c.low << ", " << c.high << "]";
    EXPECT_LT(SwingAngle(), 2.f);
  }
}

// A kinematic bone on a spinning, falling, bouncing dynamic body (a rider's head on the jumper):
// the bone rides where its transform is after every step, not one step behind, and a limb
// hanging from it stays on its joint.
TEST_F(JointTest, ALimbStaysOnAKinematicBoneOfASpinningBouncingBody) {
  Ground();
  Rigidbody* carrier = Ball({0.f, 2.f, 0.f}, 0.3f, "Carrier");
  carrier->SetConstraints(RigidbodyConstraints::FreezePositionZ | RigidbodyConstraints::FreezeRotationX |
                          RigidbodyConstraints::FreezeRotationY);
  carrier->SetAngularDrag(0.f);
  carrier->SetMaxAngularVelocity(30.f);
  Build();
  anchorObj->transform()->SetParent(carrier->transform());
  anchorObj->transform()->SetLocalPosition({0.f, 1.2f, 0.f});
  carrier->SetVelocity({3.f, 2.f, 0.f});
  carrier->SetAngularVelocity({0.f, 0.f, 25.f});
  Rigidbody* bone = anchorObj->GetComponent<Rigidbody>();
  float worstBone = 0.f, worstLimb = 0.f;
  bool bounced = false;
  for (int i = 0; i < 150; ++i) {
    const float vy = carrier->velocity().y;
    Steps(1);
    bounced |= vy < -1.f && carrier->velocity().y > 0.f;
    worstBone = std::max(worstBone, glm::length(bone->position() - anchorObj->transform()->position()));
    worstLimb = std::max(worstLimb, glm::length(TopEnd() - anchorObj->transform()->position()));
  }
  EXPECT_TRUE(bounced);
  EXPECT_LT(worstBone, 1e-3f);
  EXPECT_LT(worstLimb, 1e-3f);
}

TEST_F(JointTest, JointsSurviveKinematicSwitchingOfEitherBody) {
  Build();
  body->SetIsKinematic(true);
  Steps(5);
  // Two kinematic ends: the joint holds nothing and waits outside Bullet.
  EXPECT_FALSE(joint->isBuilt());
  body->SetIsKinematic(false);
  anchorObj->GetComponent<Rigidbody>()->SetIsKinematic(false);
  anchorObj->GetComponent<Rigidbody>()->SetIsKinematic(true);
  hook->fn = [&] { body->AddForce({0.f, 0.f, 60.f}); };
  Steps(60);
  EXPECT_LE(SwingAngle(), 33.f);
  EXPECT_LT(glm::length(TopEnd() - Vector3(0.f, 3.f, 0.f)), 0.03f);
  // The anchor body leaves: the joint comes down, the limb falls free.
  Destroy(anchorObj->GetComponent<Rigidbody>());
  Steps(30);
  EXPECT_FALSE(joint->isBuilt());
  EXPECT_LT(TopEnd().y, 2.f);
}

// Kinematic bodies that nothing can touch or hangs from, like a ragdoll's bones while the
// animation drives them, stay out of Bullet; they join where their transforms are the moment
// they take part.
TEST_F(JointTest, AJointBetweenKinematicBodiesKeepsTheRestPoseOfItsFirstSyncUntilALimbTurnsDynamic) {
  Build();
  Collider* box = limb->GetComponent<Collider>();
  body->SetIsKinematic(true);
  box->SetEnabled(false);
  Steps(2);
  EXPECT_EQ(PhysicsWorld::Get().simulatedBodyCount(), 0);
  EXPECT_EQ(PhysicsWorld::Get().simulatedJointCount(), 0);
  EXPECT_FALSE(joint->isBuilt());
  // Moved by the animation while kinematic: 80 degrees out, and the hip carried sideways.
  limb->transform()->SetLocalRotation(AngleAxis(80.f, Vec3::forward));
  anchorObj->transform()->SetPosition(hip + Vector3(1.f, 0.f, 0.f));
  hip += Vector3(1.f, 0.f, 0.f);
  Steps(3);
  EXPECT_FLOAT_EQ(limb->transform()->localEulerAngles().z, 80.f) << "nothing steps a body outside Bullet";
  // Turning dynamic (collider on, as a ragdoll does): the limb starts where it is and the joint,
  // whose rest is the hanging pose of the first sync, swings it back inside its 30 degrees.
  const Vector3 at = limb->transform()->position();
  box->SetEnabled(true);
  body->SetIsKinematic(false);
  PhysicsWorld::Get().Sync();
  EXPECT_EQ(PhysicsWorld::Get().simulatedBodyCount(), 2) << "the limb and the anchor it hangs from";
  EXPECT_TRUE(joint->isBuilt());
  EXPECT_LT(glm::distance(body->position(), at), 1e-5f);
  EXPECT_NEAR(EulerAngles(body->rotation()).z, 80.f, 1e-3f);
  Steps(100);
  EXPECT_LE(SwingAngle(), 33.f);
  EXPECT_LT(glm::length(TopEnd() - hip), 0.03f);
  // Kinematic again: both leave Bullet, the limb stays where it hung.
  const Vector3 hung = limb->transform()->position();
  body->SetIsKinematic(true);
  box->SetEnabled(false);
  Steps(3);
  EXPECT_EQ(PhysicsWorld::Get().simulatedBodyCount(), 0);
  EXPECT_LT(glm::distance(limb->transform()->position(), hung), 1e-4f);
}

TEST_F(PhysicsTest, AKinematicBodyWithoutCollidersJoinsTheStepWhereItIsWhenItTurnsDynamicAndLands) {
  Ground();
  GameObject* go = GameObject::Create("Crate");
  go->transform()->SetPosition({0.f, 2.f, 0.f});
  auto* rb = go->AddComponent<Rigidbody>();
  rb->SetIsKinematic(true);
  auto* box = go->AddComponent<BoxCollider>();
  box->SetSize(Vector3(0.5f));
  box->SetEnabled(false);
  Steps(2);
  EXPECT_EQ(PhysicsWorld::Get().simulatedBodyCount(), 0);
  // Carried by its transform and a kinematic move while outside.
  go->transform()->SetPosition({3.f, 1.f, 0.f});
  Steps(1);
  rb->MovePosition({4.f, 1.f, 0.f});
  Steps(1);
  EXPECT_EQ(go->transform()->position(), Vector3(4.f, 1.f, 0.f)) << "a kinematic move ends at its target";
  EXPECT_EQ(rb->position(), Vector3(4.f, 1.f, 0.f));
  box->SetEnabled(true);
  rb->SetIsKinematic(false);
  Steps(1);
  EXPECT_EQ(PhysicsWorld::Get().simulatedBodyCount(), 1);
  EXPECT_NEAR(go->transform()->position().x, 4.f, 1e-4f);
  EXPECT_NEAR(go->transform()->position().y, 1.f, 0.01f) << "it starts from rest where it was";
  Steps(100);
  EXPECT_NEAR(go->transform()->position().y, 0.25f, 0.03f) << "it lands on the ground and stays on it";
  EXPECT_NEAR(go->transform()->position().x, 4.f, 0.01f);
}

TEST_F(PhysicsTest, ConfigurableJointLocksAndLimitsAxes) {
  GameObject* a = GameObject::Create("Stick");
  a->transform()->SetPosition({0.f, 2.f, 0.f});
  a->AddComponent<BoxCollider>()->SetSize({0.1f, 1.f, 0.1f});
  auto* rb = a->AddComponent<Rigidbody>();
  auto* j = a->AddComponent<ConfigurableJoint>();  // held to the world
  j->SetAnchor({0.f, 0.5f, 0.f});
  j->SetAxis({0.f, 0.f, 1.f});
  j->SetSecondaryAxis({0.f, 1.f, 0.f});
  j->SetXMotion(ConfigurableJointMotion::Locked);
  j->SetYMotion(ConfigurableJointMotion::Locked);
  j->SetZMotion(ConfigurableJointMotion::Locked);
  j->SetAngularXMotion(ConfigurableJointMotion::Limited);  // about z: the plane of the game
  j->SetLowAngularXLimit({-20.f});
  j->SetHighAngularXLimit({20.f});
  j->SetAngularYMotion(ConfigurableJointMotion::Locked);
  j->SetAngularZMotion(ConfigurableJointMotion::Locked);
  auto* hook = a->AddComponent<FixedHook>();
  hook->fn = [&] { rb->AddForceAtPosition({100.f, 0.f, 50.f}, a->transform()->TransformPoint({0.f, -0.5f, 0.f})); };
  Steps(80);
  const Vector3 up = a->transform()->up();
  EXPECT_NEAR(std::acos(up.y) * Mathf::Rad2Deg, 20.f, 2.5f);
  EXPECT_NEAR(up.z, 0.f, 0.02f);  // no turn out of the plane
  EXPECT_LT(glm::length(a->transform()->TransformPoint({0.f, 0.5f, 0.f}) - Vector3(0.f, 2.5f, 0.f)), 0.02f);
}

// --- bookkeeping -------------------------------------------------------------------------------

TEST_F(PhysicsTest, CollidersJoinTheNearestBodyAndCentreOfMassFollows) {
  GameObject* root = GameObject::Create("Pogo");
  auto* rb = root->AddComponent<Rigidbody>();
  rb->SetMass(2.f);
  GameObject* top = GameObject::Create("Top", root->transform());
  top->transform()->SetLocalPosition({0.f, 1.f, 0.f});
  top->AddComponent<BoxCollider>()->SetSize({1.f, 1.f, 1.f});
  GameObject* bottom = GameObject::Create("Bottom", root->transform());
  bottom->transform()->SetLocalPosition({0.f, -1.f, 0.f});
  bottom->AddComponent<BoxCollider>()->SetSize({1.f, 1.f, 1.f});
  GameObject* loose = GameObject::Create("Loose", bottom->transform());
  loose->AddComponent<SphereCollider>();
  auto* looseBody = loose->AddComponent<Rigidbody>();
  Steps(1);
  EXPECT_EQ(top->GetComponent<Collider>()->attachedRigidbody(), rb);
  EXPECT_EQ(loose->GetComponent<Collider>()->attachedRigidbody(), looseBody);
  EXPECT_EQ(rb->attachedColliders().size(), 2u);
  EXPECT_NEAR(glm::length(rb->centerOfMass()), 0.f, 1e-5f);
  // Two 1 kg cubes 1 m either side: about x, 2 · (1/6 + 1) kg·m².
  EXPECT_NEAR(rb->inertiaTensor().x, 2.f * (1.f / 6.f + 1.f), 1e-4f);
  rb->SetCenterOfMass({0.f, -1.f, 0.f});
  EXPECT_NEAR(rb->worldCenterOfMass().y, root->transform()->position().y - 1.f, 1e-5f);
  top->GetComponent<Collider>()->SetEnabled(false);
  rb->ResetCenterOfMass();
  EXPECT_NEAR(rb->centerOfMass().y, -1.f, 1e-5f);
  EXPECT_EQ(rb->attachedColliders().size(), 1u);
}

TEST_F(PhysicsTest, StaticCollidersThatMoveAreFollowed) {
  GameObject* ground = Ground();
  Rigidbody* ball = Ball({3.f, 0.5f, 0.f});
  Steps(10);
  EXPECT_NEAR(ball->transform()->position().y, 0.5f, 0.03f);
  ground->transform()->SetPosition({-30.f, -0.5f, 0.f});  // pulled away from under the ball
  Steps(30);
  EXPECT_LT(ball->transform()->position().y, -0.5f);
}

TEST_F(PhysicsTest, TheSameRunGivesTheSameResult) {
  auto run = [&] {
    Ground();
    std::vector<Rigidbody*> balls;
    for (int i = 0; i < 6; ++i) balls.push_back(Ball({0.1f * float(i), 1.f + 1.1f * float(i), 0.05f * float(i)}));
    balls[0]->AddTorque({0.f, 0.f, 3.f}, ForceMode::Impulse);
    Steps(120);
    std::vector<float> out;
    for (Rigidbody* rb : balls) {
      Vector3 p = rb->transform()->position();
      out.insert(out.end(), {p.x, p.y, p.z});
    }
    return out;
  };
  std::vector<float> first = run();
  engine_.reset();
  engine_ = std::make_unique<Engine>();
  std::vector<float> second = run();
  EXPECT_EQ(first, second);
}

TEST_F(PhysicsTest, SceneUnloadLeavesAnEmptyWorld) {
  SceneManager::Register("Arena", [](Scene&) {
    GameObject* g = GameObject::Create("Ground");
    g->AddComponent<BoxCollider>()->SetSize({10.f, 1.f, 10.f});
    GameObject* b = GameObject::Create("Ball");
    b->transform()->SetPosition({0.f, 3.f, 0.f});
    b->AddComponent<SphereCollider>();
    auto* rb = b->AddComponent<Rigidbody>();
    auto* j = b->AddComponent<CharacterJoint>();
    (void)rb;
    (void)j;
  });
  SceneManager::Register("Empty", [](Scene&) {});
  BuildScene("Arena");
  RunFrames(30);
  EXPECT_EQ(PhysicsWorld::Get().bodyCount(), 1);
  EXPECT_EQ(PhysicsWorld::Get().colliderCount(), 2);
  BuildScene("Empty");
  EXPECT_EQ(PhysicsWorld::Get().bodyCount(), 0);
  EXPECT_EQ(PhysicsWorld::Get().colliderCount(), 0);
  EXPECT_EQ(PhysicsWorld::Get().contactPairCount(), 0);
  RunFrames(5);
  SceneManager::ClearRegistry();
}

}  // namespace
