// One physics step of a play scene: a bouncing jumper, its 11-bone ragdoll hanging on character
// joints (falling free, the worst case), a pogo stick, a kinematic hit box trigger, the ground
// and 30 static props. Also the heap allocations per step (target 0: the contact bookkeeping and
// its delivery reuse their storage). Run against the Release build for figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "bench/AllocCounter.h"
#include "engine/Engine.h"
#include "engine/Object.h"
#include "engine/Physics.h"

using namespace engine;

namespace {

// Keeps the bounce going for as long as the benchmark steps: each landing on the ground launches
// the body again, so contacts keep beginning and ending instead of the jumper coming to rest.
class Bouncer : public Component {
 public:
  Rigidbody* rb = nullptr;
  void OnCollisionEnter(const Collision& c) override {
    if (!c.gameObject->CompareTag("ground")) return;
    // Clearing the velocity first makes every take-off equally strong; otherwise the impulse would
    // add to whatever speed the landing left. The push follows the body's own up axis, so a tilted
    // jumper also travels sideways.
    rb->SetVelocity(Vector3(0.f));
    rb->AddForce(transform()->up() * 6.f, ForceMode::Impulse);
  }
};

void BuildScene(bool ragdollFree) {
  GameObject* ground = GameObject::Create("Ground");
  ground->SetTag("ground");
  ground->transform()->SetPosition({0.f, -0.5f, 0.f});
  ground->AddComponent<BoxCollider>()->SetSize({60.f, 1.f, 10.f});
  for (int i = 0; i < 30; ++i) {
    GameObject* prop = GameObject::Create("Prop");
    // The row runs from x = -20 to -20 + 1.4 * 29 = 20.6 and stands on the ground's top face at y
    // = 0. At z = 3 it stays clear of the jumper, whose z is frozen at 0.
    prop->transform()->SetPosition({-20.f + 1.4f * float(i), 0.5f, 3.f});
    prop->AddComponent<BoxCollider>()->SetSize({0.5f, 1.f, 0.5f});
  }

  GameObject* jumper = GameObject::Create("Jumper");
  jumper->transform()->SetPosition({0.f, 1.5f, 0.f});
  auto* body = jumper->AddComponent<Rigidbody>();
  body->SetConstraints(RigidbodyConstraints::FreezePositionZ | RigidbodyConstraints::FreezeRotationX |
                       RigidbodyConstraints::FreezeRotationY);
  jumper->AddComponent<CapsuleCollider>()->SetRadius(0.2f);
  jumper->AddComponent<Bouncer>()->rb = body;

  GameObject* hit = GameObject::Create("HitBox", jumper->transform());
  hit->transform()->SetLocalPosition({0.f, 1.2f, 0.f});
  auto* hitBody = hit->AddComponent<Rigidbody>();
  hitBody->SetIsKinematic(true);
  hit->AddComponent<SphereCollider>()->SetIsTrigger(true);

  GameObject* pogo = GameObject::Create("Pogo", jumper->transform());
  pogo->AddComponent<Rigidbody>()->SetIsKinematic(true);
  pogo->AddComponent<CapsuleCollider>()->SetRadius(0.05f);

  // Ragdoll: pelvis, spine, head, two arms of two bones, two legs of two bones.
  GameObject* pelvis = GameObject::Create("Pelvis", jumper->transform());
  pelvis->transform()->SetLocalPosition({0.f, 1.f, 0.f});
  auto* pelvisBody = pelvis->AddComponent<Rigidbody>();
  // With ragdollFree false the bones are kinematic and forces do not move them; with true the
  // solver moves them and the joints have work to do. Both cases build the same bodies and joints,
  // so their times compare directly.
  pelvisBody->SetIsKinematic(!ragdollFree);
  pelvis->AddComponent<BoxCollider>()->SetSize({0.3f, 0.2f, 0.2f});
  // Adds one bone jointed to its parent's body and returns its transform and body, so that the
  // next bone of the limb can hang from it.
  auto bone = [&](const char* name, Transform* parent, Rigidbody* parentBody, Vector3 local, Vector3 size) {
    GameObject* b = GameObject::Create(name, parent);
    b->transform()->SetLocalPosition(local);
    auto* rb = b->AddComponent<Rigidbody>();
    rb->SetIsKinematic(!ragdollFree);
    b->AddComponent<BoxCollider>()->SetSize(size);
    auto* j = b->AddComponent<CharacterJoint>();
    j->SetConnectedBody(parentBody);
    // Puts the joint at the end of the bone facing its parent, half its height from the centre.
    // The forearm hangs at y = -0.3 with height 0.3, so its anchor is +0.15; the spine sits above
    // the pelvis with height 0.4, so its anchor is -0.2.
    j->SetAnchor({0.f, size.y * 0.5f * (local.y < 0.f ? 1.f : -1.f), 0.f});
    j->SetAxis({0.f, 1.f, 0.f});
    return std::pair<Transform*, Rigidbody*>(b->transform(), rb);
  };
  auto spine = bone("Spine", pelvis->transform(), pelvisBody, {0.f, 0.3f, 0.f}, {0.3f, 0.4f, 0.2f});
  bone("Head", spine.first, spine.second, {0.f, 0.35f, 0.f}, {0.2f, 0.25f, 0.2f});
  for (float side : {-1.f, 1.f}) {
    auto upperArm = bone("Arm", spine.first, spine.second, {0.25f * side, 0.1f, 0.f}, {0.1f, 0.3f, 0.1f});
    bone("Forearm", upperArm.first, upperArm.second, {0.f, -0.3f, 0.f}, {0.08f, 0.3f, 0.08f});
    auto thigh = bone("Leg", pelvis->transform(), pelvisBody, {0.1f * side, -0.3f, 0.f}, {0.12f, 0.4f, 0.12f});
    bone("Knee", thigh.first, thigh.second, {0.f, -0.4f, 0.f}, {0.1f, 0.4f, 0.1f});
  }
}

void BM_PhysicsStep(benchmark::State& state) {
  auto e = std::make_unique<Engine>();
  BuildScene(state.range(0) != 0);
  for (int i = 0; i < 50; ++i) e->Tick(0.02);  // settle into the bounce
  PhysicsWorld& world = PhysicsWorld::Get();
  std::size_t allocs = 0, worst = 0;
  long long steps = 0;
  for (auto _ : state) {
    bench::AllocCounter::Arm();
    // Steps the physics world directly rather than through Tick(), which keeps the rest of the
    // engine's frame out of the measurement.
    world.FixedStep(0.02f);
    const std::size_t n = bench::AllocCounter::Disarm();
    allocs += n;
    worst = std::max(worst, n);
    ++steps;
  }
  state.counters["allocs_per_step"] = double(allocs) / double(std::max(1LL, steps));
  state.counters["worst_step_allocs"] = double(worst);
  state.counters["bodies"] = world.bodyCount();
  state.counters["colliders"] = world.colliderCount();
  e.reset();
}
BENCHMARK(BM_PhysicsStep)->Arg(0)->Arg(1)->ArgName("ragdollFree")->Unit(benchmark::kMicrosecond);

}  // namespace
