// The time recorder: the history ring, recording, the spread down the hierarchy, replay one
// sample per physics step and the end of a rewind.
#include <cmath>
#include <vector>

#include "engine/Time.h"
#include "tests/game/test_jumper_support.h"

using namespace engine;

namespace {
// Moves its object one unit along x per physics step, before the recorder samples it.
struct Mover : Component {
  // One unit per step makes the difference between two recorded x values equal to the number of
  // steps between them, which is how the ring's span is checked below.
  void FixedUpdate() override { transform()->SetPosition(transform()->position() + Vector3(1.f, 0.f, 0.f)); }
};
// Tells an announced end of a rewind, where the count goes up, from a quiet one, where it stays as
// it was.
struct Stops {
  int n = 0;
  void On() { ++n; }
};
}  // namespace

class ReTimeTest : public JumperTest {
 protected:
  void SetUp() override {
    JumperTest::SetUp();
    // The event is a static of ReTime, so this one listener hears every recorder, wherever it sits
    // in a hierarchy. Each test has its own fixture, so the count starts at 0.
    ReTime::OnStopRewind.Add(&stops, &Stops::On);
  }
  // Runs exactly one physics step (frames of one fixed step each).
  void Step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      // Frames run until the step counter moves, so a frame that brings no physics step is simply
      // followed by another.
      const long long before = Engine::Get().fixedStepCount();
      while (Engine::Get().fixedStepCount() == before) RunFrames(1, 0.02);
    }
  }
  // IsBase is set after AddComponent and before the first frame. Tests that record then run a
  // frame and call Initialize() themselves.
  ReTime* MakeRecorder(GameObject* go, bool base = true) {
    auto* r = go->AddComponent<ReTime>();
    r->IsBase = base;
    return r;
  }
  // SetUp hands the address of this member to the event, so it has to live through the whole test
  // body.
  Stops stops;
};

// Index 0 is the newest sample and Count() - 1 the oldest. Recording and replay work on opposite
// ends: a full history drops from the old end, a rewind takes from the new one.
TEST(PointInTimeHistory, KeepsNewestFirstAndGrowsOnlyWhenFull) {
  PointInTimeHistory h;
  h.Reset(3);
  for (int i = 0; i < 3; ++i) h.AddFirst({Vector3(float(i)), Identity()});
  EXPECT_EQ(h.Count(), 3u);
  EXPECT_EQ(h.First().position.x, 2.f);
  EXPECT_EQ(h.Last().position.x, 0.f);
  // The ring is full with 2, 1, 0. Dropping 0 and adding 3 leaves 3, 2, 1 in the same three slots.
  h.RemoveLast();
  h.AddFirst({Vector3(3.f), Identity()});
  EXPECT_EQ(h.capacity(), 3u) << "drop-then-add never grows";
  EXPECT_EQ(h.At(0).position.x, 3.f);
  EXPECT_EQ(h.At(2).position.x, 1.f);
  // Adding to a full ring without dropping first must enlarge it and not overwrite the oldest
  // sample: it now holds 4, 3, 2, 1.
  h.AddFirst({Vector3(4.f), Identity()});
  EXPECT_EQ(h.Count(), 4u);
  EXPECT_EQ(h.Last().position.x, 1.f);
  h.RemoveFirst();
  EXPECT_EQ(h.First().position.x, 3.f);
  // Reset discards the samples still held as well as setting the new capacity.
  h.Reset(2);
  EXPECT_TRUE(h.Empty());
  h.RemoveFirst();  // empty: nothing happens
  h.RemoveLast();
  EXPECT_TRUE(h.Empty());
}

TEST_F(ReTimeTest, TheKeptLengthRoundsHalvesToEven) {
  ReTime* r = MakeRecorder(GameObject::Create("R"));
  // The count is seconds / step, rounded. 0.25 / 0.5 = 0.5 gives 0, 1.5 and 2.5 both give 2, and
  // 3.5 gives 4; rounding halves up would give 1, 2, 3 and 4 instead.
  struct Case {
    float seconds, step;
    int n;
  };
  // Exact halves (in binary) go to the even neighbour.
  for (const Case& c : {Case{5.f, 0.02f, 250}, Case{0.25f, 0.5f, 0}, Case{0.75f, 0.5f, 2}, Case{1.25f, 0.5f, 2},
                        Case{1.75f, 0.5f, 4}, Case{1.f, 1.f / 60.f, 60}, Case{0.07f, 0.02f, 4}}) {
    r->RewindSeconds = c.seconds;
    Time::SetFixedDeltaTime(c.step);
    EXPECT_EQ(r->SamplesToKeep(), c.n) << c.seconds << " / " << c.step;
  }
  // The fixed step is global state, and Step() counts on 0.02 s.
  Time::SetFixedDeltaTime(0.02f);
}

TEST_F(ReTimeTest, AFullHistoryOf251IsReplayedIn251StepsAndEndsInThe252nd) {
  GameObject* go = GameObject::Create("Recorded");
  go->AddComponent<Mover>();
  ReTime* r = MakeRecorder(go);
  RunFrames(1);
  r->Initialize();
  r->StartFeeding();
  // More steps than the ring holds: of 300 samples the 49 oldest are dropped. The 251 left span
  // 250 intervals, hence the 250 units between newest and oldest.
  Step(300);
  ASSERT_NE(r->PointsInTime, nullptr);
  EXPECT_EQ(r->PointsInTime->Count(), 251u);
  EXPECT_EQ(r->PointsInTime->capacity(), 251u) << "the ring was sized once";
  const float newest = r->PointsInTime->First().position.x;
  const float oldest = r->PointsInTime->Last().position.x;
  EXPECT_FLOAT_EQ(newest - oldest, 250.f);

  r->StopFeeding();
  // Left enabled, the Mover would add its unit in every step of the rewind and disturb the
  // replayed positions.
  go->GetComponent<Mover>()->SetEnabled(false);
  r->StartTimeRewind();
  // The first rewind step already shows the newest sample, so 250 further steps reach the oldest.
  // All 251 samples are then used up, yet the recorder still counts as rewinding.
  Step();
  EXPECT_FLOAT_EQ(go->transform()->position().x, newest);
  Step(250);
  EXPECT_FLOAT_EQ(go->transform()->position().x, oldest);
  EXPECT_TRUE(r->isRewinding);
  EXPECT_EQ(stops.n, 0);
  // This step finds the history empty, and that is what ends the rewind. The object stays at its
  // oldest pose.
  Step();
  EXPECT_FALSE(r->isRewinding);
  EXPECT_EQ(stops.n, 1);
  EXPECT_FLOAT_EQ(go->transform()->position().x, oldest);
}

TEST_F(ReTimeTest, AnEmptyHistoryEndsAtOnceAndPutsTimeBackToNormal) {
  ReTime* r = MakeRecorder(GameObject::Create("R"));
  RunFrames(1);
  r->Initialize();
  // Any scale other than 1 will do; it makes the return to normal speed visible.
  Time::SetTimeScale(0.5f);
  r->StartTimeRewind();
  Step();
  EXPECT_EQ(stops.n, 1);
  EXPECT_FALSE(r->isRewinding);
  EXPECT_FLOAT_EQ(Time::timeScale(), 1.f);
  // A recorder that is not the base ends quietly.
  ReTime* other = MakeRecorder(GameObject::Create("Other"), false);
  RunFrames(1);
  // Initialize() is not called on this recorder, and its rewind must still end in the first step.
  // The count stays at 1, from the base's end above.
  other->StartTimeRewind();
  Step();
  EXPECT_FALSE(other->isRewinding);
  EXPECT_EQ(stops.n, 1);
}

TEST_F(ReTimeTest, NothingIsRecordedWhileRewindingAndRecordingResumesAfterwards) {
  GameObject* go = GameObject::Create("Recorded");
  go->AddComponent<Mover>();
  ReTime* r = MakeRecorder(go);
  RunFrames(1);
  r->Initialize();
  r->StartFeeding();
  Step(20);
  const size_t held = r->PointsInTime->Count();
  r->StartTimeRewind();
  Step(5);
  // The flag stays set through a rewind; recording is only suspended, so nobody has to start it
  // again afterwards.
  EXPECT_TRUE(r->isFeeding);
  EXPECT_EQ(r->PointsInTime->Count(), held - 5);
  // With 20 samples held and 5 replayed, 15 steps use up the rest and one more finds the ring
  // empty and ends the rewind.
  Step(int(held) - 5 + 1);
  EXPECT_FALSE(r->isRewinding);
  Step(3);
  // The rewind consumed the old history, so exactly the three new steps are held.
  EXPECT_EQ(r->PointsInTime->Count(), 3u);
}

TEST_F(ReTimeTest, TheRewindHoldsBodiesAndAnimatorsAndGivesThemBackWithoutGravity) {
  GameObject* go = GameObject::Create("Body");
  auto* rb = go->AddComponent<Rigidbody>();
  go->AddComponent<SphereCollider>();
  auto* anim = go->AddComponent<Animator>();
  ReTime* r = MakeRecorder(go);
  RunFrames(1);
  r->Initialize();
  EXPECT_TRUE(r->hasAnimator);
  EXPECT_EQ(r->rigidBody.get(), rb);
  r->StartFeeding();
  Step(10);
  r->StartTimeRewind();
  // The body and the animator are taken over inside StartTimeRewind() itself, before any step
  // runs, so neither can work against the replayed poses.
  EXPECT_TRUE(rb->isKinematic());
  EXPECT_FALSE(rb->useGravity());
  EXPECT_FALSE(anim->enabled());
  // Ten samples take ten steps, the eleventh ends the rewind, and one is to spare.
  Step(12);
  EXPECT_EQ(stops.n, 1);
  EXPECT_FALSE(rb->isKinematic());
  EXPECT_FALSE(rb->useGravity()) << "gravity comes back with the game flow's reset";
  EXPECT_TRUE(anim->enabled());
}

TEST_F(ReTimeTest, RecordersSpreadOneLevelPerFrameAndKeepTheirSamples) {
  GameObject* a = GameObject::Create("A");
  GameObject* b = GameObject::Create("B", a->transform());
  GameObject* c = GameObject::Create("C", b->transform());
  GameObject* d = GameObject::Create("D", c->transform());
  ReTime* base = MakeRecorder(a);
  base->RewindSeconds = 2.f;
  RunFrames(1);
  // Initialize() gives a recorder to the direct children at once, and each new recorder passes it
  // on a frame later. A level n below the base therefore needs n - 1 frames after this call: none
  // for B, one for C, two for D.
  base->Initialize();
  ASSERT_NE(b->GetComponent<ReTime>(), nullptr);
  EXPECT_FLOAT_EQ(b->GetComponent<ReTime>()->RewindSeconds, 2.f);
  EXPECT_EQ(c->GetComponent<ReTime>(), nullptr);
  RunFrames(1);
  ASSERT_NE(c->GetComponent<ReTime>(), nullptr);
  EXPECT_EQ(d->GetComponent<ReTime>(), nullptr);
  RunFrames(1);
  ASSERT_NE(d->GetComponent<ReTime>(), nullptr);
  // The setting is handed down level by level, so the deepest recorder shows whether it survives
  // the whole chain.
  EXPECT_FLOAT_EQ(d->GetComponent<ReTime>()->RewindSeconds, 2.f);

  // Starting and stopping on the base reaches every level below it, not just the direct children.
  base->StartFeeding();
  EXPECT_TRUE(d->GetComponent<ReTime>()->isFeeding);
  Step(10);
  // A second initialisation of the base keeps the children's histories.
  base->Initialize();
  // The base renews its own ring and loses its 10 samples, while the child keeps its own.
  EXPECT_EQ(base->PointsInTime->Count(), 0u);
  EXPECT_EQ(b->GetComponent<ReTime>()->PointsInTime->Count(), 10u);
  base->StopFeeding();
  EXPECT_FALSE(d->GetComponent<ReTime>()->isFeeding);
}

TEST_F(ReTimeTest, ASpreadRecorderRecordsOnlyWhileItsObjectIsActiveAndGoesQuietlyWithIt) {
  GameObject* a = GameObject::Create("A");
  GameObject* b = GameObject::Create("B", a->transform());
  GameObject* c = GameObject::Create("C", b->transform());
  ReTime* base = MakeRecorder(a);
  RunFrames(1);
  base->Initialize();
  // B has its recorder from Initialize(); C gets one a frame later, and the second frame is a
  // margin.
  RunFrames(2);
  ReTime* rb = b->GetComponent<ReTime>();
  ReTime* rc = c->GetComponent<ReTime>();
  ASSERT_NE(rc, nullptr);
  base->StartFeeding();
  Step(4);
  c->SetActive(false);
  Step(3);
  EXPECT_EQ(rb->PointsInTime->Count(), 7u);
  EXPECT_EQ(rc->PointsInTime->Count(), 4u) << "nothing recorded while switched off";
  c->SetActive(true);
  // Switching off B's recorder affects B alone. C hangs below it and still records, going from 4
  // to 6 samples, while B stays at 7.
  rb->SetEnabled(false);
  Step(2);
  EXPECT_EQ(rb->PointsInTime->Count(), 7u);
  EXPECT_EQ(rc->PointsInTime->Count(), 6u);
  // A recorder destroyed with its object leaves the others recording.
  Destroy(c);
  rb->SetEnabled(true);
  // B goes from 7 to 9. The base was never interrupted and has 4 + 3 + 2 + 2 = 11.
  Step(2);
  EXPECT_EQ(rb->PointsInTime->Count(), 9u);
  EXPECT_EQ(base->PointsInTime->Count(), 11u);
}

TEST_F(ReTimeTest, DelayedFeedingTakesEffectWhenItsDelayIsOver) {
  ReTime* r = MakeRecorder(GameObject::Create("R"));
  RunFrames(1);
  r->Initialize();
  r->DelayedStartFeeding();
  // The two checks, at 0.4 s and 0.6 s, bracket the moment the delayed start takes effect.
  RunSeconds(0.4);
  EXPECT_FALSE(r->isFeeding);
  RunSeconds(0.2);
  EXPECT_TRUE(r->isFeeding);
  // A pending stop still lands even though recording was started again meanwhile.
  r->DelayedStopFeeding();
  RunSeconds(1.0);
  r->StartFeeding();
  // Counted from the stop request this is 2.9 s, and the next run makes it 3.1 s. Starting again
  // in between neither cancels the stop nor restarts its delay.
  RunSeconds(1.9);
  EXPECT_TRUE(r->isFeeding);
  RunSeconds(0.2);
  EXPECT_FALSE(r->isFeeding);
}

TEST_F(ReTimeTest, CuttingARewindShortEndsItEverywhere) {
  GameObject* a = GameObject::Create("A");
  GameObject* b = GameObject::Create("B", a->transform());
  ReTime* base = MakeRecorder(a);
  RunFrames(1);
  base->Initialize();
  RunFrames(1);
  base->StartFeeding();
  Step(20);
  Time::SetTimeScale(0.3f);
  base->StartTimeRewind();
  // Two of the 20 samples are replayed, so the stop below comes with most of the history still
  // unused.
  Step(2);
  ASSERT_TRUE(b->GetComponent<ReTime>()->isRewinding);
  // Called on the base alone, it ends the child's rewind in the same call. Two recorders stop, but
  // the event fires once.
  base->StopTimeRewind();
  EXPECT_FALSE(base->isRewinding);
  EXPECT_FALSE(b->GetComponent<ReTime>()->isRewinding);
  EXPECT_FLOAT_EQ(Time::timeScale(), 1.f);
  EXPECT_EQ(stops.n, 1);
  EXPECT_TRUE(log_->Contains(LogLevel::Error, "REWIND -> StopTimeRewind"));
}

// Keeps the world pose of a few transforms at every physics step while `rec` records: what the
// player saw at each sample.
struct Witness : Component {
  Handle<ReTime> rec;
  // The order matters: the names in the test's failure messages are matched to it by index.
  std::vector<Transform*> watched;
  std::vector<std::vector<PointInTime>> seen;  // one entry per recorded step
  void FixedUpdate() override {
    const ReTime* r = rec.get();
    // A row is kept only while the recorder is recording and not rewinding, so rows and samples
    // pair up one to one. Rows run from oldest to newest, the reverse of the history's order.
    if (!r || !r->isFeeding || r->isRewinding) return;
    auto& poses = seen.emplace_back();
    for (const Transform* t : watched) poses.push_back({t->position(), t->rotation()});
  }
};

TEST_F(ReTimeTest, TheWholeJumperRewindsThroughThePosesThePlayerSaw) {
  Progression::CompleteTutorial();
  MakeGround();
  Jumper j = MakeJumper({0.f, 0.05f, 0.f});
  RunFrames(2);
  j.reTime->Initialize();
  // Every bone records: the recorders have spread before recording starts.
  RunFrames(12);
  Transform* head = j.character->transform()->Find(Humanoid::kHead);
  Transform* hand = j.character->transform()->Find(Humanoid::kRightHand);
  ASSERT_NE(head, nullptr);
  ASSERT_NE(hand, nullptr);
  ReTime* headRec = head->gameObject()->GetComponent<ReTime>();
  ASSERT_NE(headRec, nullptr);
  // A bone keeps its pose relative to its parent, so its world pose comes out right only if every
  // ancestor is replayed in the same step. Comparing world poses below checks the whole chain.
  EXPECT_TRUE(headRec->recordsLocally());
  EXPECT_FALSE(j.reTime->recordsLocally()) << "the base keeps world poses";
  auto* witness = GameObject::Create("Witness")->AddComponent<Witness>();
  witness->rec = headRec;
  witness->watched = {j.root->transform(), head, hand, j.pogo->transform()};
  j.reTime->DelayedStartFeeding();
  j.launch->EnablePlay();
  RunSeconds(1.0);
  // A failed jump: the ragdoll falls, recording stops 3 s later.
  j.hitbox->detectHits = true;
  j.hitbox->OnTriggerEnter(GameObject::Find("Ground")->GetComponent<Collider>());
  j.reTime->DelayedStopFeeding();
  RunSeconds(3.2);
  EXPECT_FALSE(j.reTime->isFeeding);
  // Recorded from 0.5 s into the run until 3 s after the failure at 1 s: 3.5 s of steps.
  const size_t n = headRec->PointsInTime->Count();
  // 3.5 s at 0.02 s is 175 steps, plus one for the sample at the boundary. The tolerance covers
  // where the delays fall between steps.
  EXPECT_NEAR(double(n), 176.0, 2.0);
  // The lookup by n - k below is valid only if both lengths agree.
  ASSERT_EQ(witness->seen.size(), n);

  // Step by step the jumper goes back through what was on screen, newest first: the root, a bone
  // deep in the rig, the ragdoll's limbs and the pogo.
  j.reTime->StartTimeRewind();
  EXPECT_FALSE(j.cc->anim->enabled());
  const char* names[] = {"root", "head", "hand", "pogo"};
  // Rewind step k shows the k-th newest sample, seen[n - k]: the last row for k = 1 and row 0 for
  // k = n. Every step is run, but poses are compared only at the first, the last and each 25th.
  for (size_t k = 1; k <= n; ++k) {
    Step();
    if (k % 25 != 0 && k != 1 && k != n) continue;
    const std::vector<PointInTime>& was = witness->seen[n - k];
    for (size_t i = 0; i < was.size(); ++i) {
      const Transform* t = witness->watched[i];
      EXPECT_LT(glm::distance(t->position(), was[i].position), 1e-4f) << names[i] << " at rewind step " << k;
      // A quaternion and its negative are the same rotation, so the sign of the dot product is
      // dropped.
      EXPECT_GT(std::fabs(glm::dot(t->rotation(), was[i].rotation)), 1.f - 1e-5f) << names[i] << " at rewind step " << k;
    }
  }
  // Leaves room for the step after the last sample, which ends the rewind and gives the animator
  // back.
  RunSeconds(0.5);
  EXPECT_EQ(stops.n, 1);
  EXPECT_TRUE(j.cc->anim->enabled());
}

TEST_F(ReTimeTest, ALoopingEffectRunsBackwardsWhileRewinding) {
  GameObject* go = GameObject::Create("Fx");
  Engine::Get().BeginBuild();
  auto* ps = go->AddComponent<ParticleSystem>();
  ps->main.duration = 1.f;
  ps->main.loop = true;
  ps->main.startLifetime = 0.5f;
  auto* r = go->AddComponent<ReTime>();
  r->IsBase = true;
  ReTime::AddParticleRewinders(*go);
  Engine::Get().EndBuild();
  auto* rp = go->GetComponent<ReTimeParticles>();
  ASSERT_NE(rp, nullptr);
  ps->Play();
  r->Initialize();
  r->StartFeeding();
  RunSeconds(2.5);
  // 2.5 s of a 1 s loop is two finished loops and about half of a third.
  EXPECT_EQ(rp->PSLoops, 2);
  EXPECT_FLOAT_EQ(rp->MaxTime, 1.f);
  EXPECT_TRUE(rp->init);
  r->StartTimeRewind();
  RunFrames(1);
  const float t1 = ps->time();
  RunFrames(6);
  EXPECT_FALSE(rp->init);
  EXPECT_TRUE(ps->isPaused());
  EXPECT_LT(ps->time(), t1) << "the effect steps backwards";
  // Back past the start of the loop: it wraps to the end of the previous loop.
  RunSeconds(0.6);
  EXPECT_EQ(rp->PSLoops, 1);
  EXPECT_GT(ps->time(), 0.5f);
}

TEST_F(ReTimeTest, AFinishedEffectWaitsOutItsDeadTimeBeforeSteppingBack) {
  GameObject* go = GameObject::Create("Puff");
  Engine::Get().BeginBuild();
  auto* ps = go->AddComponent<ParticleSystem>();
  ps->main.duration = 0.3f;
  ps->main.loop = false;
  ps->main.startLifetime = 0.2f;
  ps->main.playOnAwake = false;
  auto* r = go->AddComponent<ReTime>();
  r->IsBase = true;
  ReTime::AddParticleRewinders(*go);
  Engine::Get().EndBuild();
  auto* rp = go->GetComponent<ReTimeParticles>();
  ps->Play();
  r->Initialize();
  r->StartFeeding();
  RunSeconds(2.0);
  EXPECT_FALSE(ps->IsAlive());
  // The effect lives at most 0.3 + 0.2 = 0.5 s, so of the 2 s about 1.5 s pass with nothing alive.
  const float dead = rp->PassedTime;
  EXPECT_GT(dead, 1.2f);
  EXPECT_LT(dead, 1.6f);
  r->StartTimeRewind();
  RunSeconds(dead * 0.5);
  EXPECT_TRUE(ps->isStopped()) << "still waiting out the dead time";
  // Both halves together cover the dead time, and the extra 0.1 s gets into the backward stepping,
  // during which the system is held paused.
  RunSeconds(dead * 0.5 + 0.1);
  EXPECT_TRUE(ps->isPaused()) << "now stepping the effect backwards";
}
