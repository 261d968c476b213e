// Particle systems headless: Simulate restarts and advances in fixed steps and leaves the system
// paused at that time; play, pause, stop and clear; bursts, looping, gravity and the fixed pool;
// the same seed gives the same particles.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/Particles.h"
#include "engine/Renderer.h"
#include "tests/support/EngineFixture.h"

using namespace engine;
using testing_support::EngineTest;

namespace {

class ParticleTest : public EngineTest {
 protected:
  // A one-shot puff: 5 particles at time 0, nothing else, 0.5 s lives, in a 1 s cycle.
  ParticleSystem* Puff(const char* name = "Puff", Transform* parent = nullptr) {
    GameObject* go = GameObject::Create(name, parent);
    auto* p = go->AddComponent<ParticleSystem>();
    p->main.playOnAwake = false;
    p->main.loop = false;
    p->main.duration = 1.f;
    p->main.startLifetime = 0.5f;
    p->emission.rateOverTime = 0.f;
    p->emission.bursts = {{0.f, 5}};
    return p;
  }
  static std::vector<ParticleInstance> Instances(const ParticleSystem* p) {
    std::vector<ParticleInstance> out;
    p->AppendInstances(out);
    return out;
  }
};

TEST_F(ParticleTest, SimulateRestartsAdvancesAndStaysPausedThere) {
  ParticleSystem* p = Puff();
  p->main.startLifetime = 5.f;
  p->emission.rateOverTime = 50.f;  // one per 0.02 s step
  RunFrames(1);
  p->Simulate(0.3f);
  EXPECT_TRUE(p->isPaused());
  EXPECT_FALSE(p->isPlaying());
  EXPECT_NEAR(p->time(), 0.3f, 1e-4f);
  EXPECT_NEAR(p->particleCount(), 5 + 15, 1);
  const int simulated = p->particleCount();
  // Paused: frames do not move it on.
  RunFrames(10);
  EXPECT_NEAR(p->time(), 0.3f, 1e-4f);
  EXPECT_EQ(p->particleCount(), simulated);
  // Simulating again restarts: the same time and particles, not 0.6 s.
  auto before = Instances(p);
  p->Simulate(0.3f);
  EXPECT_NEAR(p->time(), 0.3f, 1e-4f);
  auto after = Instances(p);
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i) EXPECT_NEAR(glm::distance(before[i].position, after[i].position), 0.f, 1e-5f);
  // Without restart it goes on from where it is.
  p->Simulate(0.2f, true, false);
  EXPECT_NEAR(p->time(), 0.5f, 1e-4f);
  EXPECT_NEAR(p->particleCount(), 5 + 25, 1);
  EXPECT_TRUE(p->isPaused());
  // Play resumes from the paused time.
  p->Play();
  EXPECT_TRUE(p->isPlaying());
  RunFrames(6);
  EXPECT_NEAR(p->time(), 0.6f, 1e-3f);
}

TEST_F(ParticleTest, IsAliveWhileParticlesLiveOrMoreWillCome) {
  ParticleSystem* p = Puff();
  EXPECT_FALSE(p->IsAlive());
  p->Simulate(0.2f);  // particles out, cycle not over
  EXPECT_TRUE(p->IsAlive());
  p->Simulate(0.7f);  // particles dead, but the cycle still runs (paused)
  EXPECT_EQ(p->particleCount(), 0);
  EXPECT_TRUE(p->IsAlive());
  p->Simulate(2.f);  // all over
  EXPECT_EQ(p->particleCount(), 0);
  EXPECT_FALSE(p->IsAlive());
  EXPECT_NEAR(p->time(), 1.f, 1e-4f);
}

TEST_F(ParticleTest, PlayingOnceEndsByItself) {
  ParticleSystem* p = Puff();
  p->Play();
  EXPECT_EQ(p->particleCount(), 5);  // the burst at 0 comes with the play
  EXPECT_TRUE(p->isPlaying());
  RunSeconds(0.6);
  EXPECT_EQ(p->particleCount(), 0);
  EXPECT_TRUE(p->IsAlive());
  RunSeconds(0.5);
  EXPECT_FALSE(p->isPlaying());
  EXPECT_TRUE(p->isStopped());
  EXPECT_FALSE(p->IsAlive());
  // Play again starts over.
  p->Play();
  EXPECT_EQ(p->particleCount(), 5);
  EXPECT_NEAR(p->time(), 0.f, 1e-6f);
}

TEST_F(ParticleTest, StopLetsParticlesLiveOutAndPauseFreezesThem) {
  ParticleSystem* p = Puff();
  p->main.loop = true;
  p->main.startLifetime = 1.f;
  p->emission.rateOverTime = 20.f;
  p->Play();
  RunSeconds(0.5);
  int n = p->particleCount();
  EXPECT_GT(n, 10);
  p->Pause();
  auto frozen = Instances(p);
  RunSeconds(0.5);
  EXPECT_EQ(p->particleCount(), n);
  EXPECT_EQ(Instances(p)[0].position, frozen[0].position);
  p->Play();
  p->Stop();
  EXPECT_FALSE(p->isPlaying());
  EXPECT_FALSE(p->isEmitting());
  EXPECT_TRUE(p->IsAlive());
  RunSeconds(0.7);  // the oldest have lived their second
  EXPECT_GT(p->particleCount(), 0);
  EXPECT_LT(p->particleCount(), n);
  RunSeconds(1.0);
  EXPECT_EQ(p->particleCount(), 0);
  EXPECT_FALSE(p->IsAlive());

  p->Play();
  RunSeconds(0.2);
  EXPECT_GT(p->particleCount(), 0);
  p->Stop(true, ParticleStopBehavior::StopEmittingAndClear);
  EXPECT_EQ(p->particleCount(), 0);
  p->Play();
  RunSeconds(0.2);
  p->Clear();
  EXPECT_EQ(p->particleCount(), 0);
  EXPECT_TRUE(p->isPlaying());
}

TEST_F(ParticleTest, ChildrenFollowUnlessToldOtherwise) {
  ParticleSystem* parent = Puff("Parent");
  ParticleSystem* child = Puff("Child", parent->transform());
  parent->Simulate(0.25f);
  EXPECT_TRUE(child->isPaused());
  EXPECT_NEAR(child->time(), 0.25f, 1e-4f);
  EXPECT_EQ(child->particleCount(), 5);
  parent->Clear(false);
  EXPECT_EQ(parent->particleCount(), 0);
  EXPECT_EQ(child->particleCount(), 5);
  parent->Simulate(0.1f, false);
  EXPECT_NEAR(child->time(), 0.25f, 1e-4f);
  EXPECT_TRUE(parent->IsAlive(false));
  child->Stop();
  child->Clear();
  parent->Stop(false);
  parent->Clear(false);
  EXPECT_FALSE(parent->IsAlive(false));
  EXPECT_FALSE(parent->IsAlive());
  parent->Play();
  EXPECT_TRUE(child->isPlaying());
}

TEST_F(ParticleTest, LoopingRepeatsBurstsEveryCycle) {
  ParticleSystem* p = Puff();
  p->main.loop = true;
  p->main.startLifetime = 10.f;
  p->emission.bursts = {{0.f, 3}, {0.5f, 1}};
  p->Simulate(2.6f);
  // bursts at 0, 0.5, 1, 1.5, 2, 2.5
  EXPECT_EQ(p->particleCount(), 3 * 3 + 3);
  EXPECT_NEAR(p->time(), 0.6f, 1e-3f);
  EXPECT_TRUE(p->IsAlive());
}

TEST_F(ParticleTest, ThePoolNeverGrowsPastMaxParticles) {
  ParticleSystem* p = Puff();
  p->main.maxParticles = 20;
  p->emission.bursts = {{0.f, 100}};
  p->Simulate(0.1f);
  EXPECT_EQ(p->particleCount(), 20);
  p->Emit(5);
  EXPECT_EQ(p->particleCount(), 20);
}

// A pool made smaller or larger while particles are out keeps those that fit, where they were, and
// they go on moving.
TEST_F(ParticleTest, APoolResizedWithParticlesOutKeepsThoseThatFit) {
  ParticleSystem* p = Puff();
  p->main.startLifetime = 5.f;
  p->main.startSpeed = MinMaxFloat(1.f, 4.f);
  p->shape.shapeType = ParticleShapeType::Sphere;
  p->emission.bursts = {{0.f, 6}};
  p->Play();
  RunFrames(3);
  const auto six = Instances(p);
  ASSERT_EQ(six.size(), 6u);
  p->main.maxParticles = 3;
  p->Emit(0);
  auto three = Instances(p);
  ASSERT_EQ(three.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(three[i].position, six[i].position) << i;
  p->main.maxParticles = 9;
  p->Emit(0);
  ASSERT_EQ(p->particleCount(), 3);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Instances(p)[i].position, six[i].position) << i;
  RunFrames(2);
  for (size_t i = 0; i < 3; ++i) EXPECT_NE(Instances(p)[i].position, six[i].position) << i;
  p->Emit(6);
  EXPECT_EQ(p->particleCount(), 9);
}

// Particles that go in one step leave in order: each gone one takes the last one's place, and that
// one is looked at next. The draw order (and so how see-through particles blend) depends on it.
TEST_F(ParticleTest, AParticleThatGoesTakesTheLastOnesPlace) {
  ParticleSystem* p = Puff();
  p->main.startLifetime = 0.15f;
  p->main.startSpeed = 2.f;
  p->shape.shapeType = ParticleShapeType::Sphere;
  p->shape.radius = 0.f;
  p->emission.bursts = {{0.f, 4}, {0.1f, 5}};
  p->Play();
  auto direction = [](const ParticleInstance& i) { return glm::normalize(i.position); };
  while (p->particleCount() < 9) RunFrames(1);
  const auto nine = Instances(p);
  RunSeconds(0.1);  // the first four have gone, all in one step
  const auto left = Instances(p);
  ASSERT_EQ(left.size(), 5u);
  // [a0 a1 a2 a3 b0 b1 b2 b3 b4]: a0 gives way to b4, a1 to b3, a2 to b2, a3 to b1.
  const size_t from[] = {8, 7, 6, 5, 4};
  for (size_t i = 0; i < 5; ++i)
    EXPECT_LT(glm::distance(direction(left[i]), direction(nine[from[i]])), 1e-4f) << i;
}

TEST_F(ParticleTest, GravityPullsParticlesDownInWorldSpace) {
  ParticleSystem* p = Puff();
  p->transform()->SetPosition({0.f, 10.f, 0.f});
  p->main.startSpeed = 0.f;
  p->main.gravityModifier = 1.f;
  p->main.startLifetime = 5.f;
  p->main.duration = 5.f;
  p->main.simulationSpace = ParticleSimulationSpace::World;
  p->shape.enabled = false;
  p->Simulate(1.f);
  auto out = Instances(p);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_NEAR(out[0].position.y, 10.f - 0.5f * 9.81f, 0.15f);
  // A world-space particle stays where it is when the emitter moves.
  p->transform()->SetPosition({5.f, 10.f, 0.f});
  EXPECT_NEAR(Instances(p)[0].position.x, 0.f, 1e-4f);
}

TEST_F(ParticleTest, ColourAndSizeChangeOverLifetime) {
  ParticleSystem* p = Puff();
  p->main.startLifetime = 1.f;
  p->main.startSize = 2.f;
  p->main.startColor = Color(1.f, 1.f, 1.f, 1.f);
  p->colorOverLifetime.enabled = true;
  p->colorOverLifetime.color.keys = {{0.f, Color(1.f, 0.f, 0.f, 1.f)}, {1.f, Color(0.f, 0.f, 1.f, 0.f)}};
  p->sizeOverLifetime.enabled = true;
  p->sizeOverLifetime.size = Curve::Linear(1.f, 0.f);
  p->Simulate(0.5f);
  auto out = Instances(p);
  ASSERT_FALSE(out.empty());
  EXPECT_NEAR(out[0].color.r, 0.5f, 0.02f);
  EXPECT_NEAR(out[0].color.b, 0.5f, 0.02f);
  EXPECT_NEAR(out[0].color.a, 0.5f, 0.02f);
  EXPECT_NEAR(out[0].size, 1.f, 0.05f);
}

TEST_F(ParticleTest, TheSameSeedGivesTheSameParticles) {
  ParticleSystem* p = Puff("A");
  ParticleSystem* q = Puff("B");
  for (ParticleSystem* s : {p, q}) {
    s->useAutoRandomSeed = false;
    s->randomSeed = 42;
    s->main.startSpeed = MinMaxFloat(1.f, 4.f);
    s->shape.shapeType = ParticleShapeType::Sphere;
  }
  p->Simulate(0.4f);
  q->Simulate(0.4f);
  auto a = Instances(p), b = Instances(q);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].position, b[i].position);
  // ...and different particles within one system.
  EXPECT_NE(a[0].position, a[1].position);
}

TEST_F(ParticleTest, PlayOnAwakeStartsWhenTheObjectBecomesActive) {
  GameObject* go = GameObject::Create("Fx");
  go->SetActive(false);
  auto* p = go->AddComponent<ParticleSystem>();
  RunFrames(1);
  EXPECT_FALSE(p->isPlaying());
  go->SetActive(true);
  RunFrames(1);
  EXPECT_TRUE(p->isPlaying());
  EXPECT_GT(p->time(), 0.f);
}

// A system with nothing to do (stopped and empty, or paused) is passed by every frame. Each call
// that gives it work again must bring it back: its particles move on and die in their time.
TEST_F(ParticleTest, ASystemAtRestComesBackForEveryCallThatGivesItWork) {
  struct Case {
    const char* what;
    bool playFirst;  // played and paused for a while before the call
    std::function<void(ParticleSystem*)> call;
  };
  const Case cases[] = {
      {"emit into a stopped system", false, [](ParticleSystem* p) { p->Emit(3); }},
      {"play a stopped system", false, [](ParticleSystem* p) { p->Play(); }},
      {"play a paused system", true, [](ParticleSystem* p) { p->Play(); }},
      {"stop a paused system", true, [](ParticleSystem* p) { p->Stop(); }},
      {"emit into a paused, then stopped system", true,
       [](ParticleSystem* p) {
         p->Stop();
         p->Emit(2);
       }},
      {"switch a paused system off and on and play it", true,
       [](ParticleSystem* p) {
         p->gameObject()->SetActive(false);
         p->gameObject()->SetActive(true);
         p->Play();
       }},
  };
  for (const Case& c : cases) {
    ParticleSystem* p = Puff(c.what);
    if (c.playFirst) {
      p->Play();
      RunSeconds(0.1);
      p->Pause();
    }
    RunFrames(5);  // at rest
    c.call(p);
    ASSERT_GT(p->particleCount(), 0) << c.what;
    const auto before = Instances(p);
    RunFrames(2);
    EXPECT_NE(Instances(p)[0].position, before[0].position) << c.what;
    RunSeconds(0.6);
    EXPECT_EQ(p->particleCount(), 0) << c.what;
    p->gameObject()->SetActive(false);
  }
}

TEST_F(ParticleTest, TimeScaleZeroFreezesPlayback) {
  ParticleSystem* p = Puff();
  p->main.loop = true;
  p->Play();
  RunFrames(3);
  float t = p->time();
  Time::SetTimeScale(0.f);
  RunFrames(10);
  EXPECT_NEAR(p->time(), t, 1e-6f);
  Time::SetTimeScale(1.f);
}

}  // namespace

namespace {
// Systems on their automatic seeds draw the same particles in every new engine, whatever systems
// an earlier engine made before (tests share one process, and so do a game's restarts).
TEST_F(ParticleTest, AutoSeededSystemsDoNotDependOnAnEarlierEngine) {
  auto firstPuffOfAnEngine = [&] {
    ParticleSystem* p = Puff();
    p->main.startSpeed = MinMaxFloat(1.f, 4.f);
    p->shape.shapeType = ParticleShapeType::Sphere;
    p->Simulate(0.4f);
    return Instances(p);
  };
  const std::vector<ParticleInstance> fresh = firstPuffOfAnEngine();
  for (int i = 0; i < 7; ++i) Puff("Earlier")->Simulate(0.1f);
  TearDown();
  SetUp();
  const std::vector<ParticleInstance> again = firstPuffOfAnEngine();
  ASSERT_EQ(again.size(), fresh.size());
  for (size_t i = 0; i < fresh.size(); ++i) EXPECT_EQ(again[i].position, fresh[i].position) << i;
}
}  // namespace
