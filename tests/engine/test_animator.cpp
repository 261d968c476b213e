// The animator: transitions on triggers, bools and exit times, trigger consumption, state
// behaviours with their normalised time, animation events, pose sampling and cross-fades.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Animator.h"
#include "engine/Camera.h"
#include "engine/Render.h"
#include "engine/Operations.h"
#include "tests/support/EngineFixture.h"

using namespace engine;
using testing_support::EngineTest;

namespace {

std::vector<std::string>* g_log = nullptr;

// Receives animation events on the animator's object.
class EventReceiver : public Component {
 public:
  int endSelect = 0;
  int step = 0;
  void OnEndSelectAnimation() { ++endSelect; }
  void Step() { ++step; }
};
BOUNDLE_OPERATION(EventReceiver, OnEndSelectAnimation);
BOUNDLE_OPERATION(EventReceiver, Step);

// Writes every call it gets, with the normalised time.
class Recorder : public StateMachineBehaviour {
 public:
  std::string id;
  float lastUpdateTime = -1.f;
  int updates = 0;
  void OnStateEnter(Animator&, const AnimatorStateInfo& info, int) override {
    if (g_log) g_log->push_back(id + ".enter@" + info.name());
  }
  void OnStateUpdate(Animator&, const AnimatorStateInfo& info, int) override {
    ++updates;
    lastUpdateTime = info.normalizedTime;
  }
  void OnStateExit(Animator&, const AnimatorStateInfo& info, int) override {
    if (g_log) g_log->push_back(id + ".exit@" + info.name());
  }
  void OnDestroy() override {
    if (g_log) g_log->push_back(id + ".destroy");
  }
};

constexpr const char* kHips = "Male3/LowManHips";
constexpr const char* kSpine = "Male3/LowManHips/LowManSpine";

// idle (loop, 1 s) --"hit"--> hit (0.5 s) --exit time 1--> idle
// idle --"forward" true--> flip (loop) --"forward" false--> idle
// idle --"select"--> select (0.5 s, event at its end) --exit time 1--> idle
std::shared_ptr<AnimatorController> MakeController() {
  auto idle = std::make_shared<AnimationClip>("idle", 1.f, true);
  idle->Curve(kHips).Position(0.f, {0, 0, 0}).Position(1.f, {0, 2, 0});
  idle->Curve(kSpine).RotationEuler(0.f, {0, 0, 0}).RotationEuler(1.f, {0, 90, 0});
  auto hit = std::make_shared<AnimationClip>("hit", 0.5f, false);
  hit->Curve(kHips).Position(0.f, {0, 10, 0}).Position(0.5f, {0, 10, 0});
  auto flip = std::make_shared<AnimationClip>("flip", 1.f, true);
  auto select = std::make_shared<AnimationClip>("select", 0.5f, false);
  select->AddEvent(0.5f, "OnEndSelectAnimation");

  auto c = std::make_shared<AnimatorController>();
  c->name = "test";
  c->AddTrigger("hit").AddTrigger("select").AddBool("forward").AddFloat("speed").AddInt("mode");
  AnimatorState& sIdle = c->AddState("idle", idle);
  sIdle.AddTransition("hit").OnTrigger("hit");
  sIdle.AddTransition("flip").IfBool("forward", true);
  sIdle.AddTransition("select").OnTrigger("select");
  c->AddState("hit", hit).AddTransition("idle").ExitTime(1.f);
  c->AddState("flip", flip).AddTransition("idle").IfBool("forward", false);
  c->AddState("select", select).AddTransition("idle").ExitTime(1.f);
  c->defaultState = "idle";
  return c;
}

class AnimatorTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    g_log = &log;
    root = GameObject::Create("Character");
    Transform* male = GameObject::Create("Male3", root->transform())->transform();
    hips = GameObject::Create("LowManHips", male)->transform();
    spine = GameObject::Create("LowManSpine", hips)->transform();
    receiver = root->AddComponent<EventReceiver>();
    anim = root->AddComponent<Animator>();
  }
  void TearDown() override {
    EngineTest::TearDown();
    g_log = nullptr;
  }
  Recorder* RecorderOn(const std::string& state) {
    for (Recorder* r : anim->GetBehaviours<Recorder>())
      if (r->id == state) return r;
    return nullptr;
  }
  // Puts a recorder named after each state on every state.
  void UseWithRecorders(std::shared_ptr<AnimatorController> c) {
    for (auto& s : c->states) {
      std::string id = s.name;
      s.AddBehaviour<Recorder>([id](Recorder& r) { r.id = id; });
    }
    anim->SetController(c);
  }

  std::vector<std::string> log;
  GameObject* root = nullptr;
  Transform* hips = nullptr;
  Transform* spine = nullptr;
  EventReceiver* receiver = nullptr;
  Animator* anim = nullptr;
};

TEST_F(AnimatorTest, TriggerTakesTheTransitionAndIsConsumedByIt) {
  anim->SetController(MakeController());
  RunFrames(2);
  EXPECT_TRUE(anim->IsInState("idle"));
  anim->SetTrigger("hit");
  RunFrames(1);
  EXPECT_TRUE(anim->IsInState("hit"));
  EXPECT_FALSE(anim->GetBool("hit")) << "the transition consumes its trigger";
  RunFrames(40);  // hit ends by exit time and the consumed trigger does not take it again
  EXPECT_TRUE(anim->IsInState("idle"));
}

TEST_F(AnimatorTest, TriggerNoTransitionUsesStaysSetUntilOneDoes) {
  anim->SetController(MakeController());
  anim->SetTrigger("hit");
  RunFrames(1);
  ASSERT_TRUE(anim->IsInState("hit"));
  anim->SetTrigger("select");  // "hit" has no transition on it
  RunFrames(5);
  EXPECT_TRUE(anim->IsInState("hit"));
  EXPECT_TRUE(anim->GetBool("select"));
  RunFrames(30);  // back in idle, whose transition takes the waiting trigger
  EXPECT_TRUE(anim->IsInState("select"));
  EXPECT_FALSE(anim->GetBool("select"));
  anim->SetTrigger("hit");
  anim->ResetTrigger("hit");
  RunFrames(40);
  EXPECT_TRUE(anim->IsInState("idle")) << "a reset trigger takes nothing";
}

TEST_F(AnimatorTest, BoolConditionsEnterAndLeaveAState) {
  anim->SetController(MakeController());
  RunFrames(1);
  anim->SetBool("forward", true);
  RunFrames(1);
  EXPECT_TRUE(anim->IsInState("flip"));
  RunFrames(90);
  EXPECT_TRUE(anim->IsInState("flip")) << "a bool is not consumed";
  anim->SetBool("forward", false);
  RunFrames(1);
  EXPECT_TRUE(anim->IsInState("idle"));
}

TEST_F(AnimatorTest, ExitTimeWaitsForTheNormalisedTimeScaledBySpeed) {
  struct Case {
    float animatorSpeed;
    int framesStillIn;  // at 60 frames a second, 0.5 s of clip
    int framesOut;
  };
  for (Case c : {Case{1.f, 28, 32}, Case{2.f, 13, 17}, Case{0.5f, 58, 62}}) {
    SCOPED_TRACE(c.animatorSpeed);
    anim->SetController(MakeController());
    anim->speed = c.animatorSpeed;
    anim->Play("hit");
    RunFrames(c.framesStillIn);
    EXPECT_TRUE(anim->IsInState("hit"));
    RunFrames(c.framesOut - c.framesStillIn);
    EXPECT_TRUE(anim->IsInState("idle"));
  }
}

TEST_F(AnimatorTest, LoopingExitTimeBelowOneIsMetInLaterLoopsToo) {
  auto c = MakeController();
  // idle -> hit on the "mode" int once its loop passes 0.75.
  c->states[0].AddTransition("hit").ExitTime(0.75f).When(AnimatorConditionMode::Equals, "mode", 1.f);
  anim->SetController(c);
  RunFrames(60);  // 1.0: the first loop's 0.75 went by with the condition false
  anim->SetInteger("mode", 1);
  RunFrames(30);  // 1.5
  EXPECT_TRUE(anim->IsInState("idle"));
  RunFrames(18);  // 1.8
  EXPECT_TRUE(anim->IsInState("hit"));
}

TEST_F(AnimatorTest, BehavioursAreCalledInOrderWithTheNormalisedTime) {
  UseWithRecorders(MakeController());
  RunFrames(150);  // 2.5 loops of idle
  Recorder* idle = RecorderOn("idle");
  ASSERT_NE(idle, nullptr);
  EXPECT_EQ(idle->updates, 150);
  EXPECT_NEAR(idle->lastUpdateTime, 2.5f, 1e-3f) << "normalised time grows past 1 while looping";
  anim->SetTrigger("hit");
  RunFrames(1);
  EXPECT_EQ(log, (std::vector<std::string>{"idle.enter@idle", "idle.exit@idle", "hit.enter@hit"}));
  RunFrames(40);
  EXPECT_EQ(log.back(), "idle.enter@idle");
  EXPECT_EQ(log[log.size() - 2], "hit.exit@hit");
  Destroy(root);
  RunFrames(1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "flip.destroy"), 1) << "every instance hears OnDestroy";
}

TEST_F(AnimatorTest, CrossFadeEntersTheNewStateFirstAndLeavesTheOldAtItsEnd) {
  auto c = MakeController();
  c->states[0].transitions[0].CrossFade(0.25f);  // idle -> hit
  UseWithRecorders(c);
  RunFrames(1);
  log.clear();
  anim->SetTrigger("hit");
  RunFrames(1);
  EXPECT_EQ(log, (std::vector<std::string>{"hit.enter@hit"}));
  EXPECT_TRUE(anim->IsInTransition());
  EXPECT_TRUE(anim->IsInState("idle"));
  EXPECT_EQ(anim->GetNextStateName(), "hit");
  RunFrames(7);  // halfway: the hips are between idle's curve and hit's 10
  float y = hips->localPosition().y;
  EXPECT_GT(y, 2.f);
  EXPECT_LT(y, 9.f);
  RunFrames(10);
  EXPECT_TRUE(anim->IsInState("hit"));
  EXPECT_FALSE(anim->IsInTransition());
  EXPECT_EQ(log.back(), "idle.exit@idle");
  EXPECT_FLOAT_EQ(hips->localPosition().y, 10.f);
}

// A looping clip's time is the remainder of the time it has played over its length: it must be
// std::fmod's to the bit, at and around every loop's end, after many small steps, long after the
// start and for lengths that are no float (which take the long way).
TEST(LoopTimeTest, IsTheRemainderOfTheTimePlayedToTheBit) {
  const double lengths[] = {0.36f, 0.6f, 0.9f, 1.f / 3.f, 2.4f, 3.f, 1000.f, 0.001f, 1e-3, 0.1, 1e-30f,
                            std::numeric_limits<double>::infinity()};
  auto bits = [](double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  };
  for (double len : lengths) {
    std::vector<double> times = {0.0, -0.0, 1e-300, len, 2 * len, 1e6, 1e12, std::ldexp(len, 29), std::ldexp(len, 40)};
    for (int k = 1; k < 3000; k += (k < 40 ? 1 : 37)) {
      const double at = double(k) * len;
      times.insert(times.end(), {at, std::nextafter(at, 0.0), std::nextafter(at, 1e300), at + 0.5 * len});
    }
    // Frame after frame, as an animator adds them up.
    double t = 0.0;
    for (int f = 0; f < 5000; ++f) times.push_back(t += double(1.f / 60.f) * double(0.7314f));
    for (double time : times) {
      if (std::isinf(len) && std::isinf(time)) continue;
      ASSERT_EQ(bits(LoopTime(time, len)), bits(std::fmod(time, len))) << "time " << time << " length " << len;
    }
  }
}

TEST_F(AnimatorTest, PoseIsSampledLinearlyAndWithSlerp) {
  anim->SetController(MakeController());
  RunFrames(15);  // idle at 0.25 s
  EXPECT_NEAR(hips->localPosition().y, 0.5f, 1e-4f);
  EXPECT_NEAR(Angle(spine->localRotation(), Euler(0, 22.5f, 0)), 0.f, 0.05f);
  RunFrames(45);  // the loop wraps back to its start
  EXPECT_NEAR(hips->localPosition().y, 0.f, 1e-3f);
}

// Each frame samples a curve from where the frame before left it (the segment and its slerp):
// the pose must be the one a search from scratch finds, to the bit, whatever the clip time does
// and whatever is done to the keys meanwhile. The twin is rebound before every frame, which makes
// it search afresh.
TEST_F(AnimatorTest, APoseSampledFromWhereTheLastOneFellEqualsOneSampledAfresh) {
  auto walk = std::make_shared<AnimationClip>("walk", 1.f, true);
  walk->Curve(kHips).Position(0.f, {0, 0, 0}).Position(0.3f, {0, 1, 0}).Position(0.3f, {0, 2, 0}).Position(1.f, {1, 0, 0});
  walk->Curve(kSpine)
      .RotationEuler(0.f, {0, 0, 0})
      .RotationEuler(0.2f, {0, 170, 0})    // a wide turn
      .RotationEuler(0.4f, {0, 170, 0})    // held
      .RotationEuler(0.6f, {0, 170.001f, 0})  // too close for the sines
      .RotationEuler(0.8f, {-40, 300, 10})  // the long way round: taken the short way
      .RotationEuler(1.f, {0, 0, 0});
  auto run = std::make_shared<AnimationClip>("run", 0.7f, true);
  run->Curve(kSpine).RotationEuler(0.f, {30, 0, 0}).RotationEuler(0.35f, {-30, 20, 0}).RotationEuler(0.7f, {30, 0, 0});
  run->Curve(kHips).Scale(0.f, {1, 1, 1}).Scale(0.7f, {1, 2, 1});
  auto c = std::make_shared<AnimatorController>();
  c->AddTrigger("run").AddTrigger("walk");
  c->AddState("walk", walk);
  c->AddState("run", run);
  c->AddAnyStateTransition("run").OnTrigger("run").CrossFade(0.3f);
  c->AddAnyStateTransition("walk").OnTrigger("walk").CrossFade(0.2f);

  GameObject* twin = GameObject::Create("Twin");
  Transform* twinHips =
      GameObject::Create("LowManHips", GameObject::Create("Male3", twin->transform())->transform())->transform();
  Transform* twinSpine = GameObject::Create("LowManSpine", twinHips)->transform();
  auto* twinAnim = twin->AddComponent<Animator>();
  anim->SetController(c);
  twinAnim->SetController(c);

  struct Step {
    const char* what;
    int frames;
    std::function<void(Animator&)> toBoth;
    std::function<void()> toClip;
  };
  const std::vector<Step> steps = {
      {"plays on over segments and loops", 150, {}, {}},
      {"faster", 40, [](Animator& a) { a.speed = 2.7f; }, {}},
      {"backwards", 70, [](Animator& a) { a.speed = -1.3f; }, {}},
      {"slower than a frame a key", 90, [](Animator& a) { a.speed = 0.05f; }, {}},
      {"seeks ahead", 20, [](Animator& a) { a.speed = 1.f; a.Play("walk", 0.85f); }, {}},
      {"seeks back", 20, [](Animator& a) { a.Play("walk", 0.1f); }, {}},
      {"a held bone turned by someone else", 3,
       [](Animator& a) {
         a.speed = 0.05f;
         a.Play("walk", 0.3f);
         a.transform()->Find(kSpine)->SetLocalRotation(Euler(5, 6, 7));
       },
       {}},
      {"cross-fades into another clip", 60, [](Animator& a) { a.speed = 1.f; a.SetTrigger("run"); }, {}},
      {"and back", 15, [](Animator& a) { a.SetTrigger("walk"); }, {}},
      {"into it again before the end", 40, [](Animator& a) { a.SetTrigger("run"); }, {}},
      {"a key of the segment in use changes", 30, [](Animator& a) { a.Play("walk", 0.25f); },
       [&] { walk->curves[1].rotation[2].value = Euler(0, 90, 45); }},
      {"keys come and go", 60, {},
       [&] {
         walk->Curve(kSpine).RotationEuler(0.5f, {10, 10, 10});
         walk->curves[0].position.erase(walk->curves[0].position.begin() + 1);
       }},
      {"a curve is left with one key", 20, {}, [&] { walk->curves[1].rotation.resize(1); }},
  };
  auto same = [](const Quaternion& a, const Quaternion& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  auto sameV = [](const Vector3& a, const Vector3& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  int frames = 0;
  for (const Step& step : steps) {
    if (step.toClip) step.toClip();
    if (step.toBoth) {
      step.toBoth(*anim);
      step.toBoth(*twinAnim);
    }
    for (int f = 0; f < step.frames; ++f, ++frames) {
      twinAnim->Rebind();
      RunFrames(1);
      ASSERT_TRUE(same(spine->localRotation(), twinSpine->localRotation()) &&
                  sameV(hips->localPosition(), twinHips->localPosition()) &&
                  sameV(hips->localScale(), twinHips->localScale()))
          << step.what << ", frame " << f << " (t " << anim->GetNormalizedTime() << ")";
    }
    if (std::string(step.what) == "a held bone turned by someone else") {
      EXPECT_LT(Angle(spine->localRotation(), Euler(0, 170, 0)), 1e-3f) << "the held rotation is written back";
    }
  }
  EXPECT_TRUE(anim->IsInState("walk"));
  EXPECT_GT(frames, 600);
}

TEST_F(AnimatorTest, EventsFireOncePerLoopAndOnceAtTheEndOfAClip) {
  auto c = MakeController();
  auto step = std::make_shared<AnimationClip>("step", 0.5f, true);
  step->AddEvent(0.25f, "Step").AddEvent(0.f, "Step");
  c->AddState("walk", step);
  anim->SetController(c);
  anim->Play("walk");
  RunFrames(110);  // 1.83 s: events at 0, .25, .5, ... 1.75
  EXPECT_EQ(receiver->step, 8);

  anim->Play("select");
  RunFrames(60);  // ends at 0.5 s, then idle
  EXPECT_EQ(receiver->endSelect, 1);
  EXPECT_TRUE(anim->IsInState("idle"));
}

// Decoration seen from afar writes its pose every few frames; what it plays stays frame-exact.
TEST_F(AnimatorTest, APoseIntervalSpacesOutThePoseButNotEventsOrTransitions) {
  auto c = MakeController();
  auto step = std::make_shared<AnimationClip>("step", 0.5f, true);
  step->AddEvent(0.25f, "Step").AddEvent(0.f, "Step");
  step->Curve(kHips).Position(0.f, {0, 0, 0}).Position(0.5f, {0, 1, 0});
  c->AddState("walk", step);
  anim->SetController(c);
  anim->poseInterval = 2;
  // A second character on the same interval takes the other turn.
  GameObject* other = GameObject::Create("Other");
  Transform* otherHips = GameObject::Create("LowManHips", GameObject::Create("Male3", other->transform())->transform())
                             ->transform();
  auto* otherAnim = other->AddComponent<Animator>();
  otherAnim->SetController(c);
  otherAnim->poseInterval = 2;
  anim->Play("walk");
  otherAnim->Play("walk");
  RunFrames(1);
  EXPECT_TRUE(anim->posedThisFrame() && otherAnim->posedThisFrame()) << "the first pass always writes the pose";
  int posed = 0;
  for (int f = 0; f < 20; ++f) {
    const float before = hips->localPosition().y, otherBefore = otherHips->localPosition().y;
    RunFrames(1);
    EXPECT_NE(anim->posedThisFrame(), otherAnim->posedThisFrame()) << "frame " << f;
    if (anim->posedThisFrame()) {
      ++posed;
      // The pose of this frame's time: 2 m/s up the loop.
      EXPECT_NEAR(hips->localPosition().y, std::fmod(2.f * float(anim->GetNormalizedTime()) * 0.5f, 1.f), 1e-3f);
      EXPECT_EQ(otherHips->localPosition().y, otherBefore);
    } else {
      EXPECT_EQ(hips->localPosition().y, before) << "held between turns";
    }
  }
  EXPECT_EQ(posed, 10);
  // Events fire in the frame they fall in, as without an interval: 110 frames, 8 steps.
  receiver->step = 0;
  anim->Play("walk");
  RunFrames(110);
  EXPECT_EQ(receiver->step, 8);
  // A trigger is taken in the next frame, whoever's turn it is.
  for (int f = 0; f < 2; ++f) {
    anim->Play("idle");
    RunFrames(1);
    anim->SetTrigger("hit");
    RunFrames(1);
    EXPECT_TRUE(anim->IsInState("hit")) << f;
  }
}

// A character that poses only when seen, with the bones of the fixture's, on its own object.
struct Watched {
  GameObject* root = nullptr;
  Transform* hips = nullptr;
  Animator* anim = nullptr;
  EventReceiver* receiver = nullptr;
};
Watched MakeWatched(const char* name, Vector3 at, std::shared_ptr<const AnimatorController> c) {
  Watched w;
  w.root = GameObject::Create(name);
  w.root->transform()->SetPosition(at);
  w.hips = GameObject::Create("LowManHips", GameObject::Create("Male3", w.root->transform())->transform())->transform();
  GameObject::Create("LowManSpine", w.hips);
  w.receiver = w.root->AddComponent<EventReceiver>();
  w.anim = w.root->AddComponent<Animator>();
  w.anim->SetController(std::move(c));
  w.anim->poseOnlyWhenSeen = true;  // default bounds: 1 m about 1 m above the object
  return w;
}

// The camera at (0, 1, -10) looks along +z; with the headless portrait view, 10 m ahead it sees
// about 3.25 m to either side.
Camera* MakeCamera() {
  GameObject* go = GameObject::Create("Camera");
  go->SetTag("MainCamera");
  go->transform()->SetPosition({0.f, 1.f, -10.f});
  return go->AddComponent<Camera>();
}

TEST_F(AnimatorTest, ACharacterOutOfSightHoldsItsPoseAndIsPosedInTheFrameItComesIntoView) {
  auto c = MakeController();
  auto step = std::make_shared<AnimationClip>("step", 0.5f, true);
  step->AddEvent(0.25f, "Step");
  step->Curve(kHips).Position(0.f, {0, 0, 0}).Position(0.5f, {0, 1, 0});
  c->AddState("walk", step);
  Camera* camera = MakeCamera();
  Watched front = MakeWatched("Front", {0.f, 0.f, 0.f}, c);
  Watched behind = MakeWatched("Behind", {0.f, 0.f, -20.f}, c);
  for (Watched* w : {&front, &behind}) w->anim->Play("walk");
  behind.anim->poseInterval = 2;
  RunFrames(1);
  EXPECT_TRUE(front.anim->posedThisFrame() && behind.anim->posedThisFrame()) << "the first pass always writes the pose";
  const float held = behind.hips->localPosition().y;
  RunFrames(40);
  EXPECT_TRUE(front.anim->seenThisFrame() && front.anim->posedThisFrame());
  EXPECT_FALSE(behind.anim->seenThisFrame() || behind.anim->posedThisFrame());
  EXPECT_EQ(behind.hips->localPosition().y, held) << "out of sight the pose is held";
  EXPECT_NE(front.hips->localPosition().y, held);
  EXPECT_EQ(behind.receiver->step, front.receiver->step) << "events fire unseen as seen";
  EXPECT_EQ(behind.receiver->step, 1);

  // The camera turns round: the one behind is posed in that very frame, at the pose the other
  // one has (both play the same time), and the other one holds.
  // It does so on its pose interval too, whether or not the frame is its turn: once the camera
  // turns round after an even and once after an odd number of frames.
  for (int away : {1, 2}) {
    SCOPED_TRACE(away);
    const float frontBefore = front.hips->localPosition().y;
    camera->transform()->SetRotation(Euler(0.f, 180.f, 0.f));
    RunFrames(1);
    EXPECT_TRUE(behind.anim->posedThisFrame());
    EXPECT_FALSE(front.anim->posedThisFrame());
    EXPECT_EQ(behind.anim->GetNormalizedTime(), front.anim->GetNormalizedTime());
    EXPECT_NEAR(behind.hips->localPosition().y, std::fmod(behind.anim->GetNormalizedTime(), 1.f), 1e-4f);
    EXPECT_EQ(front.hips->localPosition().y, frontBefore);
    camera->transform()->SetRotation(Identity());
    RunFrames(away);
    EXPECT_FALSE(behind.anim->posedThisFrame());
  }

  // Triggers are taken and transitions made out of sight, in the same frame as in sight.
  behind.anim->Play("idle");
  front.anim->Play("idle");
  behind.anim->SetTrigger("hit");
  front.anim->SetTrigger("hit");
  RunFrames(1);
  EXPECT_TRUE(front.anim->IsInState("hit") && behind.anim->IsInState("hit"));
  // Without a camera nothing is culled.
  Destroy(camera->gameObject());
  RunFrames(2);
  EXPECT_TRUE(front.anim->posedThisFrame() && behind.anim->posedThisFrame());
}

TEST_F(AnimatorTest, WhatCountsAsSeenBodyShadowCameraMotionAndSize) {
  struct Case {
    const char* what;
    Vector3 at;
    Vector3 light;          // zero: no light
    float cameraStepX;      // metres the camera moves along x each frame
    float fewerBelowPixels; // with a pose interval of 1
    bool seen;
    int posesIn6Frames;
  };
  const Case cases[] = {
      {"in front", {0.f, 0.f, 0.f}, {0.f, 0.f, 0.f}, 0.f, 0.f, true, 6},
      {"beside the view", {6.f, 0.f, 0.f}, {0.f, 0.f, 0.f}, 0.f, 0.f, false, 0},
      {"beside, its shadow thrown into the view", {6.f, 0.f, 0.f}, {-2.f, -1.f, 0.f}, 0.f, 0.f, true, 6},
      {"beside, its shadow thrown away", {6.f, 0.f, 0.f}, {2.f, -1.f, 0.f}, 0.f, 0.f, false, 0},
      {"just beside, the camera standing", {5.3f, 0.f, 0.f}, {0.f, 0.f, 0.f}, 0.f, 0.f, false, 0},
      {"just beside, the camera coming its way", {5.3f, 0.f, 0.f}, {0.f, 0.f, 0.f}, 1.f, 0.f, true, 6},
      {"just beside, the camera going away", {5.3f, 0.f, 0.f}, {0.f, 0.f, 0.f}, -1.f, 0.f, false, 0},
      {"far ahead, small", {0.f, 0.f, 190.f}, {0.f, 0.f, 0.f}, 0.f, 20.f, true, 3},
      {"near, not small", {0.f, 0.f, 0.f}, {0.f, 0.f, 0.f}, 0.f, 20.f, true, 6},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Camera* camera = MakeCamera();
    GameObject* light = nullptr;
    if (k.light != Vector3(0.f)) {
      light = GameObject::Create("Sun");
      light->transform()->SetRotation(LookRotation(k.light));
      light->AddComponent<Light>()->shadows = LightShadows::Hard;
    }
    // The character stays put in the camera's frame of the first pass: it moves with the camera
    // over the frames before, so that only the camera's motion changes what counts.
    Watched w = MakeWatched("Watched", k.at, MakeController());
    w.anim->fewerPosesBelowPixels = k.fewerBelowPixels;
    RunFrames(1);
    int poses = 0;
    bool seen = true;
    for (int f = 0; f < 6; ++f) {
      camera->transform()->Translate({k.cameraStepX, 0.f, 0.f});
      if (f == 0) w.root->transform()->Translate({k.cameraStepX, 0.f, 0.f});
      RunFrames(1);
      poses += w.anim->posedThisFrame() ? 1 : 0;
      if (f == 0) seen = w.anim->seenThisFrame();
    }
    EXPECT_EQ(seen, k.seen);
    if (k.cameraStepX == 0.f) {
      EXPECT_EQ(poses, k.posesIn6Frames);
    }
    Destroy(camera->gameObject());
    Destroy(w.root);
    if (light) Destroy(light);
    RunFrames(1);
  }
}

// The character's bounds in the world follow whatever places them: the object moved, turned or
// scaled, its parent moved, the bounds themselves changed; each is seen in the very frame.
TEST_F(AnimatorTest, WhatCountsAsSeenFollowsTheCharacterAndItsBounds) {
  MakeCamera();
  GameObject* stand = GameObject::Create("Stand");
  Watched w = MakeWatched("Watched", {6.f, 0.f, 0.f}, MakeController());
  w.root->transform()->SetParent(stand->transform());
  Transform* t = w.root->transform();
  struct Step {
    const char* what;
    std::function<void()> change;
    bool seen;
  };
  const Step steps[] = {
      {"beside the view", [] {}, false},
      {"moved into it", [&] { t->SetPosition({0.f, 0.f, 0.f}); }, true},
      {"moved out again", [&] { t->SetPosition({6.f, 0.f, 0.f}); }, false},
      {"scaled up to reach it", [&] { t->SetLocalScale(Vector3(3.f)); }, true},
      {"scaled back", [&] { t->SetLocalScale(Vector3(1.f)); }, false},
      {"its stand moved", [&] { stand->transform()->SetPosition({-6.f, 0.f, 0.f}); }, true},
      {"its stand moved back", [&] { stand->transform()->SetPosition({0.f, 0.f, 0.f}); }, false},
      {"wider bounds", [&] { w.anim->bounds.radius = 3.f; }, true},
      {"narrow again", [&] { w.anim->bounds.radius = 1.f; }, false},
      {"bounds off to the far side", [&] { w.anim->bounds.centre = {3.f, 1.f, 0.f}; }, false},
      {"turned, the bounds swing into view", [&] { t->SetRotation(Euler(0.f, 180.f, 0.f)); }, true},
      {"bounds back over the object", [&] { w.anim->bounds.centre = {0.f, 1.f, 0.f}; }, false},
  };
  for (const Step& step : steps) {
    step.change();
    RunFrames(1);
    EXPECT_EQ(w.anim->seenThisFrame(), step.seen) << step.what;
  }
}

TEST_F(AnimatorTest, EventWithoutReceiverIsReportedOnce) {
  auto c = MakeController();
  auto clip = std::make_shared<AnimationClip>("lonely", 0.1f, true);
  clip->AddEvent(0.05f, "NobodyListens");
  c->AddState("lonely", clip);
  anim->SetController(c);
  anim->Play("lonely");
  RunFrames(60);
  EXPECT_EQ(log_->Count(LogLevel::Error, "NobodyListens"), 1);
}

TEST_F(AnimatorTest, DisabledAnimatorFreezesPoseAndStateButKeepsParameters) {
  anim->SetController(MakeController());
  RunFrames(15);
  float y = hips->localPosition().y;
  anim->SetEnabled(false);
  anim->SetTrigger("hit");
  RunFrames(30);
  EXPECT_FLOAT_EQ(hips->localPosition().y, y);
  EXPECT_TRUE(anim->IsInState("idle"));
  anim->SetEnabled(true);
  RunFrames(1);
  EXPECT_TRUE(anim->IsInState("hit"));
}

TEST_F(AnimatorTest, AnyStateTransitionAndPlay) {
  auto c = MakeController();
  c->AddTrigger("reset");
  c->AddAnyStateTransition("idle").OnTrigger("reset");
  UseWithRecorders(c);
  anim->Play("hit");  // before the first pass: starts there
  RunFrames(1);
  EXPECT_TRUE(anim->IsInState("hit"));
  anim->SetTrigger("reset");
  RunFrames(1);
  EXPECT_TRUE(anim->IsInState("idle"));
  log.clear();
  anim->SetTrigger("reset");  // already in idle: no restart without canTransitionToSelf
  RunFrames(1);
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(anim->GetBool("reset"));

  anim->Play("select", 0.5f);
  EXPECT_TRUE(anim->IsInState("select"));
  EXPECT_FLOAT_EQ(anim->GetNormalizedTime(), 0.5f);
  anim->Play("nowhere");
  EXPECT_TRUE(log_->Contains(LogLevel::Error, "nowhere"));
  EXPECT_TRUE(anim->IsInState("select"));
}

class Thrower : public StateMachineBehaviour {
 public:
  void OnStateEnter(Animator&, const AnimatorStateInfo&, int) override { throw std::runtime_error("broken behaviour"); }
};

TEST_F(AnimatorTest, ThrowingBehaviourIsLoggedAndTheAnimatorGoesOn) {
  auto c = MakeController();
  c->states[1].AddBehaviour<Thrower>();  // on "hit"
  anim->SetController(c);
  anim->SetTrigger("hit");
  RunFrames(1);
  EXPECT_TRUE(log_->Contains(LogLevel::Error, "broken behaviour"));
  EXPECT_TRUE(anim->IsInState("hit"));
  RunFrames(40);
  EXPECT_TRUE(anim->IsInState("idle"));
}

TEST_F(AnimatorTest, UnknownParameterIsReportedOnceAndIgnored) {
  anim->SetController(MakeController());
  for (int i = 0; i < 5; ++i) anim->SetBool("dead", true);
  EXPECT_FALSE(anim->GetBool("dead"));
  EXPECT_EQ(log_->Count("dead"), 1);
}

TEST_F(AnimatorTest, RebindFindsBonesAddedLater) {
  Transform* male = root->transform()->Find("Male3");
  Destroy(hips->gameObject());
  RunFrames(1);
  anim->SetController(MakeController());
  RunFrames(1);
  EXPECT_TRUE(log_->Contains(LogLevel::Warning, "LowManHips"));
  Transform* newHips = GameObject::Create("LowManHips", male)->transform();
  anim->Rebind();
  RunFrames(15);
  EXPECT_GT(newHips->localPosition().y, 0.f);
}

}  // namespace
