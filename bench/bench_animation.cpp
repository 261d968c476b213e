// The animation pass for a crowd: 40 humanoids of 22 bones, each with a three-state controller
// (triggers switching states now and then, some with cross-fades), a head aim and an arm IK
// constraint following a moving jumper. Target: 0.3 ms or less per frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bench/AllocCounter.h"
#include "engine/Animator.h"
#include "engine/Engine.h"
#include "engine/Object.h"
#include "engine/Prefs.h"
#include "engine/Rig.h"

namespace {
using namespace engine;
using bench::AllocCounter;

// Parents must stand before their children, because BuildCrowd looks up each bone's parent among
// those already created. The order also matters by index: 5 is the head, and 11, 12 and 13 are the
// right arm, forearm and hand that the constraints use. The same paths name the curves in
// MakeClip.
const char* const kBones[] = {
    "Hips",
    "Hips/Spine",
    "Hips/Spine/Spine1",
    "Hips/Spine/Spine1/Spine2",
    "Hips/Spine/Spine1/Spine2/Neck",
    "Hips/Spine/Spine1/Spine2/Neck/Head",
    "Hips/Spine/Spine1/Spine2/LeftShoulder",
    "Hips/Spine/Spine1/Spine2/LeftShoulder/LeftArm",
    "Hips/Spine/Spine1/Spine2/LeftShoulder/LeftArm/LeftForeArm",
    "Hips/Spine/Spine1/Spine2/LeftShoulder/LeftArm/LeftForeArm/LeftHand",
    "Hips/Spine/Spine1/Spine2/RightShoulder",
    "Hips/Spine/Spine1/Spine2/RightShoulder/RightArm",
    "Hips/Spine/Spine1/Spine2/RightShoulder/RightArm/RightForeArm",
    "Hips/Spine/Spine1/Spine2/RightShoulder/RightArm/RightForeArm/RightHand",
    "Hips/LeftUpLeg",
    "Hips/LeftUpLeg/LeftLeg",
    "Hips/LeftUpLeg/LeftLeg/LeftFoot",
    "Hips/LeftUpLeg/LeftLeg/LeftFoot/LeftToe",
    "Hips/RightUpLeg",
    "Hips/RightUpLeg/RightLeg",
    "Hips/RightUpLeg/RightLeg/RightFoot",
    "Hips/RightUpLeg/RightLeg/RightFoot/RightToe",
};

std::shared_ptr<AnimationClip> MakeClip(const char* name, float length, bool loop, float amount) {
  auto c = std::make_shared<AnimationClip>(name, length, loop);
  int i = 0;
  for (const char* path : kBones) {
    BoneCurve& curve = c->Curve(path);
    for (int k = 0; k <= 4; ++k) {
      float t = length * float(k) / 4.f;
      // The sign alternates from key to key and the size grows by bone, in a cycle of 1, 2, 3.
      // With amount 6, bone 1 gets -12, 12, -12, 12, -12 degrees about x. The first and last keys
      // are equal, so a looping clip closes without a jump.
      float a = amount * float((k % 2) * 2 - 1) * float(1 + i % 3);
      curve.RotationEuler(t, {a, a * 0.5f, -a * 0.3f});
    }
    // Only the hips, the first bone, also move: their height goes 1, 1.05, 1, 1.05, 1 over the
    // five keys.
    if (i == 0)
      for (int k = 0; k <= 4; ++k) curve.Position(length * float(k) / 4.f, {0.f, 1.f + 0.05f * float(k % 2), 0.f});
    ++i;
  }
  return c;
}

std::shared_ptr<AnimatorController> MakeController() {
  auto c = std::make_shared<AnimatorController>();
  c->AddTrigger("jump").AddTrigger("applause").AddTrigger("idle");
  AnimatorState& idle = c->AddState("idle", MakeClip("idle", 2.f, true, 6.f));
  idle.AddTransition("jump").OnTrigger("jump").CrossFade(0.2f);
  idle.AddTransition("applause").OnTrigger("applause");
  // A jump returns to idle through its exit time, without a trigger. Applause loops, so it lasts
  // until the "idle" trigger is set.
  c->AddState("jump", MakeClip("jump", 1.f, false, 20.f)).AddTransition("idle").ExitTime(1.f).CrossFade(0.25f);
  c->AddState("applause", MakeClip("applause", 0.8f, true, 12.f)).AddTransition("idle").OnTrigger("idle");
  c->defaultState = "idle";
  return c;
}

// Borrowed pointers to scene objects, used only while the Engine they were created under is alive.
struct Crowd {
  std::vector<Animator*> animators;
  Transform* jumper = nullptr;
};

Crowd BuildCrowd(int count) {
  Crowd crowd;
  auto controller = MakeController();
  crowd.jumper = GameObject::Create("Jumper")->transform();
  for (int n = 0; n < count; ++n) {
    GameObject* root = GameObject::Create("Spectator" + std::to_string(n));
    // Rows of ten: spectator 23 stands at x = 3 * 1.5 - 7 = -2.5 and z = 4 + 2 * 1.5 = 7.
    root->transform()->SetPosition({float(n % 10) * 1.5f - 7.f, 0.f, 4.f + float(n / 10) * 1.5f});
    for (const char* path : kBones) {
      std::string p(path);
      size_t slash = p.rfind('/');
      // "Hips" has no slash and hangs from the root. "Hips/Spine" is split into the parent path
      // "Hips" and the name "Spine"; with no slash, npos + 1 wraps to 0, so the name is the whole
      // path.
      Transform* parent = slash == std::string::npos ? root->transform() : root->transform()->Find(p.substr(0, slash));
      Transform* bone = GameObject::Create(p.substr(slash + 1), parent)->transform();
      bone->SetLocalPosition({0.f, 0.25f, 0.f});
    }
    auto* anim = root->AddComponent<Animator>();
    // All animators share one controller and its clips, so those are built once however large the
    // crowd is.
    anim->SetController(controller);
    crowd.animators.push_back(anim);

    GameObject* rigObject = GameObject::Create("Rig", root->transform());
    rigObject->AddComponent<Rig>();
    auto* aim = GameObject::Create("HeadAim", rigObject->transform())->AddComponent<MultiAimConstraint>();
    aim->data.constrainedObject = root->transform()->Find(kBones[5]);
    aim->data.sourceObjects = {WeightedTransform{Handle<Transform>(crowd.jumper), 1.f}};
    aim->weight = 0.8f;
    auto* ik = GameObject::Create("ArmIK", rigObject->transform())->AddComponent<TwoBoneIKConstraint>();
    ik->data.root = root->transform()->Find(kBones[11]);
    ik->data.mid = root->transform()->Find(kBones[12]);
    ik->data.tip = root->transform()->Find(kBones[13]);
    ik->data.target = crowd.jumper;
    // Build comes last, once both constraints exist below the rig and their bones and targets are
    // set.
    root->AddComponent<RigBuilder>()->Build();
  }
  return crowd;
}

// Drives the crowd the way the spectators do: a trigger every few seconds, jumper moving.
void Step(Crowd& c, int frame) {
  // The position depends on the frame number alone, so runs repeat the same motion: x stays within
  // 3 of the centre and y between 1 and 3.
  c.jumper->SetPosition({std::sin(float(frame) * 0.02f) * 3.f, 2.f + std::sin(float(frame) * 0.05f), 0.f});
  for (size_t i = 0; i < c.animators.size(); ++i) {
    // The offset of 37 frames gives each of the 40 animators its own phase in the 200-frame cycle,
    // so at most one gets a start trigger in a frame. Animator 1 reaches phase 0 at frame 163, as
    // 163 + 37 = 200.
    int phase = (frame + int(i) * 37) % 200;
    if (phase == 0) c.animators[i]->SetTrigger((i % 2) ? "jump" : "applause");
    // This ends the applause of the even animators after 100 frames. For the odd ones, neither the
    // idle nor the jump state has a transition on it.
    if (phase == 100) c.animators[i]->SetTrigger("idle");
  }
}

// The animation pass alone: every animator, then every rig.
void BM_AnimationPass40Humanoids(benchmark::State& state) {
  PrefsStore prefs;
  PlayerPrefs::Use(&prefs);
  {
    // The inner block destroys the engine while the prefs store is still installed; only then is
    // the pointer cleared.
    Engine engine;
    Crowd crowd = BuildCrowd(40);
    // Ten full frames let the new components start before anything is measured.
    for (int i = 0; i < 10; ++i) engine.Tick(1.0 / 60.0);
    AnimationSystem& pass = AnimationSystem::Get();
    int frame = 0;
    std::size_t allocs = 0;
    long long frames = 0;
    for (auto _ : state) {
      Step(crowd, frame++);
      // Armed after Step, so allocations made by setting triggers or moving the jumper are not
      // counted, although Step's time is part of the measured loop.
      AllocCounter::Arm();
      pass.Animate(1.f / 60.f);
      allocs += AllocCounter::Disarm();
      ++frames;
    }
    state.counters["allocs_per_frame"] = double(allocs) / double(frames);
    state.counters["animators"] = double(pass.animatorCount());
  }
  PlayerPrefs::Use(nullptr);
}
BENCHMARK(BM_AnimationPass40Humanoids)->Unit(benchmark::kMicrosecond);

// A whole engine frame around the same crowd (the pass plus the frame loop's own work).
void BM_FrameWith40AnimatedHumanoids(benchmark::State& state) {
  PrefsStore prefs;
  PlayerPrefs::Use(&prefs);
  {
    Engine engine;
    Crowd crowd = BuildCrowd(40);
    int frame = 0;
    for (auto _ : state) {
      Step(crowd, frame++);
      // Step has already moved the jumper and set the triggers, so this whole frame works on the
      // same input that the other benchmark gives to Animate alone.
      engine.Tick(1.0 / 60.0);
    }
  }
  PlayerPrefs::Use(nullptr);
}
BENCHMARK(BM_FrameWith40AnimatedHumanoids)->Unit(benchmark::kMicrosecond);

}  // namespace
