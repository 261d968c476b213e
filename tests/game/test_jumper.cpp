// The jump controller, the character rig and the failure trigger, through the real engine and
// real Bullet.
#include <cmath>

#include "engine/Input.h"
#include "engine/Time.h"
#include "assets/Humanoid.h"
#include "jumper/PlayerPlaceHolder.h"
#include "jumper/RotateRigidbody.h"
#include "jumper/charFix.h"
#include "jumper/JumperTuning.h"
#include "tests/game/test_jumper_support.h"

using namespace engine;

namespace {
// Tests the pogo jumper as a whole: the launch script that bounces and flips it, the rider with
// its ragdoll, and the trigger that ends a run. Most tests build a ground and a jumper, call
// EnablePlay, run frames and then read the body's velocity, spin and drag. Where the timing of a
// real collision would blur the result, they call the contact handlers directly. This listener
// records take-offs and failures from the static events, along with whether the ragdoll was
// already on when a failure was announced.
struct Counter {
  int jumps = 0;
  std::vector<HitCollider::HitContext> fails;
  bool ragdollOnWhenFailed = false;
  RagDoll* watch = nullptr;
  void OnJump() { ++jumps; }
  void OnFail(HitCollider::HitContext c) {
    fails.push_back(c);
    if (watch) ragdollOnWhenFailed = watch->enabledRagdoll;
  }
};
}  // namespace

// Starts with the tutorial done, because before that the jumper has a higher angular drag, and
// listens to both run events. They are static, so counter hears whichever jumper exists at the
// time; tests that build several in a loop either clear the list of failures or do not look at it.
class LaunchTest : public JumperTest {
 protected:
  void SetUp() override {
    JumperTest::SetUp();
    Progression::CompleteTutorial();
    Launch::OnPerformedJump.Add(&counter, &Counter::OnJump);
    HitBox::OnFailedJump.Add(&counter, &Counter::OnFail);
  }
  // Runs frames until the jumper's next touch-down on the ground (a bounce), at most `limit`.
  // A bounce turns the fall into a climb (the flag timer may clear jumpedThisFrame in the very
  // frame of a bounce, so the flag alone can miss one).
  bool RunUntilBounce(const Jumper& j, double limit = 4.0) {
    // The limit is in game time, so this must not be called with the time scale at 0: the loop
    // would have no end.
    const float end = Time::time() + float(limit);
    float was = j.body->velocity().y;
    while (Time::time() < end) {
      RunFrames(1);
      const float vy = j.body->velocity().y;
      // Needs a fall in one frame and a climb faster than 0.5 m/s in the next. From -3 to 4.9 is a
      // bounce; from -3 to 0.1 is a body coming to rest and is not.
      if (vy > 0.5f && was < 0.f) return true;
      was = vy;
    }
    // False means that the time ran out, which is why callers assert on the result before they
    // read any state.
    return false;
  }
  Counter counter;
};

TEST_F(LaunchTest, HangsStillUntilReleasedThenTakesHalfABounce) {
  MakeGround();
  Jumper j = MakeJumper({0.f, 0.5f, 0.f});
  RunSeconds(1.0);
  // The body is kinematic and without gravity until EnablePlay, so after a whole second the height
  // may differ only by rounding.
  EXPECT_TRUE(j.body->isKinematic());
  EXPECT_FALSE(j.body->useGravity());
  EXPECT_NEAR(j.root->transform()->position().y, 0.5f, 1e-4f);
  EXPECT_FALSE(j.launch->playing);

  j.launch->EnablePlay();
  RunFrames(1);
  EXPECT_FALSE(j.body->isKinematic());
  // One physics step of gravity takes 9.81 x 0.02 = 0.196 m/s, which leaves about 2.8 of the 3
  // m/s; the tolerance of 0.25 allows for a step more or less.
  EXPECT_TRUE(j.body->useGravity());
  // Half of the bounce impulse on a body of 1 kg: 3 m/s up, less one step of gravity.
  EXPECT_NEAR(j.body->velocity().y, 0.5f * j.launch->forceAmmount / j.body->mass() - 9.81f * 0.02f, 0.25f);
}

TEST_F(LaunchTest, EveryTakeOffCountsAndTheFirstOneGivesControl) {
  MakeGround();
  Jumper j = MakeJumper();
  RunFrames(2);
  j.launch->EnablePlay();
  ASSERT_TRUE(RunUntilBounce(j));
  EXPECT_FALSE(j.launch->playing);  // touching down is not yet a take-off
  // Gives the foot time to leave the ground: counting and control both come from the end of the
  // contact, not from its start.
  RunFrames(3);
  EXPECT_TRUE(j.launch->playing);
  EXPECT_EQ(counter.jumps, 1);
  EXPECT_EQ(j.launch->internalJumpCounter, 1);
  ASSERT_TRUE(RunUntilBounce(j));
  RunFrames(3);
  EXPECT_EQ(counter.jumps, 2);
  EXPECT_EQ(j.launch->internalJumpCounter, 2);
}

TEST_F(LaunchTest, ABounceThrowsTheJumperAlongItsOwnUpAxis) {
  MakeGround();
  Jumper j = MakeJumper({0.f, 0.3f, 0.f});
  j.root->transform()->SetRotation(Euler(0.f, 0.f, 20.f));
  RunFrames(2);
  j.launch->EnablePlay();
  // Takes away the half bounce EnablePlay gives, so the next thing to happen is a plain fall onto
  // the ground with the tilt unchanged.
  j.body->SetVelocity(Vec3::zero);
  ASSERT_TRUE(RunUntilBounce(j));
  const Vector3 dir = j.launch->forceDirection;
  // A turn of 20 degrees about z moves the up axis to (-sin 20, cos 20), about (-0.34, 0.94). A
  // bounce along world up would give (0, 1).
  EXPECT_NEAR(dir.x, -std::sin(20.f * Mathf::Deg2Rad), 0.03f);
  EXPECT_NEAR(dir.y, std::cos(20.f * Mathf::Deg2Rad), 0.03f);
  const Vector3 v = j.body->velocity();
  EXPECT_LT(v.x, -1.f);  // thrown off sideways along its tilt
  EXPECT_GT(v.y, 4.f);
}

// A second touch-down while the flag is still up: no impulse and the velocity is kept; the
// take-off that follows still counts.
TEST_F(LaunchTest, ASecondTouchDownWithinTheFlagGivesNoBounceButItsTakeOffCounts) {
  GameObject* ground = MakeGround();
  Jumper j = MakeJumper({0.f, 3.f, 0.f});
  RunFrames(2);
  j.launch->EnablePlay();
  // Raised by hand to stand for a bounce that has just happened.
  j.launch->jumpedThisFrame = true;
  j.body->SetVelocity({1.f, -2.f, 0.f});
  // Called directly, three metres up, so no real contact can change the velocity that is compared
  // next.
  j.launch->OnCollisionEnter(ContactWith(ground));
  EXPECT_EQ(j.body->velocity(), Vector3(1.f, -2.f, 0.f));
  j.launch->OnCollisionExit(ContactWith(ground));
  EXPECT_EQ(counter.jumps, 1);
  EXPECT_TRUE(j.launch->playing);

  // Through Bullet: the flag blocks a real touch-down too.
  j.launch->jumpedThisFrame = false;
  // The direct calls left the body moving; from rest it falls straight down for the real bounce
  // that follows.
  j.body->SetVelocity(Vec3::zero);
  ASSERT_TRUE(RunUntilBounce(j));
  RunFrames(2);
  ASSERT_GT(j.body->velocity().y, 4.f);
  // Let it come back down with the flag held up: it lands and stops instead of bouncing.
  while (j.body->velocity().y > -1.f) RunFrames(1);
  float lowest = 1e9f;
  for (int i = 0; i < 60; ++i) {
    // Set again before each frame, because the flag's own timer would clear it during the fall and
    // the landing would then bounce.
    j.launch->jumpedThisFrame = true;
    RunFrames(1);
    lowest = std::min(lowest, j.body->velocity().y);
    if (j.root->transform()->position().y < 0.05f) break;
  }
  j.launch->jumpedThisFrame = true;
  RunFrames(5);
  EXPECT_LT(j.body->velocity().y, 1.f) << "no bounce while the flag is up";
}

TEST_F(LaunchTest, TheFlagTimerRunsFreelyEverySecond) {
  Jumper j = MakeJumper({0.f, 3.f, 0.f});
  // The timer begins with the component, so a frame has to pass before the flag is raised. It is
  // then still up at 0.5 s and down by 1.1 s; raising it does not start a new second.
  RunFrames(1);  // started
  j.launch->jumpedThisFrame = true;
  RunSeconds(0.5);
  EXPECT_TRUE(j.launch->jumpedThisFrame);
  RunSeconds(0.6);
  EXPECT_FALSE(j.launch->jumpedThisFrame);
}

TEST_F(LaunchTest, ContactsWithAnythingButGroundNeitherBounceNorCount) {
  // The same ground in shape and place, only with another tag, so the tag alone makes the
  // difference.
  GameObject* prop = MakeGround("Untagged");
  Jumper j = MakeJumper({0.f, 0.4f, 0.f});
  RunFrames(2);
  j.launch->EnablePlay();
  j.body->SetVelocity(Vec3::zero);
  // Long enough to drop from 0.4 m and come to rest; a bounce would show as an upward speed or as
  // a raised flag.
  RunSeconds(0.6);
  EXPECT_FALSE(j.launch->jumpedThisFrame);
  EXPECT_LT(j.body->velocity().y, 0.5f);
  EXPECT_EQ(counter.jumps, 0);
  // The handlers themselves ignore the tag too.
  j.body->SetVelocity({0.f, -3.f, 0.f});
  j.launch->OnCollisionEnter(ContactWith(prop));
  j.launch->OnCollisionExit(ContactWith(prop));
  // An exact comparison: a contact that is turned away must not touch the velocity at all.
  EXPECT_EQ(j.body->velocity().y, -3.f);
  EXPECT_EQ(counter.jumps, 0);
  EXPECT_FALSE(j.launch->playing);
}

// The angular drag after n performed jumps, normal and easy schedules.
TEST_F(LaunchTest, TheDragScheduleFollowsThePerformedJumps) {
  struct Case {
    bool easy;
    int jumps;
    float drag;
  };
  // The normal schedule falls by 0.04 a jump from 1.0 to 0.2: 10 jumps give 1 - 0.4 = 0.6, and
  // from jump 20 on it stays at 0.2. The easy one falls by 0.0175 to 0.3: 10 jumps give 0.825, and
  // the floor is reached at jump 40. The rows at 19, 20 and 35, and at 40 and 60, hold both ends
  // of the ramp.
  const Case cases[] = {
      {false, 1, 0.96f}, {false, 10, 0.6f}, {false, 19, 0.24f}, {false, 20, 0.2f}, {false, 35, 0.2f},
      {true, 10, 0.825f}, {true, 20, 0.65f}, {true, 40, 0.3f}, {true, 60, 0.3f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.easy ? "easy " : "normal ") << c.jumps);
    GameObject* ground = MakeGround();
    Jumper j = MakeJumper();
    GameParameters::easyModeActivated = c.easy;
    RunFrames(1);
    EXPECT_FLOAT_EQ(j.body->angularDrag(), 1.0f);
    // The end of a ground contact is what counts as a jump, so calling the handler n times gives n
    // jumps without waiting for any flight.
    for (int i = 0; i < c.jumps; ++i) j.launch->OnCollisionExit(ContactWith(ground));
    EXPECT_NEAR(j.body->angularDrag(), c.drag, 1e-5f);
    // A new entry into play resets the drag to the initial value; the counter keeps running.
    GameParameters::OnChanged.Invoke();
    EXPECT_FLOAT_EQ(j.body->angularDrag(), 1.0f);
    // The braking factor is chosen by the same mode and is set again on each change, stronger in
    // easy mode.
    EXPECT_FLOAT_EQ(j.launch->correctionPower, c.easy ? -0.75f : -0.5f);
    j.launch->OnCollisionExit(ContactWith(ground));
    EXPECT_EQ(j.launch->internalJumpCounter, c.jumps + 1);
    Destroy(j.root);
    Destroy(ground);
    RunFrames(1);
  }
  // A static switch that outlives the test; left on, it would give later tests the easy schedule.
  GameParameters::easyModeActivated = false;
}

// The flip torque through real Bullet, high in the air: a hold brings the spin up to a steady
// speed below the top speed; late in a run (the drag schedule ended) it spins up more slowly, and
// what it has keeps turning long after letting go.
TEST_F(LaunchTest, AHoldSpinsUpToASteadySpeedAndLateInARunMoreSlowlyButLonger) {
  struct Spin {
    float after100ms, held, afterRelease;
  };
  auto measure = [&](int performedJumps) {
    // Lies 250 m below the jumper, so it serves as the partner for the direct contact calls and is
    // never landed on.
    GameObject* ground = MakeGround("ground", {0.f, -200.f, 0.f});
    Jumper j = MakeJumper({0.f, 50.f, 0.f});
    RunFrames(2);
    for (int i = 0; i < performedJumps; ++i) j.launch->OnCollisionExit(ContactWith(ground));
    j.launch->EnablePlay();
    // Comes after EnablePlay, which switches gravity on. Without gravity the body hangs in place
    // while its spin is measured.
    j.body->SetUseGravity(false);
    j.body->SetVelocity(Vec3::zero);
    // Control normally comes with the first take-off. With zero performed jumps there has been
    // none, so it is given by hand.
    j.launch->playing = true;
    Spin s{};
    Press();
    RunSeconds(0.1);
    s.after100ms = j.body->angularVelocity().z;
    RunSeconds(1.9);
    s.held = j.body->angularVelocity().z;
    Release();
    RunSeconds(1.0);
    s.afterRelease = j.body->angularVelocity().z;
    Destroy(j.root);
    Destroy(ground);
    RunFrames(1);
    return s;
  };
  // The first is measured at the initial drag of 1.0, the second after as many jumps as the
  // schedule has steps, at its lowest drag.
  const Spin early = measure(0), late = measure(GameParameters::finalJumpforAngularDrag);
  const float top = JumperTuning::Get().flipTopSpeed;
  ASSERT_GT(top, 0.f);
  for (const Spin& s : {early, late}) {
    EXPECT_GT(s.held, 0.75f * top);
    // Strictly below: the hold has to settle where drag and torque balance and not reach the top
    // speed itself.
    EXPECT_LT(s.held, top);
  }
  // Less drag alone would make the late jumper spin up faster, so this bound shows that the hold
  // also pulls with less torque late in a run.
  EXPECT_LT(late.after100ms, 0.6f * early.after100ms);
  // Compares the speeds one second after letting go, where the lower drag has taken away much less
  // of the spin.
  EXPECT_GT(late.afterRelease, 2.f * early.afterRelease);
  // Past the top speed a hold adds nothing; turning the other way it pulls with its whole torque.
  Jumper j = MakeJumper({0.f, 50.f, 0.f});
  // Asks for the torque at a given spin without running physics. Cutting it off above the top
  // speed keeps a hold from speeding up without limit, yet a spin forced higher by something else
  // is not braked by it.
  EXPECT_FLOAT_EQ(j.launch->FlipTorque(top * 1.5f), 0.f);
  EXPECT_FLOAT_EQ(j.launch->FlipTorque(-top), j.launch->torqueAmmount);
}

TEST_F(LaunchTest, BeforeTheTutorialTheDragIsHighUntilTheFirstJump) {
  // Undoes the completion from SetUp, and does so before the jumper exists, because the drag is
  // chosen when it starts.
  PlayerPrefs::SetInt("FTUE_PASS", 0);
  GameObject* ground = MakeGround();
  Jumper j = MakeJumper();
  RunFrames(1);
  EXPECT_FLOAT_EQ(j.body->angularDrag(), 3.0f);
  j.launch->OnCollisionExit(ContactWith(ground));
  // The schedule does not come down from 3.0: the first jump puts the drag straight on its normal
  // value, 1 - 0.04 = 0.96.
  EXPECT_NEAR(j.body->angularDrag(), 0.96f, 1e-5f);
  // A fixed preset switches the schedule off.
  GameParameters::SetHighAngularDrag();
  Progression::CompleteTutorial();
  GameParameters::OnChanged.Invoke();
  j.launch->OnCollisionExit(ContactWith(ground));
  // This was the second jump. The schedule would have set 1 - 0.08 = 0.92, so 0.7 shows that the
  // preset is left alone.
  EXPECT_FLOAT_EQ(j.body->angularDrag(), 0.7f);
}

TEST_F(LaunchTest, HoldingFlipsOnlyOncePlayingAndWithACharacter) {
  struct Case {
    bool playing;
    bool withCharacter;
    bool control;
    bool turns;
  };
  // One row with all three conditions met, then three rows that each take one of them away.
  const Case cases[] = {
      {true, true, true, true}, {false, true, true, false}, {true, false, true, false}, {true, true, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.playing << c.withCharacter << c.control);
    Jumper j = MakeJumper({0.f, 20.f, 0.f}, c.withCharacter);
    RunFrames(2);
    j.launch->EnablePlay();
    // Set after EnablePlay and without a take-off, so each row has exactly the state it names.
    j.launch->playing = c.playing;
    j.launch->enabledControl = c.control;
    Press();
    RunSeconds(0.3);
    const float w = j.body->angularVelocity().z;
    if (c.turns) {
      // Torque along +z at the start (no spin check has run yet).
      EXPECT_GT(w, 2.f);
      Animator* a = j.cc->anim.get();
      EXPECT_TRUE(a->GetBool("forward"));
      EXPECT_FALSE(a->GetBool("backwards"));
      // Letting go has to clear both animation flags; otherwise the rider would stay in the flip
      // pose while the body turns freely.
      Release();
      RunFrames(2);
      EXPECT_FALSE(a->GetBool("forward"));
      EXPECT_FALSE(a->GetBool("backwards"));
    } else {
      EXPECT_NEAR(w, 0.f, 1e-3f);
      // A jumper built without a rider has no animator to ask.
      if (j.cc) {
        EXPECT_FALSE(j.cc->anim->GetBool("forward"));
      }
    }
    Release();
    Destroy(j.root);
    RunFrames(1);
  }
}

TEST_F(LaunchTest, TheSpinCheckAfterABounceTurnsTheTorqueWithTheSpin) {
  struct Case {
    float spin;
    float expected;
  };
  // Only a spin above zero gives +1. A body that does not turn gets -1, the same as one that turns
  // backwards.
  for (const Case& c : {Case{2.f, 1.f}, Case{-2.f, -1.f}, Case{0.f, -1.f}}) {
    SCOPED_TRACE(c.spin);
    GameObject* ground = MakeGround();
    Jumper j = MakeJumper({0.f, 10.f, 0.f});
    RunFrames(2);
    j.launch->EnablePlay();
    j.body->SetAngularVelocity({0.f, 0.f, c.spin});
    // Starts from the opposite of the expected sign, so a check that never ran could not pass by
    // accident.
    j.launch->torqueDirection = {0.f, 0.f, -c.expected};
    // Called ten metres up, so just one spin check is started and no real landing follows in the
    // time measured.
    j.launch->OnCollisionEnter(ContactWith(ground));
    RunSeconds(0.1);
    EXPECT_FLOAT_EQ(j.launch->torqueDirection.z, -c.expected) << "not before 0.2 s";
    // 0.1 + 0.15 = 0.25 s since the contact, just past the delay of 0.2 s.
    RunSeconds(0.15);
    EXPECT_FLOAT_EQ(j.launch->torqueDirection.z, c.expected);
    Destroy(j.root);
    Destroy(ground);
    RunFrames(1);
  }
}

TEST_F(LaunchTest, TheDriftCorrectionBrakesOnlyAboveHalfAMetrePerSecond) {
  struct Case {
    float vx;
    float afterOneStep;
  };
  // One step of 0.02 s at correctionPower -0.5: v + v x -0.5 x 0.02.
  const Case cases[] = {{0.5f, 0.5f}, {-0.5f, -0.5f}, {0.4f, 0.4f}, {1.f, 0.99f}, {-2.f, -1.98f}};
  // At 1 m/s the step gives 1 - 0.5 x 0.02 = 0.99. A speed of exactly 0.5 is left as it is, so the
  // limit itself does not brake, in either direction.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vx);
    Jumper j = MakeJumper({0.f, 20.f, 0.f});
    RunFrames(2);
    j.launch->EnablePlay();
    j.launch->playing = true;
    Press();
    RunFrames(1);
    // Frames and physics steps need not match one to one, so the loop below runs frames until the
    // step counter moves.
    const long long steps = Engine::Get().fixedStepCount();
    j.body->SetVelocity({c.vx, 0.f, 0.f});
    while (Engine::Get().fixedStepCount() == steps) RunFrames(1);
    // Two steps in one frame would brake twice and break the expected value, so this is asserted
    // before the speed is compared.
    ASSERT_EQ(Engine::Get().fixedStepCount(), steps + 1);
    EXPECT_NEAR(j.body->velocity().x, c.afterOneStep, 1e-4f);
    EXPECT_EQ(j.body->velocity().z, 0.f);
    Release();
    Destroy(j.root);
    RunFrames(1);
  }
}

TEST_F(LaunchTest, TheJumperIsHeldStillWhileTheRagdollIsOn) {
  MakeGround();
  Jumper j = MakeJumper({0.f, 2.f, 0.f});
  RunFrames(2);
  j.launch->EnablePlay();
  RunSeconds(0.2);
  j.cc->ragDoll->EnableRagdoll();
  RunFrames(2);
  EXPECT_TRUE(j.body->isKinematic());
  EXPECT_EQ(j.body->velocity(), Vec3::zero);
  // The foot's collider goes off along with the body's motion, so the stopped jumper is not in the
  // way of the falling bones.
  EXPECT_FALSE(j.foot->enabled());
  const Vector3 p = j.root->transform()->position();
  RunSeconds(0.5);
  // Compared exactly: a kinematic body without velocity must not drift at all in half a second.
  EXPECT_EQ(j.root->transform()->position(), p);
}

TEST_F(LaunchTest, WithoutACharacterBouncesAndCountingGoOn) {
  MakeGround();
  Jumper j = MakeJumper({0.f, 0.05f, 0.f}, false);
  RunFrames(2);
  j.launch->EnablePlay();
  RunSeconds(5.0);
  // Just a lower bound, as the exact number depends on how long each flight lasts. It shows that
  // neither bouncing nor counting needs a rider.
  EXPECT_GE(counter.jumps, 2);
  EXPECT_EQ(j.launch->GetRagDoll(), nullptr);
}

// --- character rig --------------------------------------------------------------------------

TEST_F(JumperTest, EveryCatalogueCharacterAndPogoHasATemplate) {
  // Goes through the catalogue itself, so a newly listed character is checked without a change
  // here, and SCOPED_TRACE names the one that fails.
  for (const auto& a : GameData::CharacterAssets()) {
    SCOPED_TRACE(a.id);
    const Template* t = Resources::Load(a.prefab);
    ASSERT_NE(t, nullptr);
    GameObject* c = Instantiate(*t);
    auto* cc = c->GetComponent<CharacterController>();
    ASSERT_NE(cc, nullptr);
    ASSERT_TRUE(cc->ragDoll);
    // A body tied together from 11 parts needs 10 joints; fewer would leave a limb loose once the
    // ragdoll is on.
    EXPECT_GE(cc->ragDoll->_ragdollRigidbodies.size(), 11u);
    EXPECT_GE(c->GetComponentsInChildren<CharacterJoint>(true).size(), 10u);
    // These are lookup paths from the character's root, so renaming or moving a bone in the rig
    // breaks code that finds it this way.
    for (const char* path : {Humanoid::kHead, Humanoid::kLeftFoot, Humanoid::kRightFoot, Humanoid::kRightHand,
                             Humanoid::kLeftHand, Humanoid::kHips})
      EXPECT_NE(c->transform()->Find(path), nullptr) << path;
    EXPECT_TRUE(cc->jumperParent);
    EXPECT_TRUE(cc->anim);
    // The animator is driven by these names as plain text, so a misspelt one would otherwise show
    // up only as an animation that does not play.
    for (const char* p : {"select", "start", "hit", "forward", "backwards"}) EXPECT_TRUE(cc->anim->HasParameter(p)) << p;
    EXPECT_FALSE(cc->ragDoll->clips.empty());
  }
  for (const auto& a : GameData::PogoAssets()) {
    SCOPED_TRACE(a.id);
    const Template* t = Resources::Load(a.prefab);
    ASSERT_NE(t, nullptr);
    GameObject* p = Instantiate(*t);
    auto* jc = p->GetComponent<JumperController>();
    ASSERT_NE(jc, nullptr);
    EXPECT_TRUE(jc->rigidbody);
    EXPECT_TRUE(jc->joint);
    ASSERT_FALSE(jc->colliders.empty());
    for (auto& c : jc->colliders) EXPECT_FALSE(c->enabled()) << "off while ridden";
  }
  // The looks differ: sanic is blue.
  EXPECT_GT(Characters::LookOf("sanic").skin.b, 0.8f);
  EXPECT_LT(Characters::LookOf("sanic").skin.r, 0.3f);
}

TEST_F(JumperTest, BindJumperPlacesThePogoAtTheAttachmentPoint) {
  Jumper j = MakeJumper();
  GameObject* pogo = Instantiate(*Resources::Load("Pogos/pogo02"));
  // Given an odd position, scale and turn, so the zero, one and identity below have to come from
  // BindJumper and not from the prefab.
  pogo->transform()->SetPosition({5.f, 5.f, 5.f});
  pogo->transform()->SetLocalScale({2.f, 2.f, 2.f});
  pogo->transform()->SetRotation(Euler(10.f, 20.f, 30.f));
  j.cc->BindJumper(pogo->transform());
  EXPECT_EQ(pogo->transform()->parent(), j.cc->jumperParent.get());
  EXPECT_EQ(pogo->transform()->localPosition(), Vec3::zero);
  EXPECT_EQ(pogo->transform()->localScale(), Vec3::one);
  EXPECT_LT(Angle(pogo->transform()->localRotation(), Identity()), 1e-3f);
  EXPECT_EQ(j.cc->jumperController.get(), pogo->GetComponent<JumperController>());

  // A stick without a controller leaves the field empty and a failure has nothing to release.
  GameObject* bare = GameObject::Create("BareStick");
  j.cc->BindJumper(bare->transform());
  EXPECT_FALSE(j.cc->jumperController);
  j.cc->HandleOnFailedJump(HitCollider::HitContext::None);
}

TEST_F(JumperTest, AFailedJumpReleasesThePogoStick) {
  MakeGround();
  Jumper j = MakeJumper({0.f, 1.f, 0.f});
  RunFrames(2);
  auto* jc = j.cc->jumperController.get();
  ASSERT_NE(jc, nullptr);
  EXPECT_TRUE(jc->rigidbody->isKinematic());
  // Raised on the static event without naming a jumper; the rider reacts because it subscribed on
  // its own.
  HitBox::OnFailedJump.Invoke(HitCollider::HitContext::None);
  EXPECT_FALSE(jc->rigidbody->isKinematic());
  for (auto& c : jc->colliders) EXPECT_TRUE(c->enabled());
  const float y = j.pogo->transform()->position().y;
  // From rest, 0.3 s of free fall is about 0.5 x 9.81 x 0.09 = 0.44 m, so the 0.1 m asked for
  // below leaves a wide margin.
  RunSeconds(0.3);
  EXPECT_LT(j.pogo->transform()->position().y, y - 0.1f) << "the stick falls on its own";
}

TEST_F(JumperTest, TheRagdollTurnsOnOnceWithOneFallSound) {
  MakeGround();
  Jumper j = MakeJumper({0.f, 1.f, 0.f});
  RunFrames(2);
  RagDoll* rd = j.cc->ragDoll.get();
  EXPECT_FALSE(rd->enabledRagdoll);
  for (auto& b : rd->_ragdollRigidbodies) EXPECT_TRUE(b->isKinematic());
  for (auto& c : rd->_ragdollColliders) EXPECT_FALSE(c->enabled());
  rd->EnableRagdoll();
  EXPECT_TRUE(rd->enabledRagdoll);
  EXPECT_FALSE(j.cc->anim->enabled());
  for (auto& b : rd->_ragdollRigidbodies) EXPECT_FALSE(b->isKinematic());
  for (auto& c : rd->_ragdollColliders) EXPECT_TRUE(c->enabled());
  AudioSource* s = rd->audioSource.get();
  EXPECT_TRUE(s->isPlaying());
  // The pitch may lie anywhere in this range, so the test checks its bounds and not one value.
  EXPECT_GE(s->pitch, 0.9f);
  EXPECT_LE(s->pitch, 1.1f);
  // Lets the sound move on from 0; otherwise a restart by the second call would leave the same
  // playing time and go unnoticed.
  RunSeconds(0.1);
  const float t = s->time();
  ASSERT_GT(t, 0.f);
  rd->EnableRagdoll();  // already on: nothing restarts
  EXPECT_FLOAT_EQ(s->time(), t);
  // The bones fall freely.
  const float head = j.character->transform()->Find(Humanoid::kHead)->position().y;
  RunSeconds(1.0);
  EXPECT_LT(j.character->transform()->Find(Humanoid::kHead)->position().y, head - 0.3f);

  rd->DisableRagdoll();
  EXPECT_FALSE(rd->enabledRagdoll);
  EXPECT_FALSE(s->isPlaying());
  EXPECT_FALSE(j.cc->anim->enabled()) << "the animator comes back with the rewind, not here";
}

TEST_F(JumperTest, JointLooseningSkipsHeadsAndOpensKnees) {
  GameObject* root = GameObject::Create("Rig");
  auto* rb = root->AddComponent<Rigidbody>();
  rb->SetIsKinematic(true);
  struct Case {
    const char* name;
    float swing1, swing2, lowTwist;
    Vector3 swingAxis;
  };
  // Names with "Head" in them keep all their limits, even when "Knee" is there too. Other joints
  // get swing 2 opened from 40 to 100. Names with "Knee" also get swing 1 at 100, low twist at 0
  // and the swing axis along z, which lets a knee bend. The lower-case "knee" is handled as an
  // ordinary joint.
  const Case cases[] = {
      {"LeftElbow", 40.f, 100.f, -20.f, {0.f, 1.f, 0.f}},
      {"RightKnee", 100.f, 100.f, 0.f, {0.f, 0.f, 1.f}},
      {"HeadKnee", 40.f, 40.f, -20.f, {0.f, 1.f, 0.f}},
      {"LowManHead", 40.f, 40.f, -20.f, {0.f, 1.f, 0.f}},
      {"knee", 40.f, 100.f, -20.f, {0.f, 1.f, 0.f}},  // the names are case-sensitive
  };
  std::vector<CharacterJoint*> joints;
  for (const Case& c : cases) {
    GameObject* bone = GameObject::Create(c.name, root->transform());
    auto* j = bone->AddComponent<CharacterJoint>();
    j->SetConnectedBody(rb);
    // Bounciness 0.3 and contact distance 0.1 mark the limits, so the checks can see that only the
    // angle is replaced and the rest is carried over.
    j->SetLowTwistLimit({-20.f, 0.3f, 0.1f});
    j->SetSwing1Limit({40.f, 0.3f, 0.1f});
    j->SetSwing2Limit({40.f, 0.3f, 0.1f});
    joints.push_back(j);
  }
  RagDoll::LoosenJoints(*root);
  for (size_t i = 0; i < joints.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // joints and cases share their order, so index i pairs each bone with its expected values.
    EXPECT_FLOAT_EQ(joints[i]->swing1Limit().limit, cases[i].swing1);
    EXPECT_FLOAT_EQ(joints[i]->swing2Limit().limit, cases[i].swing2);
    EXPECT_FLOAT_EQ(joints[i]->lowTwistLimit().limit, cases[i].lowTwist);
    EXPECT_EQ(joints[i]->swingAxis(), cases[i].swingAxis);
    EXPECT_FLOAT_EQ(joints[i]->swing2Limit().bounciness, 0.3f);
    EXPECT_FLOAT_EQ(joints[i]->swing2Limit().contactDistance, 0.1f);
    EXPECT_FLOAT_EQ(joints[i]->lowTwistLimit().bounciness, 0.3f);
  }
}

TEST_F(JumperTest, TheRigDrivesTheAnimatorParameters) {
  Jumper j = MakeJumper();
  RunFrames(1);
  Animator* a = j.cc->anim.get();
  j.cc->SetRotationAnimations(true, false);
  EXPECT_TRUE(a->GetBool("forward"));
  EXPECT_FALSE(a->GetBool("backwards"));
  j.cc->SetRotationAnimations(false, false);
  EXPECT_FALSE(a->GetBool("forward"));
  EXPECT_FALSE(a->GetBool("backwards"));
  // Every performed jump plays "hit"; the start of a run plays "start".
  j.cc->StartJumping();
  RunFrames(2);
  // Two frames may still be inside the blend into the state, so either being there or heading
  // there counts.
  EXPECT_TRUE(a->IsInState("Start") || a->GetNextStateName() == "Start");
  RunSeconds(0.3);
  // The rider hears the static event through its own subscription; no launch script takes part
  // here.
  Launch::OnPerformedJump.Invoke();
  RunFrames(2);
  EXPECT_TRUE(a->IsInState("Hit") || a->GetNextStateName() == "Hit");
}

TEST_F(JumperTest, TheSelectAnimationEndsWithItsEvent) {
  struct Ends {
    int n = 0;
    void On() { ++n; }
  } ends;
  CharacterController::Event_OnEndSelectAnimation.Add(&ends, &Ends::On);
  Jumper j = MakeJumper();
  RunFrames(2);
  j.cc->PlaySelectAnimation();
  RunSeconds(Humanoid::SelectAnimationLength() * 0.5);
  EXPECT_EQ(ends.n, 0);
  // The two halves make up the full length, and 0.3 s on top covers the blend and the frame in
  // which the event is raised.
  RunSeconds(Humanoid::SelectAnimationLength() * 0.5 + 0.3);
  EXPECT_EQ(ends.n, 1);
  // Runs well past the end, so an animation that looped would raise the event a second time.
  RunSeconds(2.0);
  EXPECT_EQ(ends.n, 1);
  EXPECT_TRUE(j.cc->anim->IsInState("Idle"));
  // Without subscribers the end is quiet.
  CharacterController::Event_OnEndSelectAnimation.Remove(&ends, &Ends::On);
  j.cc->OnEndSelectAnimation();
  EXPECT_EQ(ends.n, 1);
}

TEST_F(JumperTest, ADestroyedCharacterUnsubscribes) {
  Jumper j = MakeJumper();
  RunFrames(1);
  // Compares with the counts before and not with 0, because other subscribers may be on the same
  // events.
  const int jumps = Launch::OnPerformedJump.Count();
  const int fails = HitBox::OnFailedJump.Count();
  Destroy(j.character);
  RunFrames(1);
  EXPECT_EQ(Launch::OnPerformedJump.Count(), jumps - 1);
  EXPECT_EQ(HitBox::OnFailedJump.Count(), fails - 1);
  // A subscription left behind would now call into a destroyed character, so these two calls must
  // reach none.
  Launch::OnPerformedJump.Invoke();
  HitBox::OnFailedJump.Invoke(HitCollider::HitContext::Burn);
}

TEST_F(JumperTest, LegHelpersTurnAgainstTheLegs) {
  struct Case {
    bool left, right;
  };
  for (const Case& c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(testing::Message() << c.left << c.right);
    Engine::Get().BeginBuild();  // fields set before the component wakes, as a scene builder does
    GameObject* go = GameObject::Create("Legs");
    auto* lLeg = GameObject::Create("l", go->transform())->transform();
    auto* rLeg = GameObject::Create("r", go->transform())->transform();
    auto* lHelp = GameObject::Create("lh", go->transform())->transform();
    auto* rHelp = GameObject::Create("rh", go->transform())->transform();
    lLeg->SetLocalEulerAngles({30.f, 10.f, 0.f});
    rLeg->SetLocalEulerAngles({50.f, 0.f, 0.f});
    auto* fix = go->AddComponent<charFix>();
    fix->l_Leg = lLeg;
    fix->r_Leg = rLeg;
    if (c.left) fix->l_LegHelper = lHelp;
    if (c.right) fix->r_LegHelper = rHelp;
    fix->smoothFactor = 0.5f;
    Engine::Get().EndBuild();
    RunFrames(2);
    // Without any helper the component has nothing to turn and switches itself off.
    EXPECT_EQ(fix->enabled(), c.left || c.right);
    if (c.left) {
      // The 0.5 set above is replaced by 1, so the helper follows its leg in full and the exact
      // angle can be expected within two frames.
      EXPECT_FLOAT_EQ(fix->smoothFactor, 1.f);
    }
    const float lx = EulerAngles(lHelp->localRotation()).x;
    // DeltaAngle brings the angle into the range from -180 to 180, so a reading of 330 counts as
    // -30. The helper takes the leg's 30 degrees with the sign turned round.
    EXPECT_NEAR(Mathf::DeltaAngle(0.f, lx), c.left ? -30.f : 0.f, 0.05f);
    const float rx = EulerAngles(rHelp->localRotation()).x;
    EXPECT_NEAR(Mathf::DeltaAngle(0.f, rx), c.right ? -50.f : 0.f, 0.05f);
    Destroy(go);
    RunFrames(1);
  }
}

TEST_F(JumperTest, APickUpPropSpinsAndVanishesWhenThePlayerTouchesIt) {
  Engine::Get().BeginBuild();
  GameObject* prop = GameObject::Create("Prop");
  auto* rb = prop->AddComponent<Rigidbody>();
  rb->SetIsKinematic(true);
  auto* trig = prop->AddComponent<SphereCollider>();
  trig->SetIsTrigger(true);
  auto* spin = prop->AddComponent<RotateRigidbody>();
  spin->m_EulerAngleVelocity = {0.f, 5.f, 0.f};  // replaced when first enabled
  Engine::Get().EndBuild();
  // The 5 given above is already gone when the build ends, so a speed set while building a prop
  // has no effect.
  EXPECT_EQ(spin->m_EulerAngleVelocity, Vector3(0.f, 100.f, 0.f));
  RunSeconds(0.5);
  const float yaw = Mathf::DeltaAngle(0.f, prop->transform()->eulerAngles().y);
  // 100 degrees a second for 0.5 s is 50 degrees. A step of 0.02 s turns 2 degrees, so the
  // tolerance of 4 allows for two steps more or less.
  EXPECT_NEAR(yaw, 50.f, 4.f);

  // A handle turns false once its object is destroyed, where a plain pointer could not be asked
  // any more.
  Handle<GameObject> h(prop);
  GameObject* other = GameObject::Create("Other");
  auto* otherCol = other->AddComponent<BoxCollider>();
  // First a collider without the player's tag, which must leave the prop alone; the same collider
  // is then tagged and tried again.
  spin->OnTriggerEnter(otherCol);
  RunFrames(1);
  EXPECT_TRUE(h);
  other->SetTag("Player");
  spin->OnTriggerEnter(otherCol);
  RunFrames(1);
  EXPECT_FALSE(h);
}

TEST_F(JumperTest, ThePlaceholderBouncesAndSwaysAndReturnsToTheFirstScene) {
  int loads = 0;
  SceneManager::Register("Splash", [&](Scene&) { ++loads; });
  SceneManager::SetBuildList({"Splash"});
  GameObject* go = GameObject::Create("Placeholder");
  go->transform()->SetPosition({1.f, 2.f, 3.f});
  auto* p = go->AddComponent<PlayerPlaceHolder>();
  p->height = 0.5f;
  p->speedJump = 2.f;
  p->amplitude = 1.f;
  p->speedLateral = 1.f;
  RunSeconds(1.5);
  // The motion follows the game clock itself and not the time since the object was made, so the
  // expected place is worked out from the same clock.
  const float T = Time::time();
  const Vector3 pos = go->transform()->position();
  // The sideways path runs there and back in 2 s. At a clock of 1.5 s the remainder is 1.5, past
  // the turning point at 1, which gives 2 - 1.5 = 0.5 and so x = 1.5.
  const float pp = std::fmod(T, 2.f);
  EXPECT_NEAR(pos.x, 1.f + (pp <= 1.f ? pp : 2.f - pp), 1e-3f);
  EXPECT_NEAR(pos.y, 2.f + std::fabs(0.5f * std::sin(T * 2.f)), 1e-3f);
  EXPECT_FLOAT_EQ(pos.z, 3.f);
  Press();
  RunFrames(1);
  Release();
  // A press takes the game to the first entry of the build list. The extra frames give the load
  // time to run, and the count of 1 shows that it was asked for once.
  RunFrames(4);
  EXPECT_EQ(loads, 1);
}

// --- failure detection -----------------------------------------------------------------------

class HitBoxTest : public LaunchTest {};

TEST_F(HitBoxTest, TheHeadOnTheGroundFailsTheRunAndTheRagdollTakesOverAfterTheFrame) {
  MakeGround();
  Jumper j = MakeJumper({0.f, 2.5f, 0.f});
  j.root->transform()->SetRotation(Euler(0.f, 0.f, 180.f));  // upside down
  j.hitbox->detectHits = true;
  // Makes the listener look at the ragdoll in the very moment the failure is announced, which
  // cannot be read afterwards.
  counter.watch = j.cc->ragDoll.get();
  RunFrames(2);
  j.launch->EnablePlay();
  j.body->SetVelocity(Vec3::zero);
  RunSeconds(1.0);
  ASSERT_EQ(counter.fails.size(), 1u);
  EXPECT_EQ(counter.fails[0], HitCollider::HitContext::None);
  EXPECT_FALSE(counter.ragdollOnWhenFailed) << "listeners see the character still animated";
  EXPECT_TRUE(j.cc->ragDoll->enabledRagdoll);
  // The box disarms itself with the first failure. That is what keeps the count at 1 while the
  // body goes on touching the ground for another second.
  EXPECT_FALSE(j.hitbox->detectHits);
  RunSeconds(1.0);
  EXPECT_EQ(counter.fails.size(), 1u);
}

TEST_F(HitBoxTest, WhatTouchesDecidesTheContext) {
  struct Case {
    const char* what;
    bool markerOnSelf;
    bool markerOnParent;
    HitCollider::HitContext marker;
    HitCollider::HitContext expected;
  };
  // Only a marker on the touched object itself counts. In the last row the parent says Burn and
  // the result is still None, so each collider of a hazard needs its own marker.
  const Case cases[] = {
      {"plain ground", false, false, HitCollider::HitContext::None, HitCollider::HitContext::None},
      {"burning hazard", true, false, HitCollider::HitContext::Burn, HitCollider::HitContext::Burn},
      {"marker on the parent", false, true, HitCollider::HitContext::Burn, HitCollider::HitContext::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    counter.fails.clear();
    Jumper j = MakeJumper({0.f, 10.f, 0.f});
    j.hitbox->detectHits = true;
    RunFrames(1);
    GameObject* parent = GameObject::Create("Hazard");
    GameObject* hazard = GameObject::Create("HazardCollider", parent->transform());
    if (c.markerOnSelf) hazard->AddComponent<HitCollider>()->hitContext = c.marker;
    if (c.markerOnParent) parent->AddComponent<HitCollider>()->hitContext = c.marker;
    hazard->AddComponent<BoxCollider>()->SetSize({1.f, 1.f, 1.f});
    // Placed inside the trigger: the next step reports it.
    hazard->transform()->SetPosition(j.hitbox->transform()->TransformPoint(JumperTuning::Get().hitBoxCenter));
    RunFrames(2);
    ASSERT_EQ(counter.fails.size(), 1u);
    EXPECT_EQ(counter.fails[0], c.expected);
    Destroy(j.root);
    Destroy(parent);
    RunFrames(1);
  }
}

namespace {
// Counts what physics reports, apart from what the hit box makes of it. Other colliders are left
// out by name, so the count covers just the two hazards.
struct TriggerProbe : Component {
  int enters = 0;
  void OnTriggerEnter(Collider* c) override {
    if (c && c->gameObject()->name() == "Hazard") ++enters;
  }
};
}  // namespace

TEST_F(HitBoxTest, TwoCollidersInOneStepGiveOneFailure) {
  Jumper j = MakeJumper({0.f, 10.f, 0.f});
  j.hitbox->detectHits = true;
  auto* probe = j.hitbox->gameObject()->AddComponent<TriggerProbe>();
  RunFrames(1);
  const Vector3 c = j.hitbox->transform()->TransformPoint(JumperTuning::Get().hitBoxCenter);
  // Two spheres of radius 0.1, set 0.1 to either side of the trigger's centre, lie side by side
  // inside it and are both met in the same step.
  for (float dx : {-0.1f, 0.1f}) {
    GameObject* h = GameObject::Create("Hazard");
    h->AddComponent<SphereCollider>()->SetRadius(0.1f);
    h->transform()->SetPosition(c + Vector3(dx, 0.f, 0.f));
  }
  RunFrames(3);
  EXPECT_EQ(probe->enters, 2) << "both touched in the same step";
  EXPECT_EQ(counter.fails.size(), 1u);
}

TEST_F(HitBoxTest, TouchesAreIgnoredWhenDisarmedOrAlreadyARagdollOrWithoutACharacter) {
  struct Case {
    const char* what;
    bool armed;
    bool ragdollOn;
    bool withRagdoll;
  };
  // Each row breaks a single condition: the box is not armed, the ragdoll is already on, or there
  // is no ragdoll to hand over to.
  const Case cases[] = {
      {"disarmed", false, false, true}, {"ragdoll on", true, true, true}, {"no ragdoll", true, false, false}};
  GameObject* ground = MakeGround();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    counter.fails.clear();
    Jumper j = MakeJumper({0.f, 10.f, 0.f});
    RunFrames(1);
    j.hitbox->detectHits = c.armed;
    if (c.ragdollOn) j.cc->ragDoll->EnableRagdoll();
    if (!c.withRagdoll) j.hitbox->ragDollScript = nullptr;
    j.hitbox->OnTriggerEnter(ground->GetComponent<Collider>());
    RunFrames(1);
    EXPECT_TRUE(counter.fails.empty());
    // A touch that is ignored must not use up the arming, or the next real hit would be missed.
    EXPECT_EQ(j.hitbox->detectHits, c.armed);
    Destroy(j.root);
    RunFrames(1);
  }
}

TEST_F(HitBoxTest, WithoutListenersTheRagdollStillTurnsOnAndTheBoxDisarms) {
  // Removes the fixture's own listener. The character adds another one when it is made, which is
  // why the event is cleared a second time further down.
  HitBox::OnFailedJump.Clear();
  GameObject* ground = MakeGround();
  Jumper j = MakeJumper({0.f, 10.f, 0.f});
  RunFrames(1);
  j.hitbox->SetEnable(true);
  HitBox::OnFailedJump.Clear();  // the character subscribed too
  j.hitbox->OnTriggerEnter(ground->GetComponent<Collider>());
  EXPECT_FALSE(j.hitbox->detectHits);
  // The switch to the ragdoll waits for the frame to end, so listeners can still read the animated
  // pose; one frame later it is on.
  EXPECT_FALSE(j.cc->ragDoll->enabledRagdoll);
  RunFrames(1);
  EXPECT_TRUE(j.cc->ragDoll->enabledRagdoll);
}

TEST_F(HitBoxTest, TheJumpersOwnTriggersDoNotCount) {
  Jumper j = MakeJumper({0.f, 10.f, 0.f});
  // An item picker riding on the jumper, overlapping the hit box.
  GameObject* picker = GameObject::Create("ItemPicker", j.root->transform());
  picker->transform()->SetLocalPosition(JumperTuning::Get().hitBoxCenter);
  auto* col = picker->AddComponent<SphereCollider>();
  col->SetIsTrigger(true);
  // Large enough to overlap the hit box all the time, so five frames would surely report it if the
  // jumper's own parts counted.
  col->SetRadius(0.45f);
  j.hitbox->detectHits = true;
  RunFrames(5);
  EXPECT_TRUE(counter.fails.empty());
  EXPECT_TRUE(j.hitbox->detectHits);
}

// The ponytail hangs from the head on a joint. The head's bone is kinematic and rides on the
// flipping jumper; what hangs from it stays on its joint at any frame rate, spinning flat out.
TEST_F(LaunchTest, APonytailStaysOnTheHeadThroughFlips) {
  Progression::CompleteTutorial();
  MakeGround();
  // Covers frames longer and shorter than a physics step of 0.02 s, because the head moves with
  // the frames and the tail with the steps.
  for (double dt : {1.0 / 30.0, 1.0 / 60.0, 1.0 / 144.0}) {
    SCOPED_TRACE(testing::Message() << "frame time 1/" << std::lround(1.0 / dt));
    Jumper j = MakeJumper({0.f, 0.05f, 0.f}, true, "zelka");
    Transform* head = j.character->transform()->Find(Humanoid::kHead);
    ASSERT_NE(head, nullptr);
    ASSERT_TRUE(j.cc->ponytailRigidbody);
    Transform* tail = j.cc->ponytailRigidbody->transform();
    // The tail's place in the head's own space, taken before anything moves. Turned back into
    // world space later, it says where the tail ought to be however the head is turned.
    const Vector3 anchor = head->InverseTransformPoint(tail->position());
    RunFrames(2, dt);
    j.launch->EnablePlay();
    float worst = 0.f, fastest = 0.f;
    int flips = 0;
    for (double t = 0.0; t < 12.0; t += dt) {
      // Hold through each flight from the take-off on: the jumper spins fast and keeps flipping.
      if (j.launch->playing) Press();
      RunFrames(1, dt);
      // After a fall the head is no longer carried by the jumper, so measuring on would mix in the
      // loose motion of the ragdoll.
      if (j.cc->ragDoll->enabledRagdoll) break;
      worst = std::max(worst, glm::length(tail->position() - head->TransformPoint(anchor)));
      fastest = std::max(fastest, glm::length(j.body->angularVelocity()));
      flips = j.launch->internalJumpCounter;
    }
    Release();
    // Together with the check on the spin, this makes sure the jumper really left the ground and
    // turned fast; a tail on a still jumper would prove nothing.
    EXPECT_GE(flips, 1);
    EXPECT_GT(fastest, 0.8f * JumperTuning::Get().flipTopSpeed);  // near the top speed of a hold
    // With the head's body left where the head was at the start of each step, the tail was up
    // to 0.3 m off (0.5 m at 1/30); moved by teleports, up to 1.9 m.
    EXPECT_LT(worst, 0.01f) << "fastest spin " << fastest << " rad/s";
    Destroy(j.root);
    RunFrames(1, dt);
  }
}
