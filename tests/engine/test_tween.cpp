// Tweens: end points and timing, jump tweens that end exactly where asked, easing, delays, real
// time, and tweens that die with their target.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/Time.h"
#include "engine/Tween.h"
#include "tests/support/EngineFixture.h"

using namespace engine;
using testing_support::EngineTest;

namespace {

// Each test gets a fresh object without a parent, so its local and world positions agree until a
// test gives it one.
class TweenTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    obj = GameObject::Create("Tab");
    t = obj->transform();
  }
  GameObject* obj = nullptr;
  Transform* t = nullptr;
};

TEST_F(TweenTest, MoveReachesItsEndAfterItsDurationOfGameTime) {
  t->SetLocalPosition({0.f, 0.f, 4.f});
  int completed = 0;
  Tween tw = DOLocalMoveZ(t, -2.f, 0.5f).SetEase(Ease::Linear).OnComplete([&] { ++completed; });
  RunFrames(15);  // 0.25 s of its 0.5 s
  // Frames last 1/60 s, so 15 of them are half the duration, and halfway from 4 to -2 is 1.
  EXPECT_NEAR(t->localPosition().z, 1.f, 1e-3f);
  EXPECT_TRUE(tw.IsActive());
  RunFrames(15);
  EXPECT_EQ(t->localPosition(), Vector3(0.f, 0.f, -2.f));
  EXPECT_TRUE(tw.IsComplete());
  EXPECT_EQ(completed, 1);
  // Further frames must not call the callback again, and the finished tween must be gone from the
  // active count.
  RunFrames(10);
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(Tweens::ActiveCount(), 0);
}

TEST_F(TweenTest, EveryMoveKindEndsExactlyOnItsValue) {
  GameObject* parent = GameObject::Create("Parent");
  parent->transform()->SetPosition({1.f, 2.f, 3.f});
  t->SetParent(parent->transform(), false);
  DOLocalMove(t, {0.3f, -1.7f, 2.1f}, 0.3f).SetEase(Ease::OutBack);
  DOScale(t, 1.25f, 0.2f).SetEase(Ease::OutBounce);
  Transform* other = GameObject::Create("Other")->transform();
  DOMove(other, {-4.f, 5.5f, 0.25f}, 0.4f).SetEase(Ease::InOutSine);
  DOLocalRotateQuaternion(other, Euler(0, 90, 0), 0.1f);
  // 40 frames are about 0.67 s, longer than the longest tween here at 0.4 s.
  RunFrames(40);
  // Positions and scale are compared exactly, even after eases that overshoot or bounce, so the
  // last step has to land on the end value without any rounding error.
  EXPECT_EQ(t->localPosition(), Vector3(0.3f, -1.7f, 2.1f));
  EXPECT_EQ(t->localScale(), Vector3(1.25f));
  EXPECT_EQ(other->position(), Vector3(-4.f, 5.5f, 0.25f));
  EXPECT_LT(Angle(other->localRotation(), Euler(0, 90, 0)), 1e-3f);
}

TEST_F(TweenTest, JumpHopsAndLandsExactlyOnItsEnd) {
  const Vector3 start{12.4f, 30.6f, 0.f};
  const Vector3 end{12.4f, 30.6f, 0.f};  // a jump in place, as the menu tabs do
  t->SetLocalPosition(start);
  float highest = start.y;
  bool allWhole = true;
  Tween tw = DOLocalJump(t, end, 50.f, 1, 0.2f, true);
  // The jump takes 12 frames, so 11 stay within its flight.
  for (int i = 0; i < 11; ++i) {
    RunFrames(1);
    Vector3 p = t->localPosition();
    // The end, 12.4 and 30.6, is not in whole units, so a finished tween must not reach the
    // rounding check.
    if (!tw.IsActive()) break;
    highest = std::max(highest, p.y);
    allWhole = allWhole && p.x == std::round(p.x) && p.y == std::round(p.y);
  }
  RunFrames(5);
  // The hop is 50 high; the 5 units of slack allow for a peak that falls between two frames and
  // for snapping.
  EXPECT_GT(highest, start.y + 45.f);
  EXPECT_TRUE(allWhole) << "snapping rounds the way to whole units";
  EXPECT_EQ(t->localPosition(), end) << "the end is the end value itself, not its rounding";

  // Several hops to another place.
  t->SetLocalPosition({0.f, 0.f, 0.f});
  int landings = 0;
  float prevY = 0.f;
  bool rising = false;
  // Three hops in 0.6 s with a linear ease take 12 frames each, enough to see every rise and fall.
  DOLocalJump(t, {3.f, 1.f, 0.f}, 2.f, 3, 0.6f).SetEase(Ease::Linear);
  for (int i = 0; i < 40; ++i) {
    RunFrames(1);
    float y = t->localPosition().y;
    if (rising && y < prevY) ++landings;  // a peak
    rising = y > prevY;
    prevY = y;
  }
  EXPECT_EQ(landings, 3);
  EXPECT_EQ(t->localPosition(), Vector3(3.f, 1.f, 0.f));
}

TEST_F(TweenTest, DelayAndRealTime) {
  float scaled = 0.f, real = 0.f;
  To([&] { return scaled; }, [&](float v) { scaled = v; }, 1.f, 0.5f).SetEase(Ease::Linear).SetDelay(0.5f);
  To([&] { return real; }, [&](float v) { real = v; }, 1.f, 0.5f).SetEase(Ease::Linear).SetUpdate(true);
  Time::SetTimeScale(0.f);
  // 30 frames are the whole 0.5 s of the real-time tween, while the other gets no time at all, not
  // even towards its delay.
  RunFrames(30);
  EXPECT_FLOAT_EQ(scaled, 0.f) << "frozen game time";
  EXPECT_FLOAT_EQ(real, 1.f) << "real time goes on";
  Time::SetTimeScale(1.f);
  RunFrames(30);  // the delay
  EXPECT_NEAR(scaled, 0.f, 1e-3f);
  RunFrames(15);
  // After the delay, 15 frames are 0.25 s of the 0.5 s, so the value is halfway.
  EXPECT_NEAR(scaled, 0.5f, 1e-3f);
}

TEST_F(TweenTest, TweenDiesWithItsTargetWithoutCompleting) {
  bool completed = false;
  Tween tw = DOLocalMove(t, {5.f, 0.f, 0.f}, 1.f).OnComplete([&] { completed = true; });
  RunFrames(10);
  Destroy(obj);
  RunFrames(1);
  EXPECT_FALSE(tw.IsActive());
  // This runs past the full second the tween would have taken, so a late completion would be
  // noticed.
  RunFrames(60);
  EXPECT_FALSE(completed);
  EXPECT_EQ(Tweens::ActiveCount(), 0);
  tw.Kill(true);  // a handle on a gone tween is harmless
  EXPECT_FALSE(completed);
}

TEST_F(TweenTest, KillByTargetAndKillCompleting) {
  Color c = Color::Black();
  int done = 0;
  DOLocalMoveX(t, 3.f, 1.f).OnComplete([&] { ++done; });
  DOScale(t, 2.f, 1.f);
  Tween colour = To([&] { return c; }, [&](Color v) { c = v; }, Color::White(), 1.f, obj);
  RunFrames(5);
  EXPECT_TRUE(Tweens::IsTweening(t));
  // The count covers just the move and the scale, whose target is the transform. Without the
  // completing flag their callbacks stay silent.
  EXPECT_EQ(Tweens::Kill(t), 2);
  EXPECT_FALSE(Tweens::IsTweening(t));
  EXPECT_EQ(done, 0);
  EXPECT_TRUE(colour.IsActive()) << "the colour tween's target is the object, not its transform";
  // Only 5 of its 60 frames have run, so reaching white shows that a completing kill writes the
  // end value.
  colour.Kill(true);
  EXPECT_EQ(c, Color::White());

  Tween again = DOLocalMoveX(t, 7.f, 1.f).OnComplete([&] { ++done; });
  // No frame has run since the tween started; the kill itself must set 7 and call the callback.
  EXPECT_EQ(Tweens::Kill(t, true), 1);
  EXPECT_FLOAT_EQ(t->localPosition().x, 7.f);
  EXPECT_EQ(done, 1);
}

TEST_F(TweenTest, CallbacksMayStartNewTweens) {
  int chain = 0;
  // The lambda refers to this variable by reference in order to pass itself on, so the variable
  // has to exist before the assignment and outlive the tweens.
  std::function<void()> next;
  next = [&] {
    if (++chain < 3) DOLocalMoveY(t, float(chain), 0.1f).OnComplete(next);
  };
  // This tween's end makes chain 1 and starts a move to 1, whose end starts a move to 2. The third
  // end makes chain 3 and starts nothing, so y stays at 2.
  DOLocalMoveY(t, 0.f, 0.1f).OnComplete(next);
  RunFrames(30);
  EXPECT_EQ(chain, 3);
  EXPECT_FLOAT_EQ(t->localPosition().y, 2.f);
}

TEST_F(TweenTest, EveryEaseStartsAtZeroAndEndsAtOne) {
  // The loop walks the enum by number, so it covers just the eases declared from Linear to
  // InOutBounce.
  for (int e = int(Ease::Linear); e <= int(Ease::InOutBounce); ++e) {
    SCOPED_TRACE(e);
    EXPECT_NEAR(Evaluate(Ease(e), 0.f), 0.f, 1e-5f);
    EXPECT_NEAR(Evaluate(Ease(e), 1.f), 1.f, 1e-5f);
  }
  EXPECT_NEAR(Evaluate(Ease::InOutQuad, 0.5f), 0.5f, 1e-6f);
  EXPECT_GT(Evaluate(Ease::OutBack, 0.8f), 1.f) << "OutBack overshoots";
  EXPECT_LT(Evaluate(Ease::InQuad, 0.5f), 0.5f);
  EXPECT_GT(Evaluate(Ease::OutQuad, 0.5f), 0.5f);
}

}  // namespace
