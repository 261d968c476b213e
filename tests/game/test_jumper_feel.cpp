// The feel of the jumper with the shipped tuning, through real Bullet: how long a bounce stays
// in the air, how far a hold turns it, and which landings can still be saved.
#include <algorithm>
#include <cmath>
#include <random>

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
    RunFrames(1, frameDt * (frameJitter > 0.0 ? 1.0 - frameJitter + 2.0 * frameJitter * jitter(gen) : 1.0));
    turn.Step();
    return j.launch->jumpedThisFrame && !before;
  }
  // Lands the jumper at `tilt` degrees, without spin, at the speed of a full bounce; from `start`
  // seconds after the take-off it holds for `hold` seconds. `late`: the take-off is one of the
  // late jumps of a run, where the drag schedule has ended (final drag and its torque). The tilt
  // at the next touch-down, or NaN on a failure.
  float LandTiltedThenHold(float tilt, float hold, float start = 0.f, bool late = false) {
    Fresh();
    Jumper j = MakeJumper({0.f, 1.83f, 0.f});
    j.root->transform()->SetRotation(Euler(0.f, 0.f, tilt));
    RunFrames(2);
    j.launch->EnablePlay();
    j.body->SetVelocity(Vec3::zero);
    j.launch->playing = true;
    j.hitbox->detectHits = true;
    if (late) j.launch->internalJumpCounter = GameParameters::finalJumpforAngularDrag;
    turn.Begin(j.root->transform());
    while (watch.takeOffs.empty() && watch.fails == 0 && Time::time() < 3.f) FrameTouchesDown(j);
    const float t0 = Time::time();
    bool held = false, done = hold <= 0.f;
    float next = NAN;
    while (watch.fails == 0 && Time::time() < t0 + 3.f) {
      if (!done && !held && Time::time() >= t0 + start) {
        Press();
        held = true;
      }
      if (held && Time::time() >= t0 + start + hold) {
        Release();
        held = false;
        done = true;
      }
      if (FrameTouchesDown(j)) {
        if (!watch.fails) next = Mathf::DeltaAngle(0.f, turn.total);
        break;
      }
    }
    Release();
    return next;
  }
  Watch watch;
  Turn turn;
  double frameDt = kDt, frameJitter = 0.0;
  std::mt19937 gen{1};
  std::uniform_real_distribution<double> jitter{0.0, 1.0};
};

TEST_F(JumperFeel, ABounceStaysInTheAirForAboutTwoSeconds) {
  MakeGround();
  Jumper j = MakeJumper();
  RunFrames(2);
  j.launch->EnablePlay();
  RunSeconds(10.0);
  ASSERT_GE(watch.takeOffs.size(), 5u);
  for (size_t i = 2; i < watch.takeOffs.size(); ++i) {
    const float air = watch.takeOffs[i] - watch.takeOffs[i - 1];
    EXPECT_GE(air, 1.8f) << i;
    EXPECT_LE(air, 2.2f) << i;
  }
  // Left alone, an upright jumper keeps bouncing upright on the spot.
  EXPECT_LT(std::fabs(Turn::Tilt(j.root->transform())), 1.f);
  EXPECT_LT(std::fabs(j.root->transform()->position().x), 0.05f);
  EXPECT_EQ(watch.fails, 0);
}

// Holding from the take-off for somewhat under half a second (the flip comes up to its top speed
// quickly) brings the jumper once round, to land within 35 degrees of upright.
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
  while (!touched && Time::time() < t0 + 3.f) {
    if (Time::time() >= t0 + 0.45f) Release();
    touched = FrameTouchesDown(j);
  }
  ASSERT_TRUE(touched);
  EXPECT_NEAR(std::fabs(turn.total), 360.f, 35.f);
}

// The save of a tilted landing is a flip the rest of the way round. Twenty-five degrees off there
// is air enough for it; seventy degrees off the bounce, thrown along the tilt, is too low and the
// head meets the ground on the way round (sixty degrees off a quick flip still gets round). The
// same holds late in a run, when the drag schedule has ended.
TEST_F(JumperFeel, ALandingTwentyFiveDegreesOffCanBeSavedButOneFarBeyondCannot) {
  const float kBeyond = 70.f;
  for (const bool late : {false, true}) {
    SCOPED_TRACE(late ? "late in a run" : "first jumps");
    // Twenty-five degrees off: some hold, to the frame, brings the next landing back near upright.
    float best = 1e9f;
    for (int frames = 2; frames <= 78; frames += 2) {
      const float next = LandTiltedThenHold(25.f, frames / 60.f, 0.f, late);
      if (!std::isnan(next)) best = std::min(best, std::fabs(next));
    }
    EXPECT_LT(best, 10.f);
    // Seventy degrees off: whenever and however long it holds, the jumper fails or comes down beyond
    // the throw-off again.
    for (const float start : {0.f, 0.15f, 0.3f}) {
      for (float hold = 0.f; hold <= 1.4f; hold += 0.05f) {
        const float next = LandTiltedThenHold(kBeyond, hold, start, late);
        EXPECT_TRUE(std::isnan(next) || std::fabs(next) > 35.f)
            << "start " << start << " hold " << hold << " lands at " << next;
      }
    }
  }
}

// A touch-down a little off upright barely levers the jumper round its foot: left alone it comes
// down next only a few degrees further along its tilt, not thrown far along it.
TEST_F(JumperFeel, ASlightlyTiltedLandingLeftAloneStaysSlightlyTilted) {
  for (const float tilt : {5.f, 10.f, -10.f}) {
    const float next = LandTiltedThenHold(tilt, 0.f);
    ASSERT_FALSE(std::isnan(next)) << tilt;
    EXPECT_EQ(next > 0.f, tilt > 0.f) << tilt;
    EXPECT_LT(std::fabs(next), std::fabs(tilt) + 15.f) << tilt;
  }
}

// How forgiving a single flip is, from an upright landing: at the first jumps a flip started 0.4 s
// after the take-off lands within 35 degrees of a full turn for holds 150 ms apart, and one can
// still be started 0.85 s after it; late in a run no hold started that late gets round in time.
TEST_F(JumperFeel, AFlipStartedLateLandsAtTheFirstJumpsButNoLongerLateInARun) {
  auto landsAFlip = [&](float start, float hold, bool late) {
    const float next = LandTiltedThenHold(0.f, hold, start, late);
    return !std::isnan(next) && std::fabs(std::fabs(turn.total) - 360.f) <= 35.f;
  };
  for (const float hold : {0.45f, 0.6f}) EXPECT_TRUE(landsAFlip(0.4f, hold, false)) << "hold " << hold;
  struct Case {
    bool late;
    bool lands;
  };
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    bool any = false;
    for (float hold = 0.5f; hold <= 1.2f && !any; hold += 1.f / 60.f) any = landsAFlip(0.85f, hold, c.late);
    EXPECT_EQ(any, c.lands) << (c.late ? "late in a run" : "first jumps");
  }
}

// The game answers a hold the same way at every frame rate: the torque, the drift correction and
// the spin-direction check act per physics step, so the same hold (press and release at the same
// times after the take-off) turns the jumper as far at 1/30 and 1/144, with even or uneven frames,
// as at 1/60. What differs is the pointer's grain (it is read once a frame, so a hold may reach
// one physics step more or less): at most 15 degrees, about what one step of hold at full spin
// turns.
TEST_F(JumperFeel, TheSameHoldTurnsAsFarAtEveryFrameRate) {
  struct Case {
    float start, hold;
    bool late;
  } cases[] = {{0.1f, 0.45f, false}, {0.1f, 0.6f, false}, {0.3f, 0.45f, false}, {0.3f, 0.6f, false},
               {0.1f, 0.45f, true},  {0.3f, 0.45f, true}, {0.3f, 0.6f, true}};
  auto turnFor = [&](const Case& c, double dt, double jitterShare) {
    frameDt = dt;
    frameJitter = jitterShare;
    gen.seed(7);
    const float landed = LandTiltedThenHold(0.f, c.hold, c.start, c.late);
    EXPECT_FALSE(std::isnan(landed)) << "it lands";
    return turn.total;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "press " << c.start << " s after the take-off, hold " << c.hold << " s"
                                    << (c.late ? ", late in a run" : ""));
    const float reference = turnFor(c, 1.0 / 60.0, 0.0);
    EXPECT_GT(std::fabs(reference), 300.f) << "a flip";
    for (const double dt : {1.0 / 30.0, 1.0 / 60.0, 1.0 / 144.0})
      for (const double jitterShare : {0.0, 0.5}) {
        if (dt == 1.0 / 60.0 && jitterShare == 0.0) continue;
        EXPECT_NEAR(turnFor(c, dt, jitterShare), reference, 15.f) << "dt " << dt << ", jitter " << jitterShare;
      }
  }
}
