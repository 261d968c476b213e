// The frame loop stops visiting a component in a pass its type leaves empty: the handlers a type
// does have keep coming, in creation order, through disabling and destruction of the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/EngineFixture.h"

using namespace engine;
using testing_support::EngineTest;

namespace {
std::vector<std::string> g_calls;

struct OnlyFixed : Component {
  void FixedUpdate() override { g_calls.push_back("fixed"); }
};
struct OnlyLate : Component {
  std::string id = "late";
  void LateUpdate() override { g_calls.push_back(id); }
};
struct UpdateAndLate : Component {
  void Update() override { g_calls.push_back("update"); }
  void LateUpdate() override { g_calls.push_back("update.late"); }
};

class FramePassesTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    g_calls.clear();
  }
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(g_calls);
    return out;
  }
};
using Calls = std::vector<std::string>;

TEST_F(FramePassesTest, HandlersATypeHasKeepComingFrameAfterFrameInOrder) {
  GameObject* go = GameObject::Create("G");
  go->AddComponent<OnlyFixed>();
  auto* late = go->AddComponent<OnlyLate>();
  go->AddComponent<UpdateAndLate>();
  auto* late2 = go->AddComponent<OnlyLate>();
  late2->id = "late2";
  RunFrames(1);
  Take();
  // dt 1/60 against a 1/50 step: some frames step, some do not; the rest come every frame.
  for (int frame = 0; frame < 6; ++frame) {
    const long long before = Engine::Get().fixedStepCount();
    RunFrames(1);
    Calls expected;
    for (long long s = before; s < Engine::Get().fixedStepCount(); ++s) expected.push_back("fixed");
    for (const char* c : {"update", "late", "update.late", "late2"}) expected.push_back(c);
    EXPECT_EQ(Take(), expected) << "frame " << frame;
  }

  // Switched off and on again, a component is back in its place; destroyed, it is gone for good.
  late->SetEnabled(false);
  RunFrames(1);
  Calls calls = Take();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "late"), 0);
  late->SetEnabled(true);
  Destroy(late2);
  RunFrames(1);
  RunFrames(1);
  calls = Take();
  std::erase(calls, "fixed");
  EXPECT_EQ(calls, (Calls{"update", "late", "update.late", "update", "late", "update.late"}));

  // A component added later joins at the end of every pass it has.
  go->AddComponent<OnlyLate>()->id = "late3";
  RunFrames(2);
  calls = Take();
  std::erase(calls, "fixed");
  EXPECT_EQ(calls, (Calls{"update", "late", "update.late", "late3", "update", "late", "update.late", "late3"}));
}

// Components waiting in an inactive object, or switched off before they ever ran, start when they
// can and then take their place in creation order among those that have been running.
TEST_F(FramePassesTest, ComponentsThatStartLateRunInCreationOrder) {
  GameObject* waiting = GameObject::Create("Waiting");
  waiting->SetActive(false);
  auto* first = waiting->AddComponent<OnlyLate>();
  first->id = "first";
  GameObject* go = GameObject::Create("G");
  auto* second = go->AddComponent<OnlyLate>();
  second->id = "second";
  auto* off = go->AddComponent<OnlyLate>();
  off->id = "off";
  off->SetEnabled(false);
  auto* last = go->AddComponent<OnlyLate>();
  last->id = "last";
  RunFrames(3);
  EXPECT_EQ(Take(), (Calls{"second", "last", "second", "last", "second", "last"}));
  off->SetEnabled(true);
  RunFrames(1);
  EXPECT_EQ(Take(), (Calls{"second", "off", "last"}));
  waiting->SetActive(true);
  RunFrames(1);
  EXPECT_EQ(Take(), (Calls{"first", "second", "off", "last"}));
  // Off again before the next frame and on again later: still in its place.
  waiting->SetActive(false);
  RunFrames(1);
  waiting->SetActive(true);
  RunFrames(1);
  EXPECT_EQ(Take(), (Calls{"second", "off", "last", "first", "second", "off", "last"}));
}
}  // namespace

namespace {
// A system made during another system's fixed step (as a contact that ends a run makes the
// feedback system) must not pull the list from under the walk.
struct LateMadeSystem : System {
  int steps = 0;
  void FixedStep(float) override { ++steps; }
};
struct MakerSystem : System {
  int steps = 0;
  void FixedStep(float) override {
    if (++steps == 2) Engine::Get().GetSystem<LateMadeSystem>();
  }
};
}  // namespace

TEST_F(FramePassesTest, ASystemMadeDuringAFixedStepJoinsTheLoopSafely) {
  auto& maker = engine_->GetSystem<MakerSystem>();
  RunFrames(10);
  auto* late = Engine::TryGetSystem<LateMadeSystem>();
  ASSERT_NE(late, nullptr);
  EXPECT_GT(maker.steps, 2);
  EXPECT_GE(late->steps, maker.steps - 2);  // stepped from the step it was made in or the next
}
