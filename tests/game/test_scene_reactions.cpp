// The scene's answer to a run (levels, cheers, boos, the shadows preference), items and their
// pickup, the ambient scenery's values, and the content scenes as a player gets them.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "assets/ContentScenes.h"
#include "assets/GameScene.h"
#include "assets/RegisterScenes.h"
#include "assets/Spectator.h"
#include "engine/Camera.h"
#include "engine/Physics.h"
#include "engine/Prefs.h"
#include "engine/Random.h"
#include "engine/Render.h"
#include "engine/Renderer.h"
#include "engine/Time.h"
#include "game/Blackboard.h"
#include "game/GameSession.h"
#include "jumper/HitBox.h"
#include "jumper/Launch.h"
#include "scenery/Ambient.h"
#include "scenery/ItemPicker.h"
#include "scenery/PublicoScript.h"
#include "scenery/SceneController.h"
#include "tests/game/GameFixture.h"

using namespace engine;

namespace {

// The tests drive the scene code from outside: they build components by hand or through
// BuildScene, raise the static jump, failure and pickup events, advance the simulation with
// RunFrames or RunSeconds, and then read fields, materials and the log. The events and the vectors
// that record them are static and outlive a test, so the fixtures here that listen to them clear
// them in SetUp and remove their listener in TearDown. Objects have to be wired before the frame
// in which they start, and results are read only after the frames that produce them.
class SceneReactionsTest : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    // All three events are emptied before any controller exists, so a listener left by an earlier
    // test can neither count a jump nor add a level to the list.
    Launch::OnPerformedJump.Clear();
    HitBox::OnFailedJump.Clear();
    SceneController::OnChangedLevel.Clear();
    // The listener captures nothing and reaches the record through a static function, so it holds
    // no pointer to a fixture that may already be gone.
    SceneController::OnChangedLevel.Add([](int32_t level) { levels().push_back(level); });
    levels().clear();
  }
  void TearDown() override {
    SceneController::OnChangedLevel.Clear();
    GameTest::TearDown();
  }
  static std::vector<int32_t>& levels() {
    static std::vector<int32_t> v;
    return v;
  }
  // Returns a controller that has already lived one frame and is listening to the jump and failure
  // events. Reactions are added before that frame; a test that must set other fields before the
  // start has to use Make itself, as the spawner test does.
  SceneController* Controller(int positive = 0, int negative = 0) {
    auto* sc = Make<SceneController>("SceneController");
    for (int i = 0; i < positive; ++i) sc->positiveReactions.emplace_back(Effect("Cheer"));
    for (int i = 0; i < negative; ++i) sc->negativeReactions.emplace_back(Effect("Boo"));
    RunFrames(1);
    return sc;
  }
  ParticleSystem* Effect(const char* name) {
    auto* ps = GameObject::Create(name)->AddComponent<ParticleSystem>();
    // With playOnAwake off, an effect that is playing was started by the controller, which is what
    // Playing relies on.
    ps->main.playOnAwake = false;
    ps->main.loop = false;
    return ps;
  }
  // Replaces any earlier session. The jump count that scales the cheers is read from here,
  // separately from the controller's own jumpCounter.
  void SessionWith(int jumps) {
    Blackboard* bb = Blackboard::Instance();
    bb->currentSession = std::make_unique<GameSession>();
    bb->currentSession->currentJumps = jumps;
  }
  // Empty handles are skipped, so a list with a missing effect can be counted too.
  static int Playing(const std::vector<Handle<ParticleSystem>>& effects) {
    return int(std::count_if(effects.begin(), effects.end(), [](const auto& e) { return e && e->isPlaying(); }));
  }
};

TEST_F(SceneReactionsTest, LevelsStartOnTheFifthAndTenthJumpAndAFailureReportsMinusOneKeepingTheLevel) {
  SceneController* sc = Controller();
  int level1Runs = 0, level2Runs = 0;
  sc->level1Events.push_back([&] { ++level1Runs; });
  sc->level2Events.push_back([&] { ++level2Runs; });
  for (int jump = 1; jump <= 10; ++jump) {
    // Clearing the log before each jump ties the message to that jump: the comparisons below then
    // demand it on jump 5 or 10 and forbid it on the other nine.
    log_->Clear();
    Launch::OnPerformedJump.Invoke();
    EXPECT_EQ(log_->Contains(LogLevel::Error, "PLAY LEVEL 1"), jump == 5) << jump;
    EXPECT_EQ(log_->Contains(LogLevel::Error, "PLAY LEVEL 2"), jump == 10) << jump;
  }
  EXPECT_EQ(levels(), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(level1Runs, 1);
  EXPECT_EQ(level2Runs, 1);
  HitBox::OnFailedJump.Invoke(HitCollider::HitContext::Burn);
  EXPECT_TRUE(log_->Contains(LogLevel::Error, "PLAY LEVEL ENDED"));
  // The failure sends -1 to listeners, but the stored level stays 2 and the counter stays 10. That
  // is why the ten further jumps below add nothing to the list: level 2 has already been reached.
  EXPECT_EQ(sc->currentLevel, 2);
  EXPECT_EQ(sc->jumpCounter, 10);
  // The run goes on after a rewind: counting continues, no level changes any more.
  for (int i = 0; i < 10; ++i) Launch::OnPerformedJump.Invoke();
  EXPECT_EQ(levels(), (std::vector<int32_t>{1, 2, -1}));
  EXPECT_EQ(sc->jumpCounter, 20);
  // Destroyed with its scene, it hears nothing more.
  Destroy(sc->gameObject());
  // The destruction needs this frame to finish before the events are raised again.
  RunFrames(1);
  Launch::OnPerformedJump.Invoke();
  HitBox::OnFailedJump.Invoke(HitCollider::HitContext::None);
  EXPECT_EQ(levels().size(), 3u);
}

// Level 2's threshold (2) lies below level 1's (3), yet four jumps must report 1 and then 2, each
// once. The list is read only at the end, so the test fixes the order and the number of changes
// but not the jump on which each one happens.
TEST_F(SceneReactionsTest, AtMostOneLevelChangePerJumpWhenLevelTwoComesFirst) {
  SceneController* sc = Controller();
  sc->level1 = 3;
  sc->level2 = 2;
  for (int i = 0; i < 4; ++i) Launch::OnPerformedJump.Invoke();
  EXPECT_EQ(levels(), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(sc->jumpCounter, 4);
}

TEST_F(SceneReactionsTest, CheersGrowWithTheRunAndPlayDistinctEffects) {
  struct Case {
    int jumps, effects, playing;
  };
  // The cases sit on both sides of each step: up to 3 jumps give no cheer, 4 to 7 give one, 8 to
  // 13 three, 14 to 19 five, and from 20 on eight. The number of effects caps the result, so 25
  // jumps with 6 effects play 6, and with none play 0.
  for (Case c : {Case{0, 6, 0}, Case{3, 6, 0}, Case{4, 6, 1}, Case{7, 6, 1}, Case{8, 6, 3}, Case{13, 10, 3},
                 Case{14, 10, 5}, Case{19, 10, 5}, Case{20, 10, 8}, Case{25, 10, 8}, Case{25, 6, 6}, Case{25, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.jumps << " jumps, " << c.effects << " effects");
    SceneController* sc = Controller(c.effects);
    SessionWith(c.jumps);
    sc->PerformPositiveReactions();
    // Counting the playing effects also proves the picks distinct: choosing one effect twice would
    // leave the count short.
    EXPECT_EQ(Playing(sc->positiveReactions), c.playing);
    Destroy(sc->gameObject());
    // The effects are objects of their own and do not go with the controller. The loop still reads
    // the list through sc, so it has to run before the frame that completes the destruction.
    for (auto& e : sc->positiveReactions) Destroy(e->gameObject());
    RunFrames(1);
  }
  // No session yet: no cheers, but the levels still count.
  Blackboard::Instance()->currentSession.reset();
  // The cheers depend on the session and the levels on the controller's own counter, so with the
  // session gone the fifth jump still reaches level 1 while nothing plays.
  SceneController* sc = Controller(6);
  for (int i = 0; i < 5; ++i) Launch::OnPerformedJump.Invoke();
  EXPECT_EQ(Playing(sc->positiveReactions), 0);
  EXPECT_EQ(sc->currentLevel, 1);
}

TEST_F(SceneReactionsTest, RandomIndexesAreDistinctOrAllInOrder) {
  SceneController* sc = Controller();
  Random::Seed(8);
  for (int round = 0; round < 20; ++round) {
    // The first argument is the highest index, inclusive, not a count: 9 means the ten indexes 0
    // to 9. Drawing 8 of 10 makes repeats very likely if picks were not excluded, so twenty rounds
    // would expose them.
    std::vector<int32_t> pick = sc->GetRandomIndexes(9, 8);
    ASSERT_EQ(pick.size(), 8u);
    std::set<int32_t> distinct(pick.begin(), pick.end());
    EXPECT_EQ(distinct.size(), 8u);
    EXPECT_GE(*distinct.begin(), 0);
    EXPECT_LE(*distinct.rbegin(), 9);
  }
  // Asking for exactly as many as there are, or for more, returns the whole range in ascending
  // order rather than a shuffled one.
  EXPECT_EQ(sc->GetRandomIndexes(5, 6), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(sc->GetRandomIndexes(5, 9), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(sc->GetRandomIndexes(5, 0).empty());
  EXPECT_TRUE(sc->GetRandomIndexes(5, -2).empty()) << "a negative quantity asks for nothing";
  // A highest index of -1 is what an empty list gives as size minus one.
  EXPECT_TRUE(sc->GetRandomIndexes(-1, 3).empty()) << "no effects at all";
}

TEST_F(SceneReactionsTest, EachBooPlaysWithThreeChancesInFourAndMissingOnesAreSkipped) {
  SceneController* sc = Controller(0, 4);
  // The empty handle goes into the middle, at index 2, so the effects after it show that the loop
  // carries on past a gap.
  sc->negativeReactions.insert(sc->negativeReactions.begin() + 2, Handle<ParticleSystem>());
  Random::Seed(12);
  int played = 0, rounds = 400;
  for (int r = 0; r < rounds; ++r) {
    // Everything is stopped and cleared first, because an effect still playing from the previous
    // round would be counted again and push the share up.
    for (auto& e : sc->negativeReactions)
      if (e) e->Stop(true, ParticleStopBehavior::StopEmittingAndClear);
    sc->PerformNegativeReactions();
    played += Playing(sc->negativeReactions);
  }
  // 1600 chances at 0.75 have a standard deviation of about 0.011, so the margin of 0.04 is wide
  // enough for chance but would reject two in three or four in five. The fixed seed makes the
  // result repeatable.
  EXPECT_NEAR(double(played) / (4.0 * rounds), 0.75, 0.04);
  // Each effect, missing one included, takes one draw from the game's source.
  Random::Seed(12);
  sc->PerformNegativeReactions();
  // The next number drawn shows how far the random source has advanced. The wide range makes an
  // accidental match with a different position very unlikely.
  const int32_t afterFive = Random::Range(0, 1 << 30);
  Random::Seed(12);
  // Five draws stand for the five list entries, the empty one included. Skipping the draw for a
  // missing effect would shift every later random result in the game.
  for (int i = 0; i < 5; ++i) Random::Range(0, 99);
  EXPECT_EQ(afterFive, Random::Range(0, 1 << 30));
}

TEST_F(SceneReactionsTest, ShadowsFollowThePreferenceOnlyOneMeansHard) {
  struct Case {
    bool stored;
    int32_t value;
    LightShadows expected;
  };
  for (Case c : {Case{false, 0, LightShadows::Hard}, Case{true, 1, LightShadows::Hard}, Case{true, 0, LightShadows::None},
                 Case{true, 2, LightShadows::None}}) {
    // The stored value outlives a case, so it is removed first; otherwise the case without a
    // preference would read an older one.
    PlayerPrefs::DeleteKey("shadows");
    if (c.stored) PlayerPrefs::SetInt("shadows", c.value);
    auto* light = Make<Light>("Sun");
    // Soft is neither of the expected results, so a light the controller never touched fails every
    // case. The light must exist before the controller starts.
    light->shadows = LightShadows::Soft;
    SceneController* sc = Controller();
    EXPECT_EQ(light->shadows, c.expected) << c.stored << " " << c.value;
    Destroy(light->gameObject());
    Destroy(sc->gameObject());
    RunFrames(1);
  }
}

TEST_F(SceneReactionsTest, TheSpawnerOnlySaysItIsOff) {
  auto* spawner = Make<ItemSpawner>("Spawner");
  // Made directly instead of through Controller(), which would run the first frame before the
  // spawner could be assigned.
  SceneController* sc = Make<SceneController>("SceneController");
  sc->itemSpawner = spawner;
  RunFrames(1);
  EXPECT_EQ(log_->Count(LogLevel::Error, "ITEM SPAWN DISABLED"), 1);
  log_->Clear();
  Controller();  // no spawner: nothing said
  // The first controller is still alive here, so a count of zero also shows that it does not
  // repeat its message on later frames.
  EXPECT_EQ(log_->Count(LogLevel::Error, "ITEM SPAWN DISABLED"), 0);
}

// --- items ---------------------------------------------------------------------------------------

class ItemPickupTest : public GameTest {
 protected:
  // The layers must be defined before Picker and Thing look them up by name, and the collision
  // rules must be set for pickups to work without a built scene.
  void SetUp() override {
    GameTest::SetUp();
    GameScene::DefineLayers();
    GameScene::SetLayerCollisions();
    ItemPicker::OnPickedItem.Clear();
    ItemPicker::OnPickedItem.Add([](Item::ItemType t) { picked().push_back(t); });
    picked().clear();
  }
  void TearDown() override {
    ItemPicker::OnPickedItem.Clear();
    GameTest::TearDown();
  }
  static std::vector<Item::ItemType>& picked() {
    static std::vector<Item::ItemType> v;
    return v;
  }
  // A trigger sphere that carries the picker, moved into whatever is at x = 0.
  GameObject* Picker() {
    GameObject* go = GameObject::Create("ItemPicker");
    go->SetLayer(Layers::NameToLayer("ItemPicker"));
    // The picker starts 3 m from the thing at x = 0. Their radii of 0.45 and 0.3 touch only within
    // 0.75 m, so nothing can be picked up before a test moves it.
    go->transform()->SetPosition({-3.f, 1.f, 0.f});
    auto* rb = go->AddComponent<Rigidbody>();
    rb->SetIsKinematic(true);
    auto* col = go->AddComponent<SphereCollider>();
    col->SetRadius(0.45f);
    col->SetIsTrigger(true);
    go->AddComponent<ItemPicker>();
    return go;
  }
  // A null layer name leaves the object on its default layer, which gives the tests a trigger that
  // is not an item.
  GameObject* Thing(const char* layer, bool withItem) {
    GameObject* go = GameObject::Create("Thing");
    go->transform()->SetPosition({0.f, 1.f, 0.f});
    if (layer) go->SetLayer(Layers::NameToLayer(layer));
    auto* col = go->AddComponent<SphereCollider>();
    col->SetRadius(0.3f);
    col->SetIsTrigger(true);
    auto* rb = go->AddComponent<Rigidbody>();
    rb->SetIsKinematic(true);
    if (withItem) go->AddComponent<Item>()->itemType = Item::ItemType::Item2;
    return go;
  }
};

TEST_F(ItemPickupTest, TouchingAnItemAnnouncesItsTypeAndRemovesItOtherCollidersAreIgnored) {
  GameObject* item = Thing("Item", true);
  GameObject* other = Thing(nullptr, false);
  other->transform()->SetPosition({0.f, 1.f, 0.f});
  // A handle turns false once its object is destroyed, so these can be asked after the pickup,
  // when the raw item pointer must no longer be used.
  Handle<GameObject> itemH(item), otherH(other);
  GameObject* picker = Picker();
  RunFrames(2);
  EXPECT_TRUE(picked().empty());
  // The move is carried out by the physics step, so a few frames have to pass before the contact
  // is reported.
  picker->GetComponent<Rigidbody>()->MovePosition({0.f, 1.f, 0.f});
  RunFrames(5);
  ASSERT_EQ(picked().size(), 1u);
  // The enum's number is checked as well as its name: Item2 is 20, not its position in the list.
  EXPECT_EQ(int(picked()[0]), 20);
  EXPECT_EQ(ItemTypeName(picked()[0]), "Item2");
  EXPECT_FALSE(itemH);
  EXPECT_TRUE(otherH);
}

TEST_F(ItemPickupTest, ACollectableSpinsBobsGlowsAndBurstsWhenPicked) {
  RegisterGameContent();
  BuildScene("beach_map");
  auto items = FindObjectsOfType<Item>();
  ASSERT_GE(items.size(), 2u);
  Item* item = items[0];
  EXPECT_EQ(item->gameObject()->layer(), Layers::NameToLayer("Item"));
  auto* look = item->GetComponent<ItemFloat>();
  ASSERT_NE(look, nullptr);
  const Vector3 p0 = look->visual->localPosition();
  const Quaternion r0 = look->visual->localRotation();
  const Color e0 = look->glow->material()->GetColor("_EmissionColor");
  RunSeconds(0.4);
  EXPECT_GT(glm::length(look->visual->localPosition() - p0), 0.02f) << "bobs";
  // The dot product of two unit quaternions is the cosine of half the angle between them, so below
  // 0.99 means a turn of more than about 16 degrees. The absolute value is needed because q and -q
  // are the same rotation.
  EXPECT_LT(std::abs(glm::dot(look->visual->localRotation(), r0)), 0.99f) << "spins";
  EXPECT_NE(look->glow->material()->GetColor("_EmissionColor").r, e0.r) << "its glow pulses";
  // The handle and the position are taken before the pickup, since the item and its ItemFloat are
  // removed by it.
  Handle<ParticleSystem> burst = look->burst;
  const Vector3 where = item->transform()->position();
  GameObject* picker = Picker();
  picker->transform()->SetPosition(where);
  RunFrames(3);
  EXPECT_EQ(picked().size(), 1u);
  ASSERT_TRUE(burst);
  EXPECT_TRUE(burst->IsAlive()) << "the burst outlives the item";
  EXPECT_GT(burst->particleCount(), 10);
  RunSeconds(3.0);
  EXPECT_FALSE(burst) << "and goes when it is done";
}

// --- ambient scenery -----------------------------------------------------------------------------

class AmbientTest : public GameTest {
 protected:
  Camera* MainCamera(float x) {
    GameObject* go = GameObject::Create("Main Camera");
    go->SetTag("MainCamera");
    go->transform()->SetPosition({x, 1.f, -5.f});
    return go->AddComponent<Camera>();
  }
};

TEST_F(AmbientTest, WindFollowsTheBodysSpeedClampedEveryTenthOfASecond) {
  auto* body = GameObject::Create("Body");
  auto* rb = body->AddComponent<Rigidbody>();
  rb->SetUseGravity(false);
  auto* src = body->AddComponent<AudioSource>();
  auto* wind = body->AddComponent<Wind>();
  wind->wind = src;
  wind->rb = rb;
  struct Case {
    float speed, volume, pitch;
  };
  // Volume is the squared speed over 10, capped at 0.8: speed 2 gives 0.4, while 7.5 gives 5.625
  // and is cut to 0.8. Pitch stays between 0.8 and 1.5.
  for (Case c : {Case{0.f, 0.f, 0.8f}, Case{2.f, 0.4f, 0.8f}, Case{7.5f, 0.8f, 1.f}, Case{20.f, 0.8f, 1.5f}}) {
    for (float mult : {1.f, 0.5f}) {
      wind->multiplierVolume = mult;
      // The factors 0.6 and 0.8 give a vector whose length is exactly the case's speed, so a wind
      // that looked at one axis only would fail.
      rb->SetVelocity({c.speed * 0.6f, c.speed * 0.8f, 0.f});
      // Longer than the tenth of a second between updates, so at least one update sees the new
      // velocity.
      RunSeconds(0.15);
      EXPECT_NEAR(src->volume, c.volume * mult, 1e-4f) << c.speed;
      EXPECT_NEAR(src->pitch, c.pitch, 1e-4f) << c.speed;
      // volumeWind holds the value before the cap and the multiplier: at speed 20 it is 40 while
      // the source plays at 0.8 or 0.4.
      EXPECT_NEAR(wind->volumeWind, c.speed * c.speed / 10.f, 1e-3f);
    }
  }
  // The wind updates in real time, also while the game's time stands still.
  Time::SetTimeScale(0.f);
  // The multiplier is still 0.5 from the last loop, so the volume has to fall from 0.4 to 0.2,
  // which it can do only if an update ran with time stopped.
  rb->SetVelocity({2.f, 0.f, 0.f});
  RunSeconds(0.15);
  EXPECT_NEAR(src->volume, 0.4f * 0.5f, 1e-4f);
  Time::SetTimeScale(1.f);
}

TEST_F(AmbientTest, PalmsAndSunGlareFadeWithTheCamerasPosition) {
  Camera* cam = MainCamera(0.f);
  GameObject* palm = GameObject::Create("Palm");
  // The renderer sits on a child, so the palm has to pass its fade on to the renderers below it.
  auto* leaf = GameObject::Create("Leaf", palm->transform())->AddComponent<MeshRenderer>();
  auto* anim = palm->AddComponent<Animator>();
  anim->SetController(std::make_shared<AnimatorController>());
  auto* p = palm->AddComponent<Palm>();
  GameObject* glare = GameObject::Create("Glare");
  auto* glareR = glare->AddComponent<MeshRenderer>();
  auto* sun = glare->AddComponent<SunReflection>();
  sun->sunReflection = glare;
  RunFrames(1);
  EXPECT_GE(anim->speed, 0.9f);
  EXPECT_LE(anim->speed, 1.2f);
  struct Case {
    float x, palm, glare;
  };
  // The palm's value is (x + 6) / 17 and the glare's (x + 10) / 20, both held between 0 and 1. At
  // x = 2.5 that is 8.5 / 17 = 0.5 and 12.5 / 20 = 0.625; at x = -6 the palm is just at 0 while
  // the glare is still 0.2.
  for (Case c : {Case{2.5f, 0.5f, 0.625f}, Case{20.f, 1.f, 1.f}, Case{-10.f, 0.f, 0.f}, Case{0.f, 6.f / 17.f, 0.5f},
                 Case{11.f, 1.f, 1.f}, Case{-6.f, 0.f, 0.2f}}) {
    cam->transform()->SetPosition({c.x, 1.f, -5.f});
    RunFrames(1);
    EXPECT_NEAR(leaf->material()->GetFloat("_intensity"), c.palm, 1e-5f) << c.x;
    EXPECT_NEAR(p->translucency, c.palm, 1e-5f) << c.x;
    EXPECT_NEAR(glareR->material()->GetFloat("_target"), c.glare, 1e-5f) << c.x;
  }
}

TEST_F(AmbientTest, SeagullsStartTheirLoopsAtDifferentPoints) {
  std::vector<Seagull*> gulls;
  for (int i = 0; i < 3; ++i) {
    GameObject* go = GameObject::Create("Seagull");
    go->AddComponent<MeshRenderer>();
    gulls.push_back(go->AddComponent<Seagull>());
  }
  RunFrames(1);
  std::set<float> offsets;
  for (Seagull* g : gulls) {
    const float o = g->GetComponent<MeshRenderer>()->material()->GetFloat("_offset");
    EXPECT_EQ(o, g->initialOffset);
    EXPECT_GE(o, 0.f);
    EXPECT_LE(o, 4.f);
    offsets.insert(o);
  }
  // The set drops equal values, so a size of three means no two gulls share a starting point.
  EXPECT_EQ(offsets.size(), 3u);
}

TEST_F(AmbientTest, WheelWavesAndBalloonsRunOnGameTimeAtAnyFrameRate) {
  for (double dt : {1.0 / 30.0, 1.0 / 60.0, 1.0 / 144.0}) {
    SCOPED_TRACE(dt);
    GameObject* wheelGo = GameObject::Create("Wheel");
    // Two turns a minute are 12 degrees a second, which makes 45 degrees in the 3.75 seconds run
    // below.
    wheelGo->AddComponent<FairFerrisWheel>()->rotationsPerMinute = 2.f;
    GameObject* waveGo = GameObject::Create("Wave");
    auto* waveR = waveGo->AddComponent<MeshRenderer>();
    auto* wave = waveGo->AddComponent<Wave>();
    wave->animationCurve = Curve{{{0.f, 0.f}, {5.f, 1.f}}};
    GameObject* balloonGo = GameObject::Create("Balloon");
    auto* balloon = balloonGo->AddComponent<Ballon>();
    balloon->anim = Curve{{{0.f, 1.f}, {4.f, 2.f}}};
    RunFrames(1, dt);
    // Despite its name, the offset acts as the wave's speed factor. At most 1.2, it brings the
    // time to about 4.5 in 3.75 seconds, short of the curve's end at 5, so the wave does not wrap
    // around during the check.
    const float offset = wave->offset;
    EXPECT_GE(offset, 0.8f);
    EXPECT_LE(offset, 1.2f);
    RunSeconds(3.75, dt);  // an eighth of a turn at 2 turns a minute
    const Vector3 up = wheelGo->transform()->up();
    EXPECT_NEAR(up.y, std::cos(glm::radians(45.f)), 0.02f);
    // The absolute value leaves the direction of the turn open; only its size is fixed.
    EXPECT_NEAR(std::abs(up.z), std::sin(glm::radians(45.f)), 0.02f);
    // The wave's time has run 3.75 s x its speed; the material has the curve's height and 5 x that.
    EXPECT_NEAR(wave->time, std::fmod(3.75f * offset + float(dt) * offset, 5.f + float(dt)), 0.05f);
    EXPECT_NEAR(waveR->material()->GetFloat("_WaveHeight"), wave->animationCurve.Evaluate(wave->time), 1e-5f);
    EXPECT_NEAR(waveR->material()->GetFloat("_Translation"), wave->time * 5.f, 1e-4f);
    EXPECT_NEAR(balloonGo->transform()->localScale().x, balloon->anim.Evaluate(balloon->speed * balloon->t), 1e-5f);
    // Stopped time stops them.
    Time::SetTimeScale(0.f);
    const Quaternion q = wheelGo->transform()->rotation();
    const float waveTime = wave->time;
    // Frames still run while the time scale is 0, so anything that moved by frame count or real
    // time would show up here.
    RunSeconds(1.0, dt);
    EXPECT_GT(std::abs(glm::dot(q, wheelGo->transform()->rotation())), 0.99999f);
    EXPECT_EQ(wave->time, waveTime);
    Time::SetTimeScale(1.f);
    // The next frame rate starts with fresh objects, so no angle or wave time carries over.
    for (GameObject* go : {wheelGo, waveGo, balloonGo}) Destroy(go);
    RunFrames(1, dt);
  }
}

// --- the content scenes ----------------------------------------------------------------------------

class ContentSceneTest : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    RegisterGameContent();
  }
};

TEST_F(ContentSceneTest, EveryCatalogueSceneHasACrowdReactionsItemsAndItsOwnLife) {
  for (const auto& entry : ContentScenes::All()) {
    SCOPED_TRACE(entry.id);
    BuildScene(entry.id);
    RunFrames(2);
    auto spectators = FindObjectsOfType<PublicoScript>();
    EXPECT_GE(spectators.size(), 24u);
    auto* sc = FindObjectOfType<SceneController>();
    ASSERT_NE(sc, nullptr);
    EXPECT_GE(sc->positiveReactions.size(), 8u);
    EXPECT_GE(sc->negativeReactions.size(), 1u);
    EXPECT_FALSE(sc->level1Events.empty());
    EXPECT_FALSE(sc->level2Events.empty());
    auto items = FindObjectsOfType<Item>();
    EXPECT_GE(items.size(), 2u);
    for (Item* i : items) {
      EXPECT_EQ(i->gameObject()->layer(), Layers::NameToLayer("Item"));
      const Vector3 p = i->transform()->position();
      EXPECT_NEAR(p.z, 0.f, 0.01f) << "on the play plane";
      EXPECT_GT(p.y, 2.f);
      EXPECT_LT(p.y, 4.5f) << "in reach of a good jump";
    }
    EXPECT_NE(FindObjectOfType<Wind>(), nullptr);
    EXPECT_NE(GameObject::Find("Crowd")->GetComponent<CrowdVoice>(), nullptr);
    // Every spectator owns its material: looks differ across the crowd.
    std::set<float> weights;
    for (PublicoScript* p : spectators) weights.insert(p->publicMat->GetFloat("_KG"));
    // Each spectator needs a value of its own; a material shared by several would fold their
    // weights into one entry and make the set smaller than the crowd.
    EXPECT_EQ(weights.size(), spectators.size());
  }
}

TEST_F(ContentSceneTest, TheBeachHasSeaWavesPalmsGullsGlareWheelAndBalloons) {
  BuildScene("beach_map");
  EXPECT_GE(FindObjectsOfType<Wave>().size(), 2u);
  EXPECT_GE(FindObjectsOfType<Palm>().size(), 3u);
  EXPECT_GE(FindObjectsOfType<Seagull>().size(), 2u);
  EXPECT_NE(FindObjectOfType<SunReflection>(), nullptr);
  EXPECT_NE(FindObjectOfType<FairFerrisWheel>(), nullptr);
  EXPECT_GE(FindObjectsOfType<Ballon>().size(), 2u);
}

TEST_F(ContentSceneTest, TheVolcanosLavaAndFiresBurn) {
  BuildScene("volcano_map");
  int burning = 0;
  for (HitCollider* h : FindObjectsOfType<HitCollider>()) {
    // Everything in this scene that carries a HitCollider must burn, so adding one with another
    // context fails here.
    EXPECT_EQ(h->hitContext, HitCollider::HitContext::Burn);
    EXPECT_NE(h->GetComponent<Collider>(), nullptr);
    ++burning;
  }
  EXPECT_GE(burning, 4);
  auto* lava = GameObject::Find("LavaLeft");
  ASSERT_NE(lava, nullptr);
  EXPECT_NE(lava->GetComponent<Wave>(), nullptr) << "the lava flows";
  EXPECT_NE(lava->GetComponent<MeshRenderer>()->sharedMaterial()->customShader, nullptr) << "and glows";
}

// The braziers stand where a newcomer's drift seldom takes it, and the ground towards the middle
// glows as the jumper comes near one: off out of reach, lit (brightest at the bowl) and the flames
// flaring within the warning distance, full at the fire's edge.
TEST_F(ContentSceneTest, TheGroundGlowsAsTheJumperNearsABrazier) {
  const ContentScenes::VolcanoLayout& layout = ContentScenes::VolcanoLayout::Get();
  BuildScene("volcano_map");
  GameObject* jumper = GameObject::Create("Jumper");
  jumper->SetTag("Player");
  std::vector<HeatWarning*> warnings = FindObjectsOfType<HeatWarning>();
  ASSERT_EQ(warnings.size(), 2u) << "one brazier each side";
  // The side is decided by the sign of x, because the order in which the search returns the two
  // braziers is not relied on.
  HeatWarning* right = warnings[0]->transform()->position().x > 0.f ? warnings[0] : warnings[1];
  const float x = right->transform()->position().x;
  EXPECT_FLOAT_EQ(x, layout.brazierX);
  // The warning starts at the fire's centre minus its half width minus the warning distance, and
  // that point must lie beyond the edge of the basalt, half its width from the middle.
  EXPECT_GT(x - right->hazardHalfWidth - right->warnDistance, layout.basaltWidth * 0.5f)
      << "no glow over the safe middle";
  ASSERT_FALSE(right->glow.empty());
  ParticleSystem* flames = right->flames.get();
  ASSERT_NE(flames, nullptr);
  RunFrames(1);
  // The jumper still stands at the origin, out of reach as checked above, so this is the flames'
  // resting rate.
  const float calmRate = flames->emission.rateOverTime;
  // A disabled renderer counts as dark whatever emission colour its material still holds.
  auto lit = [&](size_t i) {
    MeshRenderer* r = right->glow[i].get();
    const Color e = r->sharedMaterial()->GetColor("_EmissionColor");
    return r->enabled() ? e.r : 0.f;
  };
  // The cases run from far to near because each glowing one is compared with the one before: dark,
  // then lit at half the warning distance, then brighter at the fire's edge.
  struct Case {
    float fromEdge;  // metres between the jumper and the fire's edge
    bool glows;
  } cases[] = {{right->warnDistance + 1.f, false}, {right->warnDistance * 0.5f, true}, {0.f, true}};
  float last = 0.f;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fromEdge << " m from the fire");
    jumper->transform()->SetPosition({x - right->hazardHalfWidth - c.fromEdge, 0.f, 0.f});
    RunFrames(2);
    EXPECT_EQ(lit(0) > 0.f, c.glows);
    EXPECT_EQ(flames->emission.rateOverTime > calmRate, c.glows) << "the flames flare";
    if (c.glows) {
      EXPECT_GT(lit(0), last) << "hotter nearer";
      // The glow list runs from the bowl outwards, so its first piece has to be brighter than its
      // last.
      EXPECT_GT(lit(0), lit(right->glow.size() - 1)) << "brightest at the bowl";
    }
    last = lit(0);
  }
  HeatWarning* left = warnings[0] == right ? warnings[1] : warnings[0];
  EXPECT_FLOAT_EQ(left->heat, 0.f) << "the far brazier stays calm";
}

TEST_F(ContentSceneTest, ALevelUpWiresVisibleEffectsAndACrashBoos) {
  BuildScene("city_map");
  RunFrames(2);
  auto* sc = FindObjectOfType<SceneController>();
  // The search is repeated on every call, so the count reflects the effects that exist and are
  // alive at that moment.
  auto alive = [](const char* name) {
    int n = 0;
    for (ParticleSystem* ps : FindObjectsOfType<ParticleSystem>())
      if (ps->gameObject()->name() == name && ps->IsAlive()) ++n;
    return n;
  };
  for (int i = 0; i < 5; ++i) Launch::OnPerformedJump.Invoke();
  RunFrames(2);
  EXPECT_EQ(alive("Stream"), 2) << "confetti cannons at level 1";
  EXPECT_EQ(alive("Firework"), 0);
  for (int i = 0; i < 5; ++i) Launch::OnPerformedJump.Invoke();
  RunFrames(2);
  EXPECT_EQ(alive("Firework"), 3) << "fireworks at level 2";
  // Each boo is left to chance, so without a fixed seed a crash could now and then stay silent and
  // fail the test.
  Random::Seed(1);
  HitBox::OnFailedJump.Invoke(HitCollider::HitContext::None);
  RunFrames(2);
  EXPECT_GE(alive("Boo"), 1);
  EXPECT_EQ(sc->currentLevel, 2);
}

}  // namespace
