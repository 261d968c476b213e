// Deferred actions, time-scale save and restore, routine results, and the hierarchy and
// collection helpers.
#include <algorithm>
#include <any>
#include <chrono>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/GeneraUtils.h"
#include "engine/Operations.h"
#include "engine/Time.h"
#include "tests/game/GameFixture.h"

namespace {

// Exercises the shared helpers for deferred calls, time-scale saving, routine results, object
// trees and collections. Two small components stand in for callers: one counts the calls a
// scheduler delivers, the other waits on a wrapped routine and notes the result it wakes with.
// Scheduling tests change the global time scale and then run simulated seconds, choosing check
// times just before and just after a call is due. The tree tests add one fixed hierarchy on top of
// the same fixture, laid out so that different search orders give different answers.
class Pinger : public engine::Component {
 public:
  int pings = 0;
  void Ping() { ++pings; }
};
// The scheduling tests wrap this method with BOUNDLE_TASK and ask for it by the string "Ping", so
// renaming it means changing that string too.
BOUNDLE_OPERATION(Pinger, Ping);

class GeneraUtilsTest : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    utils = GeneraUtils::Instance();
  }
  GeneraUtils* utils = nullptr;
};

// There is one slot for the saved scale, and -1 marks it empty. Here 0.5 is saved, then
// overwritten by 0, so the first restore brings back 0 and empties the slot. The second restore
// finds nothing, logs an error and falls back to 1.
TEST_F(GeneraUtilsTest, TimeScaleSaveAndRestore) {
  engine::Time::SetTimeScale(0.5f);
  utils->SaveTimeScaleAndSetToZero();
  EXPECT_EQ(engine::Time::timeScale(), 0.f);
  utils->SaveTimeScaleAndSetToZero();  // the first saved value is lost
  EXPECT_EQ(utils->savedTimeScale, 0.f);
  utils->RestoreTimeScale();
  EXPECT_EQ(engine::Time::timeScale(), 0.f);
  EXPECT_EQ(utils->savedTimeScale, -1.f);
  EXPECT_FALSE(log_->Contains("No time scale previously saved"));
  utils->RestoreTimeScale();
  EXPECT_TRUE(log_->Contains(engine::LogLevel::Error, "No time scale previously saved"));
  EXPECT_EQ(engine::Time::timeScale(), 1.f);
}

TEST_F(GeneraUtilsTest, DoAfterFramesWaitsExactlyThatManyFrames) {
  // A negative count is treated as 0: both -1 and 0 expect the call in the current frame count,
  // while 3 expects it three frames later.
  for (int frames : {-1, 0, 1, 3}) {
    SCOPED_TRACE(frames);
    int calls = 0;
    const long long start = engine::Time::frameCount();
    long long calledAt = -1;
    utils->DoAfterFrames(frames, [&] {
      ++calls;
      calledAt = engine::Time::frameCount();
    });
    // Five frames outlast the longest wait of three, so a second call would show up in calls. The
    // callback captures locals by reference and has to be finished before this loop pass ends.
    RunFrames(5);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(calledAt - start, std::max(frames, 0));
  }
  utils->DoAfterFrames(1, nullptr);  // a callback that is not set is skipped
  RunFrames(2);
}

TEST_F(GeneraUtilsTest, DoAfterSecondsInGameTimeStretchesWithTheTimeScaleRealTimeDoesNot) {
  bool game = false, real = false;
  engine::Time::SetTimeScale(0.5f);
  utils->DoAfterSeconds(1.f, false, [&] { game = true; });
  utils->DoAfterSeconds(1.f, true, [&] { real = true; });
  // At half speed 1.1 real seconds are 0.55 game seconds, so only the real-time wait of 1 s is
  // over. After the next second the game clock stands at 1.05 s and the other one is due too.
  RunSeconds(1.1);
  EXPECT_TRUE(real);
  EXPECT_FALSE(game);
  RunSeconds(1.0);
  EXPECT_TRUE(game);
}

TEST_F(GeneraUtilsTest, SafeDoAfterSecondsSkipsTheCallbackWhenTheSenderIsGone) {
  Pinger* kept = Make<Pinger>("kept");
  Pinger* gone = Make<Pinger>("gone");
  int keptCalls = 0, goneCalls = 0;
  utils->SafeDoAfterSeconds(kept, 0.5f, false, [&] { ++keptCalls; });
  utils->SafeDoAfterSeconds(gone, 0.5f, false, [&] { ++goneCalls; });
  RunFrames(5);
  // The sender goes while its callback is already waiting, so the check for a living sender has to
  // be made when the wait ends, not only when it is scheduled. The kept sender shows that the wait
  // itself works.
  engine::Destroy(gone->gameObject());
  RunSeconds(1.0);
  EXPECT_EQ(keptCalls, 1);
  EXPECT_EQ(goneCalls, 0);
}

TEST_F(GeneraUtilsTest, InvokeUsesTheCallersScheduleWhileTimeRuns) {
  Pinger* p = Make<Pinger>("pinger");
  utils->Invoke(p, BOUNDLE_TASK(p, Ping), 0.5f);
  // The pending call is visible on the component itself, which is what lets CancelInvoke find it
  // later.
  EXPECT_TRUE(p->IsInvoking("Ping"));
  RunSeconds(0.4);
  EXPECT_EQ(p->pings, 0);
  RunSeconds(0.2);
  EXPECT_EQ(p->pings, 1);
}

TEST_F(GeneraUtilsTest, InvokeRunsInRealTimeWhileTheTimeScaleIsZero) {
  Pinger* p = Make<Pinger>("pinger");
  // A wait in game time would never end at scale 0, so the call has to switch to the real clock.
  // It is due at 0.5 s, between the checks at 0.4 s and 0.6 s.
  engine::Time::SetTimeScale(0.f);
  utils->Invoke(p, BOUNDLE_TASK(p, Ping), 0.5f);
  RunSeconds(0.4);
  EXPECT_EQ(p->pings, 0);
  RunSeconds(0.2);
  EXPECT_EQ(p->pings, 1);
  utils->CancelInvoke(p, BOUNDLE_TASK(p, Ping));
  // Forced real time while the clock runs; cancelling does not touch the real-time wait.
  engine::Time::SetTimeScale(1.f);
  utils->Invoke(p, BOUNDLE_TASK(p, Ping), 0.f, true);
  EXPECT_EQ(p->pings, 2) << "a real-time wait of 0 runs at once";
  utils->Invoke(p, BOUNDLE_TASK(p, Ping), 0.2f, true);
  utils->CancelInvoke(p, BOUNDLE_TASK(p, Ping));
  RunSeconds(0.3);
  // One ping came from the paused wait, one from the wait of 0 and one from the 0.2 s wait that
  // outlived the cancel.
  EXPECT_EQ(p->pings, 3);
}

TEST_F(GeneraUtilsTest, InvokeRepeatingAndCancel) {
  Pinger* p = Make<Pinger>("pinger");
  utils->InvokeRepeating(p, BOUNDLE_TASK(p, Ping), 0.1f, 0.25f);
  RunSeconds(0.65);  // at 0.1, 0.35, 0.6
  EXPECT_EQ(p->pings, 3);
  utils->CancelInvoke(p, BOUNDLE_TASK(p, Ping));
  // Without the cancel, further calls would fall at 0.85, 1.1, 1.35 and 1.6 s, all within this
  // extra second.
  RunSeconds(1.0);
  EXPECT_EQ(p->pings, 3);
}

TEST_F(GeneraUtilsTest, SchedulingIgnoresACallerThatDoesNotExist) {
  // The task itself is valid, so the missing caller is the one thing these three calls have to
  // cope with.
  Utils::Task t{"Ping", [] {}};
  utils->Invoke(nullptr, t, 0.1f);
  utils->InvokeRepeating(nullptr, t, 0.1f, 0.1f);
  utils->CancelInvoke(nullptr, t);
  RunFrames(2);
  EXPECT_FALSE(log_->Contains(engine::LogLevel::Error, ""));
}

// Produces runningSteps times RUNNING and then the final state, so Outcome(3, SUCCESS) gives four
// values in all.
engine::Generator<int> Outcome(int runningSteps, TaskState last) {
  for (int i = 0; i < runningSteps; ++i) co_yield int(TaskState::RUNNING);
  co_yield int(last);
}

// Sits on a wrapper until it lets go and copies the result it then holds; seen stays at -1 as long
// as the routine has not resumed.
class Waiter : public engine::Component {
 public:
  int seen = -1;
  long long resumedAt = -1;
  // Takes the wrapper by address, so the wrapper must stay alive for as long as this routine can
  // still be waiting on it.
  engine::Routine WaitFor(CoroutineWrapper<int>* w) {
    co_await *w;
    seen = w->Result();
    resumedAt = engine::Time::frameCount();
  }
};

TEST_F(GeneraUtilsTest, CoroutineWrapperKeepsTheLastValueWhenItFinishes) {
  Waiter* waiter = Make<Waiter>("waiter");
  CoroutineWrapper<int> w(Outcome(3, TaskState::SUCCESS), waiter);
  EXPECT_FALSE(w.Finished());
  EXPECT_EQ(w.Result(), int(TaskState::RUNNING)) << "the first step runs at construction";
  waiter->StartCoroutine(waiter->WaitFor(&w));
  // More frames than the four values need, so both the wrapper and the routine waiting on it are
  // done by the checks.
  RunFrames(10);
  EXPECT_TRUE(w.Finished());
  EXPECT_EQ(w.Result(), int(TaskState::SUCCESS));
  EXPECT_EQ(waiter->seen, int(TaskState::SUCCESS));
}

TEST_F(GeneraUtilsTest, CoroutineWrapperTakesOneFramePerProducedValue) {
  Waiter* owner = Make<Waiter>("owner");
  CoroutineWrapper<int> w(Outcome(4, TaskState::FAILED), owner);
  int frames = 0;
  // The limit of 20 turns a wrapper that never finishes into a failed check instead of an endless
  // loop.
  while (!w.Finished() && frames < 20) {
    RunFrames(1);
    ++frames;
  }
  // The first value is taken at construction, four frames bring the other four, and the fifth
  // frame finds the generator at its end. Finished therefore turns true one frame after the last
  // value is there.
  EXPECT_EQ(frames, 5) << "five values, five steps, one frame each";
  EXPECT_EQ(w.Result(), int(TaskState::FAILED));
}

TEST_F(GeneraUtilsTest, CoroutineWrapperReleasesItsWaitersWhenItsOwnerDies) {
  Waiter* owner = Make<Waiter>("owner");
  Waiter* waiter = Make<Waiter>("waiter");
  // A hundred steps cannot run out in the five frames below, and the waiter lives on another
  // object, so the owner's death is what releases it.
  CoroutineWrapper<int> w(Outcome(100, TaskState::SUCCESS), owner);
  waiter->StartCoroutine(waiter->WaitFor(&w));
  RunFrames(2);
  engine::Destroy(owner->gameObject());
  RunFrames(3);
  // Being released is not the same as being finished: the result is still the last RUNNING. Code
  // that waits on a wrapper has to look at the result before it takes the work as done.
  EXPECT_FALSE(w.Finished());
  EXPECT_EQ(waiter->seen, int(TaskState::RUNNING));
}

// --- hierarchy -------------------------------------------------------------------------------

class HierarchyTest : public GeneraUtilsTest {
 protected:
  // root
  //   a            (tag "ground")
  //     target     <- depth first finds this one first
  //     a2         (inactive, Pinger)
  //   b            (Pinger)
  //   target       (tag "ground")
  void SetUp() override {
    GeneraUtilsTest::SetUp();
    root = engine::GameObject::Create("root");
    a = engine::GameObject::Create("a", root->transform());
    aTarget = engine::GameObject::Create("target", a->transform());
    a2 = engine::GameObject::Create("a2", a->transform());
    // This Pinger is on an object that gets switched off and comes before b in depth-first order,
    // so a lookup that takes inactive objects and one that answers with b can be told apart.
    a2->AddComponent<Pinger>();
    a2->SetActive(false);
    b = engine::GameObject::Create("b", root->transform());
    b->AddComponent<Pinger>();
    lateTarget = engine::GameObject::Create("target", root->transform());
    a->SetTag("ground");
    lateTarget->SetTag("ground");
  }
  engine::GameObject *root, *a, *aTarget, *a2, *b, *lateTarget;
};

TEST_F(HierarchyTest, FindChildSearchesEachChildsDescendantsBeforeTheNextChild) {
  // A level-by-level search would meet the target directly under root first. Getting the one below
  // a shows that a whole branch is finished before the next child is tried.
  EXPECT_EQ(GeneraUtils::FindChild(root->transform(), "target"), aTarget->transform());
  EXPECT_EQ(GeneraUtils::FindChild(root->transform(), "missing"), nullptr);
  EXPECT_EQ(GeneraUtils::FindChild(root->transform(), "root"), nullptr) << "only descendants";
  auto all = GeneraUtils::GetAllDescendantsOf(root->transform());
  std::vector<std::string> names;
  for (auto* t : all) names.push_back(t->gameObject()->name());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "target", "a2", "b", "target"}));
  // Direct children only: a, b and the late target make 3, against the 5 descendants listed above.
  EXPECT_EQ(GeneraUtils::GetChildrenOf(root->transform()).size(), 3u);
}

TEST_F(HierarchyTest, TagsLayersAndComponentsAmongDescendants) {
  EXPECT_EQ(utils->GetChildrenWithTag(root, "ground"), (std::vector<engine::GameObject*>{a, lateTarget}));
  // The object passed in changes along with its descendants, the inactive a2 included; b lies
  // outside that branch and keeps layer 0.
  GeneraUtils::ChangeLayerToChildren(a, 5);
  EXPECT_EQ(a->layer(), 5);
  EXPECT_EQ(a2->layer(), 5);
  EXPECT_EQ(b->layer(), 0);
  EXPECT_EQ(utils->GetComponentInChildrenInactive<Pinger>(root->transform()), a2->GetComponent<Pinger>());
  EXPECT_EQ(utils->GetComponentsInChildrenInactive<Pinger>(root->transform()).size(), 2u);
  // The single lookup answers with b although a2 comes first in depth-first order, while the list
  // form below does count the inactive a2 under a.
  EXPECT_EQ(utils->GetComponentInChildrenButNotParent<Pinger>(root->transform()), b->GetComponent<Pinger>());
  EXPECT_EQ(utils->GetComponentsInChildrenButNotParent<Pinger>(a->transform()).size(), 1u);
}

TEST_F(HierarchyTest, MissingTransformsAndComponentsAreLogged) {
  // A null transform leaves two errors, one for the transform and one for the component not found.
  // A valid transform without a Pinger adds only to the second count, which goes from 1 to 2.
  EXPECT_EQ(utils->GetComponentInChildrenButNotParent<Pinger>(nullptr), nullptr);
  EXPECT_EQ(log_->Count(engine::LogLevel::Error, "Transform null"), 1);
  EXPECT_EQ(log_->Count(engine::LogLevel::Error, "Child not found"), 1);
  EXPECT_EQ(utils->GetComponentInChildrenButNotParent<Pinger>(aTarget->transform()), nullptr);
  EXPECT_EQ(log_->Count(engine::LogLevel::Error, "Child not found"), 2);
  EXPECT_TRUE(utils->GetComponentsInChildrenButNotParent<Pinger>(nullptr).empty());
  EXPECT_EQ(log_->Count(engine::LogLevel::Error, "Transform null"), 2);
  EXPECT_EQ(utils->GetSafeComponent<Pinger>(root), nullptr);
  EXPECT_TRUE(log_->Contains(engine::LogLevel::Error, "Expected to find component of type Pinger but found none"));
  EXPECT_NE(utils->GetSafeComponent<Pinger>(b), nullptr);
}

TEST_F(HierarchyTest, InstantiateAndSetAsChildPlacesTheCopyAtTheParentsOrigin) {
  engine::Template t{"crate", [](engine::GameObject& r) {
                       // The template sets its own position and scale, so the zero position and
                       // the scales 2 and 1 below can only come from the helper.
                       r.transform()->SetLocalPosition({4.f, 5.f, 6.f});
                       r.transform()->SetLocalScale({3.f, 3.f, 3.f});
                     }};
  b->transform()->SetLocalScale({2.f, 2.f, 2.f});
  engine::GameObject* c = utils->InstantiateAndSetAsChild(t, b->transform(), "box", true);
  EXPECT_EQ(c->name(), "box");
  EXPECT_EQ(c->transform()->parent(), b->transform());
  EXPECT_EQ(c->transform()->localPosition(), engine::Vector3(0.f));
  // With the last argument true the copy's local scale becomes 2, the same as the parent's; with
  // false it is 1. The template's own 3 survives in neither case.
  EXPECT_EQ(c->transform()->localScale(), engine::Vector3(2.f));
  engine::GameObject* d = utils->InstantiateAndSetAsChild(t, b->transform(), "", false);
  EXPECT_EQ(d->name(), "crate");
  EXPECT_EQ(d->transform()->localScale(), engine::Vector3(1.f));
}

TEST_F(HierarchyTest, RectangleInScreenSpace) {
  auto* rt = b->AddComponent<engine::RectTransform>();
  rt->sizeDelta = {40.f, 20.f};
  b->transform()->SetLocalPosition({100.f, 50.f, 0.f});
  b->transform()->SetLocalScale({2.f, 0.5f, 1.f});
  const engine::Rect r = GeneraUtils::RectTransformToScreenSpace(rt);
  // The size is scaled first: 40 x 2 = 80 wide and 20 x 0.5 = 10 high. The position is the
  // rectangle's centre, so its corner lies at 100 - 40 = 60 and 50 - 5 = 45.
  EXPECT_FLOAT_EQ(r.x, 60.f);
  EXPECT_FLOAT_EQ(r.y, 45.f);
  EXPECT_FLOAT_EQ(r.width, 80.f);
  EXPECT_FLOAT_EQ(r.height, 10.f);
}

// --- collections -----------------------------------------------------------------------------

TEST_F(GeneraUtilsTest, ShufflesKeepTheItems) {
  for (size_t n : {0u, 1u, 2u, 7u}) {
    SCOPED_TRACE(n);
    std::vector<int> v(n);
    std::iota(v.begin(), v.end(), 0);
    std::vector<int> inPlace = v;
    ListUtils::Shuffle(inPlace);
    // With two or more items a shuffle may happen to return the same order, so an exact order is
    // expected only for zero or one. The longer lists are sorted and compared by content.
    if (n <= 1) {
      EXPECT_EQ(inPlace, v);
    }
    std::vector<int> input = v;
    std::vector<int> out = utils->ShuffleList(input);
    // ShuffleList empties the list it is given, so a caller that still needs the original order
    // has to pass a copy, as this test does.
    EXPECT_TRUE(input.empty());
    std::sort(inPlace.begin(), inPlace.end());
    std::sort(out.begin(), out.end());
    EXPECT_EQ(inPlace, v);
    EXPECT_EQ(out, v);
  }
}

TEST_F(GeneraUtilsTest, ContainsTreatsEmptySlotsAsUnequal) {
  int x = 1;
  std::vector<int*> slots{nullptr, &x};
  EXPECT_TRUE(utils->Contains(slots, &x));
  // Slot 0 holds null and is still not reported, so Contains cannot be used to look for a free
  // slot.
  EXPECT_FALSE(utils->Contains(slots, static_cast<int*>(nullptr)));
  EXPECT_TRUE(utils->Contains(std::vector<std::string>{"a", "b"}, std::string("b")));
}

// Counts its clones through a pointer, which lets the const Clone add to a counter outside the
// object. Plain copies are not counted, and a null pointer switches the counting off.
struct Box {
  int v = 0;
  int* clones = nullptr;
  Box Clone() const {
    if (clones) ++*clones;
    return Box{v, clones};
  }
};

TEST_F(GeneraUtilsTest, CloneDictionaryClonesEveryValue) {
  int clones = 0;
  std::unordered_map<std::string, Box> m{{"a", {1, &clones}}, {"b", {2, &clones}}};
  auto copy = GeneraUtils::CloneDictionaryCloningValues(m);
  // Two entries, two clones: each value is cloned once, and a map that was merely copied would
  // leave the counter at 0.
  EXPECT_EQ(clones, 2);
  EXPECT_EQ(copy.at("a").v, 1);
  EXPECT_EQ(copy.at("b").v, 2);
}

enum class Mood { Calm, Angry };
// Matches the full name, case included. The comma expression sets out and then yields true; for an
// unknown name out keeps its old value.
bool TryParseEnum(std::string_view s, Mood& out) {
  if (s == "Calm") return out = Mood::Calm, true;
  if (s == "Angry") return out = Mood::Angry, true;
  return false;
}

TEST_F(GeneraUtilsTest, TryGetValueConvertsByTheRequestedType) {
  // The values are stored as different types on purpose: numbers as int, the rest as text that has
  // to be parsed into the requested type.
  GeneraUtils::Dictionary d{{"f", std::string("2.5")},
                            {"fi", 3},
                            {"bad", std::string("abc")},
                            {"mood", std::string("Angry")},
                            {"badMood", std::string("Sleepy")},
                            {"span", std::string("20000000")},
                            {"when", std::string("2024-03-01T12:00:00Z")},
                            {"name", std::string("zelka")},
                            {"n", 7}};
  EXPECT_FLOAT_EQ(GeneraUtils::TryGetValue<float>(d, "f", 0.f), 2.5f);
  EXPECT_FLOAT_EQ(GeneraUtils::TryGetValue<float>(d, "fi", 0.f), 3.f);
  EXPECT_EQ(GeneraUtils::TryGetValue<Mood>(d, "mood", Mood::Calm), Mood::Angry);
  // The text is a number of ticks of 100 ns: 20,000,000 of them make 2 s.
  EXPECT_EQ(GeneraUtils::TryGetValue<Ticks>(d, "span", Ticks(0)), std::chrono::seconds(2));
  EXPECT_EQ(GeneraUtils::TryGetValue<std::string>(d, "name", ""), "zelka");
  EXPECT_EQ(GeneraUtils::TryGetValue<int>(d, "n", 0), 7);
  auto when = GeneraUtils::TryGetValue<std::chrono::system_clock::time_point>(d, "when", {});
  // The trailing Z means UTC: midnight of that day is 1709251200, and 12 x 3600 = 43200 brings it
  // to 1709294400. Reading the text as local time would shift it by the machine's offset.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count(), 1709294400);

  EXPECT_FLOAT_EQ(GeneraUtils::TryGetValue<float>(d, "missing", 9.f), 9.f);
  EXPECT_EQ(log_->Count(engine::LogLevel::Error, "Error Loading"), 0) << "a missing key is not an error";

  // The key exists but its text is not a number, so the default comes back and the log names both
  // the key and the default. That is what tells bad data from a missing key.
  EXPECT_FLOAT_EQ(GeneraUtils::TryGetValue<float>(d, "bad", 1.5f), 1.5f);
  EXPECT_TRUE(log_->Contains(engine::LogLevel::Error,
                             " -> Error Loading bad from dictionary, returning default value: 1.5"));
  EXPECT_EQ(GeneraUtils::TryGetValue<Mood>(d, "badMood", Mood::Calm), Mood::Calm);
  EXPECT_EQ(GeneraUtils::TryGetValue<int>(d, "name", 4), 4) << "a value of another type";
  EXPECT_TRUE(log_->Contains(engine::LogLevel::Error, " -> Error Loading name from dictionary, returning default value: 4"));
}

TEST(SerializeData, VectorsRoundTrip) {
  EXPECT_EQ(Vector3SerializeData(engine::Vector3(1.f, 2.f, 3.f)).ToVector3(), engine::Vector3(1.f, 2.f, 3.f));
  // ToVector2 gives back a three-part vector with z at 0.
  EXPECT_EQ(Vector2SerializeData(4.f, 5.f).ToVector2(), engine::Vector3(4.f, 5.f, 0.f));
  EXPECT_EQ(Vector3SerializeData().ToVector3(), engine::Vector3(0.f));
}

}  // namespace
