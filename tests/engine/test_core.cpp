// The object model and the frame loop: lifecycle order, routines and their waits, invocations,
// destruction and weak handles, scene loading and persistent objects.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/Callback.h"
#include "engine/Operations.h"
#include "tests/support/EngineFixture.h"

using namespace engine;
using testing_support::EngineTest;

namespace {

// Runs the engine frame by frame and compares what components and routines did with an expected
// list. Handlers and routine bodies report through a free function into a vector owned by the
// running test, reached through this global pointer; tests empty that vector between steps, so a
// comparison covers what happened since the last one. Timing tests store the scaled time of each
// resumption instead and check it against a window one frame wide. The transform tests rebuild
// world matrices from the local values and demand exact equality. Scene and resource registries
// are shared beyond one test, so the tests that fill them clear them at the end.
std::vector<std::string>* g_trace = nullptr;
// Entries are dropped while no list is installed, so a Tracer can also live outside a CoreTest.
void Trace(const std::string& s) {
  if (g_trace) g_trace->push_back(s);
}

// Each handler appends its id and its own name, so one list shows the order both between handlers
// and between objects. A Tracer whose id was never set still reports, as ".Start" for example.
class Tracer : public Component {
 public:
  std::string id;
  bool spawnOnFirstUpdate = false;
  void Awake() override { Trace(id + ".Awake"); }
  void OnEnable() override { Trace(id + ".OnEnable"); }
  void Start() override { Trace(id + ".Start"); }
  void FixedUpdate() override { Trace(id + ".FixedUpdate"); }
  void Update() override;
  void LateUpdate() override { Trace(id + ".LateUpdate"); }
  void OnDisable() override { Trace(id + ".OnDisable"); }
  void OnDestroy() override { Trace(id + ".OnDestroy"); }
  void Ping() { Trace(id + ".Ping"); }
};
// Ping is what the invocation test calls by string, through InvokeRepeating and SendMessage.
BOUNDLE_OPERATION(Tracer, Ping);

// The flag is lowered before the new object is built, so one B is made in total; B's own flag
// stays false and it spawns nothing. Its id is set inside the template's build function, early
// enough for the list to show "B.Awake" and not ".Awake".
void Tracer::Update() {
  Trace(id + ".Update");
  if (spawnOnFirstUpdate) {
    spawnOnFirstUpdate = false;
    Instantiate(Template{"B", [](GameObject& root) { root.AddComponent<Tracer>()->id = "B"; }});
  }
}

// Installs its own vector as the trace target for the length of one test.
class CoreTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    g_trace = &trace;
  }
  // The base goes first, while the pointer is still set: handlers that run during the engine's
  // teardown still write into a living vector. The pointer is cleared afterwards because the
  // vector dies with the fixture.
  void TearDown() override {
    EngineTest::TearDown();
    g_trace = nullptr;
  }
  std::vector<std::string> trace;
  // Hands over the entries and leaves the list empty, so each call starts a new stretch of the
  // trace.
  std::vector<std::string> Take() { return std::exchange(trace, {}); }
};

using Strings = std::vector<std::string>;

TEST_F(CoreTest, LifecycleOrderIncludingObjectsCreatedDuringAFrame) {
  // A keeps its empty id for the whole test, which is why its entries below begin with a bare dot.
  auto* a = GameObject::Create("A")->AddComponent<Tracer>();
  // Created outside a build: Awake runs before the id is set, so set it through a build.
  Take();
  // Between BeginBuild and EndBuild Awake is held back, so C already has its id and its spawn flag
  // when it wakes.
  engine_->BeginBuild();
  auto* c = GameObject::Create("C")->AddComponent<Tracer>();
  c->id = "C";
  c->spawnOnFirstUpdate = true;
  engine_->EndBuild();
  EXPECT_EQ(Take(), (Strings{"C.Awake", "C.OnEnable"}));
  (void)a;

  Time::SetFixedDeltaTime(0.02f);
  // A frame as long as the fixed step, 0.02 s, holds exactly one FixedUpdate; a longer frame could
  // hold several and change the expected list.
  RunFrames(1, 0.02);
  // Start before the first fixed step; the object created in Update wakes at once.
  EXPECT_EQ(Take(), (Strings{".Start", "C.Start", ".FixedUpdate", "C.FixedUpdate", ".Update", "C.Update",
                             "B.Awake", "B.OnEnable", ".LateUpdate", "C.LateUpdate"}));
  // B woke in the middle of the last frame but got no LateUpdate there; its Start and its first
  // full round of handlers come in this frame, after those of the older objects.
  RunFrames(1, 0.02);
  EXPECT_EQ(Take(), (Strings{"B.Start", ".FixedUpdate", "C.FixedUpdate", "B.FixedUpdate", ".Update", "C.Update",
                             "B.Update", ".LateUpdate", "C.LateUpdate", "B.LateUpdate"}));
}

// Waking needs the whole chain of parents active, and happens once: later changes only give
// OnDisable and OnEnable.
TEST_F(CoreTest, DeactivationDisablesAndActivationWakesLate) {
  engine_->BeginBuild();
  GameObject* root = GameObject::Create("root");
  GameObject* child = GameObject::Create("child", root->transform());
  // Switched off before the build ends, so EndBuild finds nothing here to wake.
  child->SetActive(false);
  auto* t = child->AddComponent<Tracer>();
  t->id = "T";
  engine_->EndBuild();
  EXPECT_TRUE(Take().empty()) << "an inactive object does not wake";
  root->SetActive(false);
  // The child is now active itself, but its root is not, so it must stay asleep until the root is
  // switched on.
  child->SetActive(true);
  EXPECT_FALSE(child->activeInHierarchy());
  EXPECT_TRUE(Take().empty());
  root->SetActive(true);
  EXPECT_EQ(Take(), (Strings{"T.Awake", "T.OnEnable"}));
  // The component is awake by now, so toggling it gives a disable and an enable without a second
  // Awake; switching off the root then disables it from above.
  t->SetEnabled(false);
  t->SetEnabled(true);
  root->SetActive(false);
  EXPECT_EQ(Take(), (Strings{"T.OnDisable", "T.OnEnable", "T.OnDisable"}));
}

// Throws on every Update, to show that a failing handler harms neither its own later frames nor
// other objects.
class Thrower : public Component {
 public:
  int updates = 0;
  void Update() override {
    ++updates;
    throw std::runtime_error("boom");
  }
};

TEST_F(CoreTest, AnExceptionInAHandlerIsLoggedAndTheFrameGoesOn) {
  GameObject::Create("bad")->AddComponent<Thrower>();
  engine_->BeginBuild();
  auto* ok = GameObject::Create("good")->AddComponent<Tracer>();
  ok->id = "G";
  engine_->EndBuild();
  Take();
  RunFrames(2);
  // Two frames give two log entries: the component is still updated after it has thrown once. The
  // text names the object, the type, the handler and the exception's message.
  EXPECT_EQ(log_->Count("Exception in bad (Thrower).Update: boom"), 2);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "G.LateUpdate"), 2);
}

// --- routines ---------------------------------------------------------------------------------

class Waiter : public Component {
 public:
  std::vector<std::pair<std::string, float>> marks;  // (label, scaled time)
  // Stamps the label with scaled time, which stands still at time scale 0; a test that needs real
  // time has to count frames.
  void Mark(const std::string& l) { marks.emplace_back(l, Time::time()); }
};

// A free function with plain parameters: a coroutine copies its parameters into its own frame, so
// they last across the wait. What the pointer refers to must still be alive at the resume.
Routine WaitScaled(Waiter* w, float s) {
  co_await WaitForSeconds{s};
  w->Mark("scaled");
}
Routine WaitReal(Waiter* w, float s) {
  co_await WaitForSecondsRealtime{s};
  w->Mark("real");
}
// Needs the flag to rise and then fall. The flag is read through the pointer at each check, so the
// caller's variable must outlive the routine.
Routine WaitFlag(Waiter* w, bool* flag) {
  co_await WaitUntil{[flag] { return *flag; }};
  w->Mark("until");
  co_await WaitWhile{[flag] { return *flag; }};
  w->Mark("while");
}

// A condition whose captures do not fit in the function's own buffer lives on the heap: the wait
// must take it over once and free it once (the compiler's copy of a by-value argument to the
// wait freed it twice).
Routine WaitOnManyFlags(Waiter* w, bool* a, bool* b, bool* c) {
  co_await WaitUntil{[a, b, c] { return *a && *b && *c; }};
  w->Mark("until");
  co_await WaitWhile{[a, b, c] { return *a || *b || *c; }};
  w->Mark("while");
}

TEST_F(CoreTest, AConditionOnTheHeapIsTakenOverOnce) {
  auto* w = GameObject::Create("w")->AddComponent<Waiter>();
  bool a = true, b = true, c = false;
  w->StartCoroutine(WaitOnManyFlags(w, &a, &b, &c));
  RunFrames(3);
  EXPECT_TRUE(w->marks.empty());
  c = true;
  RunFrames(2);
  ASSERT_EQ(w->marks.size(), 1u);
  a = b = c = false;
  RunFrames(2);
  ASSERT_EQ(w->marks.size(), 2u);
  EXPECT_EQ(w->marks[1].first, "while");
}

struct ScaleCase {
  float scale;
  double scaledDoneAt;  // real seconds at which a 1 s scaled wait ends (<0: never within 3 s)
};

class RoutineScale : public CoreTest, public ::testing::WithParamInterface<ScaleCase> {};

// Runs a scaled and a real wait of 1 s side by side for 180 frames. At scale 0.5 scaled time
// reaches 1 s only after 2 real seconds, while the real wait still ends after 1.
TEST_P(RoutineScale, SecondsFollowScaledTimeAndRealSecondsGoOn) {
  auto c = GetParam();
  Time::SetTimeScale(c.scale);
  auto* w = GameObject::Create("w")->AddComponent<Waiter>();
  w->StartCoroutine(WaitScaled(w, 1.f));
  w->StartCoroutine(WaitReal(w, 1.f));
  double realScaled = -1, realReal = -1;
  for (int f = 1; f <= 180; ++f) {
    RunFrames(1);
    for (auto& [label, t] : w->marks) {
      // Real time is the frame number times the frame length, since the stored stamp is scaled.
      // Only the first sighting counts, as the mark stays in the list in later frames; -1 means it
      // was never seen.
      if (label == "scaled" && realScaled < 0) realScaled = f * kDt;
      if (label == "real" && realReal < 0) realReal = f * kDt;
    }
  }
  // A wait can only end on a frame boundary, so one frame of slack is allowed, plus a little for
  // rounding.
  EXPECT_NEAR(realReal, 1.0, kDt + 1e-6);
  if (c.scaledDoneAt < 0) EXPECT_LT(realScaled, 0) << "scaled waits freeze at time scale 0";
  else EXPECT_NEAR(realScaled, c.scaledDoneAt, kDt + 1e-6);
}

INSTANTIATE_TEST_SUITE_P(TimeScales, RoutineScale,
                         ::testing::Values(ScaleCase{1.f, 1.0}, ScaleCase{0.5f, 2.0}, ScaleCase{0.f, -1}));

// The time scale is 0 throughout: waits on a condition or on the next frame do not depend on
// scaled time and must go on.
TEST_F(CoreTest, ConditionWaitsAndNextFrameAtAnyScale) {
  Time::SetTimeScale(0.f);
  auto* w = GameObject::Create("w")->AddComponent<Waiter>();
  bool flag = false;
  w->StartCoroutine(WaitFlag(w, &flag));
  int frames = 0;
  // The lambda captures nothing and takes the pointer as an argument. Captures live in the
  // closure, a temporary that is gone after this statement, while parameters are copied into the
  // coroutine's frame and survive its waits.
  w->StartCoroutine([](int* n) -> Routine {
    for (;;) {
      ++*n;
      co_await NextFrame{};
    }
  }(&frames));
  EXPECT_EQ(frames, 1) << "a routine runs at once up to its first wait";
  RunFrames(3);
  // One pass at the start and one in each of three frames make 4.
  EXPECT_EQ(frames, 4);
  EXPECT_TRUE(w->marks.empty());
  flag = true;
  RunFrames(1);
  ASSERT_EQ(w->marks.size(), 1u);
  RunFrames(2);
  EXPECT_EQ(w->marks.size(), 1u) << "still waiting while the flag is set";
  flag = false;
  RunFrames(1);
  EXPECT_EQ(w->marks.size(), 2u);
}

// Timed waits begun at different moments, one begun by a routine that has just resumed, one of a
// routine started while the others wait, and a condition wait among them: each resumes in the
// first frame whose time reaches it, at any frame rate.
class TimedWaits : public CoreTest, public ::testing::WithParamInterface<double> {};

// Starts overlapping waits, notes when each is due, and checks that each resumes in the first
// frame at or past that time, in order of due time and not of starting.
TEST_P(TimedWaits, EachResumesInTheFirstFrameThatReachesIt) {
  const double dt = GetParam();
  auto* w = GameObject::Create("w")->AddComponent<Waiter>();
  bool flag = false;
  std::vector<std::pair<std::string, double>> due;  // (label, time it is due at)
  // Must be called right beside the start of the routine, with no frame between, because the due
  // time is counted from the current scaled time.
  auto expect = [&](const std::string& label, double seconds) { due.emplace_back(label, Time::time() + seconds); };
  expect("long", 1.07);
  w->StartCoroutine([](Waiter* w, bool* flag) -> Routine {
    co_await WaitForSeconds{1.07f};
    w->Mark("long");
    co_await WaitUntil{[flag] { return *flag; }};
    w->Mark("flag");
  }(w, &flag));
  expect("chain1", 0.51);
  w->StartCoroutine([](Waiter* w) -> Routine {
    co_await WaitForSeconds{0.51f};
    w->Mark("chain1");
    co_await WaitForSeconds{0.13f};
    w->Mark("chain2");
  }(w));
  // The cast rounds down: at 144 frames a second 0.2 s is 28.8 frames, so 28 are run. The wait
  // started next is due near 0.47 s, ahead of chain1 at 0.51 s although it began later.
  RunFrames(int(0.2 / dt), dt);
  expect("scaled", 0.27);  // due before anything already waiting
  w->StartCoroutine(WaitScaled(w, 0.27f));
  double flagSetAt = -1;
  for (int f = 0; f < int(1.5 / dt); ++f) {
    RunFrames(1, dt);
    // By 1.3 s the routine is past its 1.07 s wait and sits in WaitUntil, so the flag is raised
    // during that wait and not before it.
    if (!flag && Time::time() >= 1.3) {  // frames after the condition wait began
      flag = true;
      flagSetAt = Time::time();
    }
  }
  for (const auto& [label, at] : w->marks) {
    if (label == "flag") {
      // The flag is raised between two frames, so the next frame is the first that can see it.
      EXPECT_NEAR(at, flagSetAt + dt, 1e-6) << "a condition wait is looked at every frame";
      continue;
    }
    // chain2 has no entry in the due list, since its wait starts when chain1 resumes; it is timed
    // from chain1's own mark. A label found in neither place keeps -1 and fails the upper bound.
    double when = -1;
    for (const auto& [l, d] : due)
      if (l == label) when = d;
    for (const auto& [l, t] : w->marks)
      if (label == "chain2" && l == "chain1") when = t + 0.13;  // begun when chain1 resumed
    EXPECT_GE(at, when - 1e-6) << label;
    // The upper bound is kept just below one whole frame, so a resume exactly one frame late fails
    // despite rounding.
    EXPECT_LT(at, when + dt - 1e-6) << label << " resumed a frame late";
  }
  std::vector<std::string> order;
  for (const auto& m : w->marks) order.push_back(m.first);
  EXPECT_EQ(order, (std::vector<std::string>{"scaled", "chain1", "chain2", "long", "flag"}));
}

// Starts, in its first Update, a routine whose wait is over before the routines are looked at.
class StartsInUpdate : public Component {
 public:
  Waiter* w = nullptr;
  double startedAt = -1;
  void Update() override {
    if (startedAt >= 0) return;
    startedAt = Time::time();
    StartCoroutine([](Waiter* w) -> Routine {
      co_await WaitForSeconds{0.f};
      w->Mark("zero");
      co_await NextFrame{};
      w->Mark("next");
    }(w));
  }
};

// A wait of zero seconds is over as soon as it begins, yet it must not resume in the same frame;
// "zero" comes one frame after the start and "next" one frame after that.
TEST_P(TimedWaits, AWaitOverInTheFrameItBeganResumesInTheNextFrame) {
  const double dt = GetParam();
  auto* w = GameObject::Create("w")->AddComponent<Waiter>();
  // Seven frames follow, about 0.23 s even at the longest frame length, so this 5 s wait never
  // leaves a mark and the count of 2 below holds.
  w->StartCoroutine(WaitScaled(w, 5.f));  // something waiting all along
  RunFrames(3, dt);
  auto* starter = w->gameObject()->AddComponent<StartsInUpdate>();
  starter->w = w;
  RunFrames(4, dt);
  ASSERT_GE(starter->startedAt, 0);
  ASSERT_EQ(w->marks.size(), 2u);
  EXPECT_NEAR(w->marks[0].second, starter->startedAt + dt, 1e-6);
  EXPECT_NEAR(w->marks[1].second, starter->startedAt + 2 * dt, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(FrameRates, TimedWaits, ::testing::Values(1.0 / 30.0, 1.0 / 60.0, 1.0 / 144.0));

// Pins where the two special waits resume: the fixed one right after FixedUpdate and before
// Update, the other after LateUpdate.
TEST_F(CoreTest, EndOfFrameAndFixedStepWaits) {
  auto* t = GameObject::Create("t")->AddComponent<Tracer>();
  t->id = "T";
  Take();
  t->StartCoroutine([]() -> Routine {
    // The second pass begins its wait at the end of a frame and must resume at the end of the next
    // one, not twice in the same frame.
    for (int i = 0; i < 2; ++i) {
      co_await WaitForEndOfFrame{};
      Trace("EndOfFrame");
    }
  }());
  t->StartCoroutine([]() -> Routine {
    co_await WaitForFixedUpdate{};
    Trace("AfterFixed");
  }());
  RunFrames(1, 0.02);
  EXPECT_EQ(Take(), (Strings{"T.Start", "T.FixedUpdate", "AfterFixed", "T.Update", "T.LateUpdate", "EndOfFrame"}));
  Time::SetTimeScale(0.f);
  RunFrames(1, 0.02);
  EXPECT_EQ(Take(), (Strings{"T.Update", "T.LateUpdate", "EndOfFrame"})) << "no fixed step at scale 0";
}

// Starts, from its second LateUpdate, a routine that waits for the end of the frame.
class LateStarter : public Component {
 public:
  int lateUpdates = 0;
  void LateUpdate() override {
    Trace("Late.LateUpdate");
    if (++lateUpdates != 2) return;
    StartCoroutine([]() -> Routine {
      co_await WaitForEndOfFrame{};
      Trace("EndOfFrameLate");
    }());
  }
};

// Covers frames in which no routine waits at either point, followed by waits that start there
// again; a wait must be noticed even if nothing was waiting when the frame began.
TEST_F(CoreTest, EndOfFrameAndFixedStepWaitsBegunAfterFramesWithoutAnyStillResume) {
  auto* t = GameObject::Create("t")->AddComponent<Tracer>();
  t->id = "T";
  RunFrames(3, 0.02);  // frames in which nothing waits for the end of the frame or a fixed step
  Take();
  // Each wait begins in the other kind's part of the frame.
  t->StartCoroutine([]() -> Routine {
    co_await WaitForEndOfFrame{};
    Trace("EndOfFrame");
    // Begun at the end of a frame, so that frame's fixed step is over and this resumes in the next
    // one. The wait after it begins inside the fixed part and ends in that same frame.
    co_await WaitForFixedUpdate{};
    Trace("AfterFixed");
    co_await WaitForEndOfFrame{};
    Trace("EndOfFrame2");
  }());
  RunFrames(1, 0.02);
  EXPECT_EQ(Take(), (Strings{"T.FixedUpdate", "T.Update", "T.LateUpdate", "EndOfFrame"}));
  RunFrames(1, 0.02);
  EXPECT_EQ(Take(), (Strings{"T.FixedUpdate", "AfterFixed", "T.Update", "T.LateUpdate", "EndOfFrame2"}));
  RunFrames(2, 0.02);
  // The routine ran off its end at "EndOfFrame2", so nothing may still be counted as live.
  EXPECT_EQ(engine_->liveRoutineCount(), 0);
  // Begun in LateUpdate, after the routines were checked for the frame: still this frame's end.
  t->gameObject()->AddComponent<LateStarter>();
  // This frame uses up LateStarter's first LateUpdate; its entries are thrown away below.
  RunFrames(1, 0.02);
  Take();
  RunFrames(1, 0.02);
  EXPECT_EQ(Take(), (Strings{"T.FixedUpdate", "T.Update", "T.LateUpdate", "Late.LateUpdate", "EndOfFrameLate"}));
}

// Ownership of routines: they end when the object is deactivated or destroyed, and switching the
// object on again does not bring them back.
TEST_F(CoreTest, RoutinesEndWithTheirOwnerAndNestedRoutinesAreAwaited) {
  GameObject* go = GameObject::Create("owner");
  auto* w = go->AddComponent<Waiter>();
  int ticks = 0;
  Coroutine c = w->StartCoroutine([](int* n) -> Routine {
    for (;;) {
      ++*n;
      co_await NextFrame{};
    }
  }(&ticks));
  RunFrames(2);
  go->SetActive(false);
  EXPECT_TRUE(c.finished()) << "deactivation ends the object's routines";
  go->SetActive(true);
  RunFrames(2);
  // One tick at the start and two from the frames before deactivation; the two frames after
  // reactivation add none.
  EXPECT_EQ(ticks, 3);

  bool innerDone = false, outerDone = false;
  // The outer routine copies the inner flag only after awaiting the inner one, so outerDone is
  // true only if the inner routine had really finished first.
  w->StartCoroutine([](Waiter*, bool* in, bool* out) -> Routine {
    co_await [](bool* in2) -> Routine {
      co_await WaitForSeconds{0.1f};
      *in2 = true;
    }(in);
    *out = *in;
  }(w, &innerDone, &outerDone));
  RunSeconds(0.2);
  EXPECT_TRUE(outerDone);

  Coroutine c2 = w->StartCoroutine([]() -> Routine {
    for (;;) co_await NextFrame{};
  }());
  // The object lasts until the end of the frame, so a frame is run before the routine is expected
  // to be finished.
  Destroy(go);
  RunFrames(1);
  EXPECT_TRUE(c2.finished());
  EXPECT_EQ(engine_->liveRoutineCount(), 0);
}

// The stop is asked for from inside the running routine. C++ allows a coroutine to be destroyed
// only while it is suspended, so its frame has to last until the body reaches the next co_await,
// from which it must not resume.
TEST_F(CoreTest, ARoutineThatDeactivatesItsOwnObjectStopsCleanly) {
  GameObject* go = GameObject::Create("self");
  auto* w = go->AddComponent<Waiter>();
  bool after = false;
  w->StartCoroutine([](GameObject* g, bool* a) -> Routine {
    co_await NextFrame{};
    g->SetActive(false);
    co_await NextFrame{};
    *a = true;
  }(go, &after));
  RunFrames(3);
  EXPECT_FALSE(after);
  EXPECT_EQ(engine_->liveRoutineCount(), 0);
}

// --- invocations and messages -----------------------------------------------------------------

TEST_F(CoreTest, InvokeByNameRepeatsCancelsAndReportsUnknownNames) {
  auto* t = GameObject::Create("t")->AddComponent<Tracer>();
  t->id = "T";
  RunFrames(1);
  Take();
  t->InvokeRepeating("Ping", 0.1f, 0.5f);
  t->Invoke("Nope", 0.f);
  RunSeconds(1.2);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "T.Ping"), 3);  // 0.1, 0.6, 1.1
  EXPECT_TRUE(log_->Contains("Trying to Invoke method: ") && log_->Contains(".Nope couldn't be called."));
  EXPECT_TRUE(t->IsInvoking("Ping"));
  t->CancelInvoke("Ping");
  EXPECT_FALSE(t->IsInvoking("Ping"));
  Take();
  RunSeconds(1.0);
  // The Tracer is still updated each frame, so the list is not expected to be empty, only to hold
  // no Ping.
  EXPECT_TRUE(trace.empty() || std::count(trace.begin(), trace.end(), "T.Ping") == 0);
  EXPECT_TRUE(t->gameObject()->SendMessage("Ping"));
  EXPECT_FALSE(t->gameObject()->SendMessage("Missing"));
}

// A handler is identified by its target and member together: removing a's Ping leaves b's in
// place, and a second removal finds nothing and returns false.
TEST_F(CoreTest, CallbacksMadeFromTheSameTargetAndMemberCompareEqual) {
  Callback<> cb;
  // These two are on no game object, so the frame loop does not call them and only the callback
  // can write to the trace.
  Tracer a, b;
  a.id = "a";
  b.id = "b";
  cb.Add(&a, &Tracer::Ping);
  cb.Add(&b, &Tracer::Ping);
  EXPECT_TRUE(cb.Remove(&a, &Tracer::Ping));
  EXPECT_FALSE(cb.Remove(&a, &Tracer::Ping));
  // A handler that removes another during a raise: the raise uses the list as it began.
  cb.Add(&a, [&] { cb.Remove(&b, &Tracer::Ping); });
  cb.Invoke();
  EXPECT_EQ(Take(), (Strings{"b.Ping"}));
  // The lambda took out b's Ping during the first raise and traces nothing itself, so this raise
  // adds no entry.
  cb.Invoke();
  EXPECT_TRUE(Take().empty());
}

TEST_F(CoreTest, AHandlerOnADestroyedObjectIsSkippedEvenIfNeverRemoved) {
  Callback<> cb;
  auto* gone = GameObject::Create("gone")->AddComponent<Tracer>();
  auto* stays = GameObject::Create("stays")->AddComponent<Tracer>();
  gone->id = "gone";
  stays->id = "stays";
  cb.Add(gone, &Tracer::Ping);
  cb.Add(stays, &Tracer::Ping);
  RunFrames(1);
  Take();
  Destroy(gone->gameObject());
  RunFrames(1);
  // Drops what the frame and the destruction traced, so only the raise is compared.
  Take();
  cb.Invoke();
  EXPECT_EQ(Take(), (Strings{"stays.Ping"})) << "the destroyed target is not called";
  // Raised again to show that skipping the dead target leaves the remaining handler in place.
  cb.Invoke();
  EXPECT_EQ(Take(), (Strings{"stays.Ping"}));
}

// --- destruction ------------------------------------------------------------------------------

TEST_F(CoreTest, DestroyTakesEffectAtTheEndOfTheFrameAndHandlesReadEmpty) {
  GameObject* parent = GameObject::Create("parent");
  GameObject* child = GameObject::Create("child", parent->transform());
  // Handles are used because the raw pointers may not be followed once the objects are gone.
  // Destroying the parent must empty those of its child and of the child's component too.
  Handle<GameObject> hp(parent), hc(child);
  Handle<Waiter> hw(child->AddComponent<Waiter>());
  Destroy(parent);
  EXPECT_TRUE(hp) << "still there until the frame ends";
  RunFrames(1);
  EXPECT_FALSE(hp);
  EXPECT_FALSE(hc);
  EXPECT_FALSE(hw);

  GameObject* later = GameObject::Create("later");
  Handle<GameObject> hl(later);
  Destroy(later, 0.5f);
  // A delayed destruction of 0.5 s is looked at on both sides: still there at 0.45 s, gone at 0.55
  // s.
  RunSeconds(0.45);
  EXPECT_TRUE(hl);
  RunSeconds(0.1);
  EXPECT_FALSE(hl);

  GameObject* host = GameObject::Create("host");
  Handle<Waiter> comp(host->AddComponent<Waiter>());
  // Only the component is destroyed; its host stays and no longer finds it.
  Destroy(comp.get());
  RunFrames(1);
  EXPECT_FALSE(comp);
  EXPECT_EQ(host->GetComponent<Waiter>(), nullptr);
}

// --- hierarchy and math -----------------------------------------------------------------------

TEST_F(CoreTest, TransformsComposeAndFindByPath) {
  GameObject* a = GameObject::Create("a");
  GameObject* b = GameObject::Create("b", a->transform());
  GameObject* c = GameObject::Create("c", b->transform());
  a->transform()->SetPosition({1, 0, 0});
  a->transform()->SetRotation(Euler(0, 0, 90));
  b->transform()->SetLocalPosition({1, 0, 0});
  // The parent stands at (1, 0, 0) and turns the child's offset (1, 0, 0) into (0, 1, 0), which
  // gives (1, 1, 0).
  Vector3 p = b->transform()->position();
  EXPECT_NEAR(p.x, 1.f, 1e-5);
  EXPECT_NEAR(p.y, 1.f, 1e-5);  // +90 about z turns +x into +y
  // A path searched from a transform starts below it, so it leaves out its own name; the global
  // search starts with the name of the root.
  EXPECT_EQ(a->transform()->Find("b/c"), c->transform());
  EXPECT_EQ(a->transform()->Find("b/x"), nullptr);
  EXPECT_EQ(GameObject::Find("a/b/c"), c);
  // The link sat at its parent's origin, at world height 1; with true passed, its local values are
  // recomputed so that it stays there without a parent.
  c->transform()->SetParent(nullptr, true);
  EXPECT_NEAR(c->transform()->position().y, 1.f, 1e-5) << "world pose kept";
}

// A deep chain (deeper than the transforms computed in one walk) with turned, scaled and negatively
// scaled links: every world matrix is the parent's times the link's own translation, rotation and
// scale, after the root moves, after a link in the middle changes and is read before those below
// it, and after a change under a node that is still fresh.
TEST_F(CoreTest, WorldPosesOfADeepChainFollowEveryChangeAbove) {
  constexpr int kLinks = 45;
  std::vector<Transform*> chain;
  for (int i = 0; i < kLinks; ++i)
    chain.push_back(GameObject::Create("link" + std::to_string(i), i ? chain.back() : nullptr)->transform());
  // Each link gets different values, so a matrix taken from the wrong link would show. Links 3,
  // 10, 17 and so on are mirrored in x.
  for (int i = 0; i < kLinks; ++i) {
    const float f = float(i);
    chain[size_t(i)]->SetLocalPosition({0.1f + 0.01f * f, -0.3f + 0.02f * f, 0.05f * std::sin(f)});
    chain[size_t(i)]->SetLocalRotation(Euler(7.f * f, 11.f - 3.f * f, 2.5f * f));
    chain[size_t(i)]->SetLocalScale(i % 7 == 3 ? Vector3(-1.f, 1.f, 1.f) : Vector3(1.f + 0.001f * f));
  }
  // Walks from the root down, carrying its own product built only from local values. The
  // comparison is exact, so the engine must multiply in an order that rounds the same way. A
  // failed ASSERT leaves only this lambda, not the test.
  auto expectComposed = [&](const char* when) {
    Matrix4 parent(1.f);
    for (int i = 0; i < kLinks; ++i) {
      const Transform* t = chain[size_t(i)];
      const glm::mat3 r = glm::mat3_cast(t->localRotation());
      const Vector3 s = t->localScale();
      const Matrix4 own(Vector4(r[0] * s.x, 0.f), Vector4(r[1] * s.y, 0.f), Vector4(r[2] * s.z, 0.f),
                        Vector4(t->localPosition(), 1.f));
      const Matrix4 expected = parent * own;
      const Matrix4& got = t->localToWorldMatrix();
      for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 4; ++k)
          ASSERT_EQ(got[c][k], expected[c][k]) << when << ": link " << i << " column " << c << " row " << k;
      parent = expected;
    }
  };
  (void)chain.back()->position();
  expectComposed("first read from the bottom");
  chain[0]->SetPositionAndRotation({3.f, -2.f, 1.f}, Euler(10.f, 20.f, 30.f));
  // Link 25 is read before the bottom, so the links down to 25 are fresh while those below are
  // still stale from the root's move; the later reads must handle that mixture.
  chain[20]->SetLocalRotation(Euler(-40.f, 5.f, 60.f));
  (void)chain[25]->position();
  (void)chain.back()->rotation();
  expectComposed("a middle link read before the bottom");
  // All links were just read, so only 40 to 44 become stale; the change must reach those four
  // below it although the links above are up to date.
  chain[40]->SetLocalScale(Vector3(2.f, 0.5f, -1.f));
  expectComposed("a change under fresh links");
}

// The world pose of a link, bit for bit (signs of zeros included) what the plain formulas give:
// the rotation matrix of glm's quaternion cast with its columns scaled, times the parent's 3x4
// part in the order of the full product, and the normalised product of the rotations; over
// turns with signed zeros, half turns, negative and zero scales, at the top and under parents.
TEST_F(CoreTest, WorldPosesAreTheFormulasBitForBit) {
  const float z = -0.f;
  const std::vector<Quaternion> turns = {
      Identity(),
      Quaternion(1.f, z, 0.f, z),
      Quaternion(0.f, 1.f, 0.f, 0.f),
      Quaternion(0.f, z, 0.f, 1.f),
      Quaternion(z, 0.f, -1.f, z),
      glm::normalize(Quaternion(-0.3f, 0.5f, -0.7f, 0.2f)),
      Euler(10.f, 20.f, 30.f),
      Euler(-170.f, 85.f, 181.f),
      Euler(0.f, 0.f, 90.f),
      Euler(33.3f, -200.f, 7.7f),
  };
  const std::vector<Vector3> scales = {Vector3(1.f), Vector3(-1.f, 1.f, 1.f), Vector3(0.5f, -2.f, 3.f),
                                       Vector3(0.f, 1.f, 1.f), Vector3(z, 1.f, -0.25f)};
  // Compares bytes, because == treats 0 and -0 as equal and would miss a wrong sign.
  auto same = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  Transform* top = GameObject::Create("top")->transform();
  Transform* mid = GameObject::Create("mid", top)->transform();
  Transform* leaf = GameObject::Create("leaf", mid)->transform();
  top->SetLocalPosition({1.f, -2.f, 0.5f});
  top->SetLocalRotation(Euler(5.f, -15.f, 25.f));
  top->SetLocalScale({1.5f, 1.5f, -1.5f});
  for (size_t pi = 0; pi < turns.size(); ++pi)
    for (size_t qi = 0; qi < turns.size(); ++qi)
      for (size_t si = 0; si < scales.size(); ++si) {
        mid->SetLocalRotation(turns[pi]);
        // Shifted by the turn's index, so middle and leaf meet in different pairs of scales: with
        // pi = 1 and si = 4 the middle takes scale 0 while the leaf takes scale 4.
        mid->SetLocalScale(scales[(si + pi) % scales.size()]);
        mid->SetLocalPosition({0.25f * float(pi), z, -0.5f});
        leaf->SetLocalRotation(turns[qi]);
        leaf->SetLocalScale(scales[si]);
        leaf->SetLocalPosition({z, 0.75f, float(qi)});
        for (const Transform* t : {top, mid, leaf}) {
          const Transform* up = t->parent();
          const glm::mat3 r = glm::mat3_cast(t->localRotation());
          const Vector3 s = t->localScale();
          Matrix4 expected;
          Quaternion rotation = t->localRotation();
          Vector3 scale = s;
          // Without a parent the local values are used as they are: the rotation is not normalised
          // again, which could change its last bits.
          if (!up) {
            for (int c = 0; c < 3; ++c) expected[c] = Vector4(r[c] * s[c], 0.f);
            expected[3] = Vector4(t->localPosition(), 1.f);
          } else {
            const Matrix4& p = up->localToWorldMatrix();
            for (int c = 0; c < 3; ++c) {
              const Vector3 col = r[c] * s[c];
              expected[c] = p[0] * col.x + p[1] * col.y + p[2] * col.z;
              // Set outright, since a sum of zeros times negative numbers can come out as -0,
              // which the byte comparison would reject.
              expected[c].w = 0.f;
            }
            const Vector3 at = t->localPosition();
            expected[3] = p[0] * at.x + p[1] * at.y + p[2] * at.z + p[3];
            expected[3].w = 1.f;
            rotation = glm::normalize(up->rotation() * t->localRotation());
            // World scale is the plain product for each axis; it takes no account of turns between
            // the links.
            scale = up->lossyScale() * s;
          }
          const std::string where = t->gameObject()->name() + " with turns " + std::to_string(pi) + "/" +
                                    std::to_string(qi) + ", scale " + std::to_string(si);
          ASSERT_TRUE(same(t->localToWorldMatrix(), expected)) << where;
          ASSERT_TRUE(same(t->rotation(), rotation)) << where;
          ASSERT_TRUE(same(t->lossyScale(), scale)) << where;
        }
      }
}

TEST(EulerConvention, AppliedZThenXThenY) {
  // z then x then y: a point on +x turned 90 about z goes to +y, then 90 about x to +z, then
  // 90 about y to +x.
  Vector3 v = Euler(90, 90, 90) * Vector3(1, 0, 0);
  EXPECT_NEAR(v.x, 1.f, 1e-5);
  EXPECT_NEAR(v.y, 0.f, 1e-5);
  EXPECT_NEAR(v.z, 0.f, 1e-5);
  for (Vector3 e : {Vector3(10, 20, 30), Vector3(350, 5, 180), Vector3(45, 300, 0)}) {
    // Different triples of angles can describe one rotation, so the result is turned back into a
    // rotation and compared as such, not number by number.
    Vector3 back = EulerAngles(Euler(e));
    EXPECT_LT(Angle(Euler(back), Euler(e)), 0.01f) << e.x << "," << e.y << "," << e.z;
  }
  Quaternion a = Euler(0, 0, 0), b = Euler(0, 0, 90);
  EXPECT_NEAR(Angle(Slerp(a, b, 0.5f), Euler(0, 0, 45)), 0.f, 0.01f);
  EXPECT_NEAR(Angle(Nlerp(a, b, 0.5f), Euler(0, 0, 45)), 0.f, 0.01f);
}

// --- scenes -----------------------------------------------------------------------------------

TEST_F(CoreTest, SingleAndAdditiveLoadsKeepPersistentObjects) {
  SceneManager::Register("one", [](Scene&) { GameObject::Create("fromOne"); });
  SceneManager::Register("two", [](Scene&) {
    auto* t = GameObject::Create("fromTwo")->AddComponent<Tracer>();
    t->id = "two";
  });
  Scene* one = BuildScene("one");
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(SceneManager::GetActiveScene(), one);
  // Made while "one" is the active scene and then marked persistent, so it should outlive the
  // single load of "two" further down.
  GameObject* keeper = GameObject::Create("keeper");
  DontDestroyOnLoad(keeper);
  Handle<GameObject> hk(keeper);

  auto op = SceneManager::LoadSceneAsync("two", LoadSceneMode::Additive);
  // The load is spread over frames: not done when asked for, partly done after one frame, done
  // after the second.
  EXPECT_FALSE(op->isDone());
  RunFrames(1);
  EXPECT_FALSE(op->isDone());
  EXPECT_GT(op->progress(), 0.f);
  RunFrames(1);
  EXPECT_TRUE(op->isDone());
  EXPECT_EQ(SceneManager::sceneCount(), 2);
  EXPECT_NE(GameObject::Find("fromOne"), nullptr);
  EXPECT_NE(GameObject::Find("fromTwo"), nullptr);
  EXPECT_EQ(Take(), (Strings{"two.Awake", "two.OnEnable"}));

  SceneManager::UnloadSceneAsync("two");
  RunFrames(1);
  EXPECT_EQ(GameObject::Find("fromTwo"), nullptr);
  Strings t = Take();
  ASSERT_GE(t.size(), 2u);
  // Only the last two entries are compared, because the frame that carries out the unload may
  // trace its ordinary handlers first.
  EXPECT_EQ(Strings(t.end() - 2, t.end()), (Strings{"two.OnDisable", "two.OnDestroy"}));

  // A single load replaces what was there, so the count falls to 1 and the object of "one" is
  // gone.
  BuildScene("two");
  EXPECT_EQ(SceneManager::sceneCount(), 1);
  EXPECT_EQ(GameObject::Find("fromOne"), nullptr);
  EXPECT_TRUE(hk) << "persistent objects survive single loads";

  SceneManager::LoadScene("nowhere");
  EXPECT_TRUE(log_->Contains("Scene 'nowhere' couldn't be loaded"));
  // The builders are registered outside the fixture, so they are taken out here rather than left
  // for later tests.
  SceneManager::ClearRegistry();
}

TEST_F(CoreTest, TemplatesBuildFreshHierarchiesWithFieldsVisibleInAwake) {
  // Awake copies value into seen: 7 proves the field was set before Awake, 0 would mean it was set
  // after, and -1 that Awake never ran.
  struct Reader : Component {
    int seen = -1;
    int value = 0;
    void Awake() override { seen = value; }
  };
  Resources::Register("Singleton/Thing", [](GameObject& root) {
    root.AddComponent<Reader>()->value = 7;
    GameObject::Create("part", root.transform());
  });
  const Template* t = Resources::Load("Singleton/Thing");
  ASSERT_NE(t, nullptr);
  GameObject* a = Instantiate(*t);
  // The same template is built twice and must give separate objects, each named after the last
  // part of the path, "Thing".
  GameObject* b = Instantiate(*t);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->name(), "Thing");
  EXPECT_EQ(a->GetComponent<Reader>()->seen, 7);
  EXPECT_NE(a->transform()->Find("part"), nullptr);
  EXPECT_EQ(Resources::Load("Singleton/Missing"), nullptr);
  Resources::Clear();
}

}  // namespace

namespace {
// Both events arrive before a frame has run. They are spread over two frames, so code that polls
// once a frame sees the press and then the release and does not miss a quick tap.
TEST_F(CoreTest, APointerTapBetweenTwoFramesIsPressedThenReleased) {
  Press();
  Release();
  RunFrames(1);
  EXPECT_TRUE(Input::GetPointerDown());
  EXPECT_TRUE(Input::GetPointer());
  RunFrames(1);
  EXPECT_TRUE(Input::GetPointerUp());
  EXPECT_FALSE(Input::GetPointer());
  Press();
  RunFrames(3);
  EXPECT_TRUE(Input::GetPointer());
  EXPECT_FALSE(Input::GetPointerDown()) << "pressed only in the first frame";
}
}  // namespace

namespace {
// A simulated input device: at each frame start it notes the steps the frame is to run and
// reports the pointer held in every other frame.
class FrameStartDevice : public System {
 public:
  std::vector<int> planned;
  std::vector<bool> reported;
  void FrameStart(float) override {
    planned.push_back(Time::fixedStepsThisFrame());
    const bool down = planned.size() % 2 == 0;
    reported.push_back(down);
    Input::ReportPointer(down, {0.f, 0.f});
  }
};
// What each fixed step saw, by frame.
class StepWatcher : public Component {
 public:
  std::vector<int> steps;
  std::vector<int> heldSteps;
  void FixedUpdate() override {
    ++steps.back();
    if (Input::GetPointer()) ++heldSteps.back();
  }
  void NewFrame() {
    steps.push_back(0);
    heldSteps.push_back(0);
  }
};

// What is reported at the start of a frame reaches exactly that frame's fixed steps, and the
// frame start knows how many there are, whatever the frame lengths: uneven frames at 30, 60
// and 144 a second, frames longer than the most a frame may advance, and slow motion.
TEST_F(CoreTest, AFrameStartKnowsTheStepsItsInputReaches) {
  struct Case {
    double dt;
    double jitter;
    float timeScale;
  } cases[] = {{1.0 / 30.0, 0.5, 1.f}, {1.0 / 60.0, 0.5, 1.f}, {1.0 / 144.0, 0.5, 1.f},
               {1.0 / 30.0, 0.0, 1.f}, {0.5, 0.4, 1.f},        {1.0 / 60.0, 0.5, 0.35f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dt " << c.dt << ", jitter " << c.jitter << ", time scale " << c.timeScale);
    TearDown();
    SetUp();
    FrameStartDevice device;
    engine_->AddSystem(&device);
    auto* watcher = GameObject::Create("watcher")->AddComponent<StepWatcher>();
    RunFrames(1);  // the watcher starts
    device.planned.clear();
    device.reported.clear();
    Time::SetTimeScale(c.timeScale);
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> factor(1.0 - c.jitter, 1.0 + c.jitter);
    std::set<int> counts;
    for (int frame = 0; frame < 400; ++frame) {
      watcher->NewFrame();
      engine_->Tick(c.dt * factor(gen));
    }
    ASSERT_EQ(device.planned.size(), watcher->steps.size());
    for (size_t i = 0; i < watcher->steps.size(); ++i) {
      ASSERT_EQ(device.planned[i], watcher->steps[i]) << "frame " << i;
      ASSERT_EQ(watcher->heldSteps[i], device.reported[i] ? watcher->steps[i] : 0) << "frame " << i;
      counts.insert(watcher->steps[i]);
    }
    EXPECT_GT(counts.size(), 1u) << "frames of more than one step count";
    engine_->RemoveSystem(&device);
    Time::SetTimeScale(1.f);
  }
}
}  // namespace
