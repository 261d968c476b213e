// The feel of the jumper with the shipped tuning, through real Bullet: how long a bounce stays
// in the air, how far a hold turns it, and which landings can still be saved.
#include <cmath>

#include "engine/Input.h"
#include "engine/Time.h"
#include "tests/game/test_jumper_support.h"

using namespace engine;

namespace {
struct Watch {
  std::vector<float> takeOffs;
  int fails = 0;
  void OnJump() { takeOffs.push_back(Time::time()); }
  void OnFail(HitCollider::HitContext) { ++fails; }
};
// The jumper's turn about z, unwrapped over frames (degrees).
struct Turn {
  Transform* t = nullptr;
  float total = 0.f, last = 0.f;
  static float Tilt(const Transform* t) { return std::atan2(-t->up().x, t->up().y) * Mathf::Rad2Deg; }
  void Begin(Transform* tr) {
    t = tr;
    total = last = Tilt(tr);
  }
  void Step() {
    const float a = Tilt(t);
    total += Mathf::DeltaAngle(last, a);
    last = a;
  }
};
}  // namespace

class JumperFeel : public JumperTest {
 protected:
  void SetUp() override {
    JumperTest::SetUp();
    Progression::CompleteTutorial();
    Attach();
  }
  void Attach() {
    Launch::OnPerformedJump.Add(&watch, &Watch::OnJump);
    HitBox::OnFailedJump.Add(&watch, &Watch::OnFail);
  }
  // A fresh engine and world for one trial.
  void Fresh() {
    engine_.reset();
    engine_ = std::make_unique<Engine>();
    Input::Reset();
    ClearStatics();
    watch = Watch{};
    Attach();
    MakeGround();
  }
  // Runs one frame and reports whether it began a touch-down on the ground.
  bool FrameTouchesDown(const Jumper& j) {
    const bool before = j.launch->jumpedThisFrame;
    RunFrames(1);
    turn.Step();
    return j.launch->jumpedThisFrame && !before;
  }
  // Lands the jumper at `tilt` degrees, without spin, at the speed of a full bounce; after the
  // take-off it holds for `hold` seconds. The tilt at the next touch-down, or NaN on a failure.
  float LandTiltedThenHold(float tilt, float hold) {
    Fresh();
    Jumper j = MakeJumper({0.f, 1.83f, 0.f});
    j.root->transform()->SetRotation(Euler(0.f, 0.f, tilt));
    RunFrames(2);
    j.launch->EnablePlay();
    j.body->SetVelocity(Vec3::zero);
    j.launch->playing = true;
    j.hitbox->detectHits = true;
    turn.Begin(j.root->transform());
    while (watch.takeOffs.empty() && watch.fails == 0 && Time::time() < 3.f) FrameTouchesDown(j);
    const float t0 = Time::time();
    if (hold > 0.f) Press();
    bool held = hold > 0.f;
    while (watch.fails == 0 && Time::time() < t0 + 3.f) {
      if (held && Time::time() >= t0 + hold) {
        Release();
        held = false;
      }
      if (FrameTouchesDown(j)) return watch.fails ? NAN : Mathf::DeltaAngle(0.f, turn.total);
    }
    return NAN;
  }
  Watch watch;
  Turn turn;
};

TEST_F(JumperFeel, ABounceStaysInTheAirForOneToOnePointFourSeconds) {
  MakeGround();
  Jumper j = MakeJumper();
  RunFrames(2);
  j.launch->EnablePlay();
  RunSeconds(7.0);
  ASSERT_GE(watch.takeOffs.size(), 5u);
  for (size_t i = 2; i < watch.takeOffs.size(); ++i) {
    const float air = watch.takeOffs[i] - watch.takeOffs[i - 1];
    EXPECT_GE(air, 1.0f) << i;
    EXPECT_LE(air, 1.4f) << i;
  }
  // Left alone, an upright jumper keeps bouncing upright on the spot.
  EXPECT_LT(std::fabs(Turn::Tilt(j.root->transform())), 1.f);
  EXPECT_LT(std::fabs(j.root->transform()->position().x), 0.05f);
  EXPECT_EQ(watch.fails, 0);
}

TEST_F(JumperFeel, HoldingFromTheTakeOffTurnsAFullCircleBeforeTouchDown) {
  MakeGround();
  Jumper j = MakeJumper();
  RunFrames(2);
  j.launch->EnablePlay();
  while (watch.takeOffs.size() < 2) RunFrames(1);  // the first jump with control
  turn.Begin(j.root->transform());
  const float t0 = Time::time();
  Press();
  bool touched = false;
  while (!touched && Time::time() < t0 + 2.f) {
    if (Time::time() >= t0 + 0.6f) Release();
    touched = FrameTouchesDown(j);
  }
  ASSERT_TRUE(touched);
  EXPECT_GE(std::fabs(turn.total), 360.f);
  EXPECT_LE(std::fabs(turn.total), 450.f);
}

TEST_F(JumperFeel, ALandingWellOffUprightCanStillBeSavedButAFarOneCannot) {
  // Thirty degrees off: some hold brings the next landing back near upright.
  float best = 1e9f;
  for (float hold = 0.2f; hold <= 0.6f; hold += 0.04f) {
    const float next = LandTiltedThenHold(30.f, hold);
    if (!std::isnan(next)) best = std::min(best, std::fabs(next));
  }
  EXPECT_LT(best, 15.f);
  // Sixty degrees off: the jumper comes down too low and too fast; nothing saves it.
  for (float hold = 0.f; hold <= 0.9f; hold += 0.06f) {
    const float next = LandTiltedThenHold(60.f, hold);
    EXPECT_TRUE(std::isnan(next) || std::fabs(next) > 35.f) << "hold " << hold << " lands at " << next;
  }
}
