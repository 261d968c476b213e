// The crowd: spectators that draw their own looks, point at the jumper, blink, change mouths,
// flash their phones and change animation every few seconds; and their reaction to a crash.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "assets/Spectator.h"
#include "engine/Animator.h"
#include "engine/Random.h"
#include "engine/Render.h"
#include "engine/Rig.h"
#include "jumper/HitBox.h"
#include "scenery/AnimatorEvent.h"
#include "scenery/PublicoScript.h"
#include "tests/game/GameFixture.h"

using namespace engine;

namespace {

// The fixture gives each test a tagged jumper at z = 0 before a spectator exists, because the
// script looks for the player when it starts. The tests then spawn a crowd, run at least one frame
// so that the scripts start and draw their looks, and read the results straight from the script's
// fields and joints.
class CrowdTest : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    // The event is static and outlives a test, so handlers added by an earlier crowd are dropped
    // before new spectators subscribe.
    HitBox::OnFailedJump.Clear();
    player = GameObject::Create("Jumper");
    player->SetTag("Player");
    player->transform()->SetPosition({0.f, 1.f, 0.f});
    Spectators::Register();
  }
  // The default place is 5 units in front of the jumper, and the half turn about y makes the
  // spectator face back towards him. The looks are not drawn yet when this returns: run a frame
  // first.
  PublicoScript* Spawn(const char* templ, Vector3 at = Vector3(0.f, 0.f, 5.f)) {
    GameObject* go = Instantiate(*Resources::Load(templ), at, Euler({0.f, 180.f, 0.f}));
    return go->GetComponent<PublicoScript>();
  }
  GameObject* player = nullptr;
};

TEST_F(CrowdTest, TemplateHasTheBodyRigJointsAndAnimatorWhereTheScriptLooksForThem) {
  PublicoScript* p = Spawn(Spectators::kMan);
  RunFrames(1);
  Transform* root = p->transform();
  // Children 1 and 2 are read next, so a smaller body has to end the test here.
  ASSERT_GE(root->childCount(), 3);
  EXPECT_NE(root->GetChild(1)->gameObject()->GetComponent<SkinnedMeshRenderer>(), nullptr);
  EXPECT_NE(root->GetChild(2)->gameObject()->GetComponent<Rig>(), nullptr);
  EXPECT_TRUE(p->sunGlasses_jnt && p->mouthSmile_jnt && p->mouthScream_jnt && p->eye_jnt && p->phone_jnt &&
              p->phoneFlash_jnt);
  // As a child of the phone, the flash shrinks to nothing with it when the phone is put away.
  EXPECT_EQ(p->phoneFlash_jnt->parent(), p->phone_jnt.get());
  EXPECT_TRUE(p->aimHead && p->aimTorso && p->ikArm && p->aimPhone && p->rigs);
  // The rig points at the jumper.
  EXPECT_EQ(p->source.get(), player);
  // The size is asserted because element 0 is read next.
  ASSERT_EQ(p->aimHead->data.sourceObjects.size(), 1u);
  EXPECT_EQ(p->aimHead->data.sourceObjects[0].transform.get(), player->transform());
  EXPECT_EQ(p->ikArm->data.target.get(), player->transform());
  // The body's material carries the drawn looks.
  ASSERT_NE(p->publicMat, nullptr);
  EXPECT_EQ(p->publicMat->GetFloat("_Height"), p->height);
  EXPECT_EQ(p->publicMat->GetFloat("_KG"), p->kg);
  EXPECT_EQ(p->publicMat->GetFloat("_Muscle"), p->muscle);
  const Color hair = p->publicMat->GetColor("_Hair_Color");
  // The drawn number is an index into the colour table. One channel is compared, here red and
  // below alpha.
  EXPECT_EQ(hair.r, p->colorHair[size_t(p->randomHairColor)].r);
  EXPECT_EQ(p->publicMat->GetColor("_Clothes_Color").a, p->colorCloth[size_t(p->randomClothColor)].a);
  auto* anim = p->GetComponent<Animator>();
  for (const char* trigger :
       {"mobile", "jump", "anim", "smallJump", "animPublic", "scream", "idleLow", "idle", "applause", "dead"})
    EXPECT_TRUE(anim->HasParameter(trigger)) << trigger;
}

TEST_F(CrowdTest, WithoutAPlayerTheErrorIsLoggedAndTheSpectatorStillLives) {
  // The frame after the call lets the destruction finish, so the spectator spawned next finds no
  // tagged object.
  Destroy(player);
  RunFrames(1);
  PublicoScript* p = Spawn(Spectators::kMan);
  RunSeconds(5.0);
  EXPECT_TRUE(log_->Contains(LogLevel::Error, "Player has no \"Player\" TAG"));
  EXPECT_FALSE(p->source);
  EXPECT_GE(p->height, 160.f);
}

TEST_F(CrowdTest, SpectatorsFromOneTemplateDrawTheirLooksIndependently) {
  // A fixed seed makes the draws, and so the counts at the end, the same in each run.
  Random::Seed(21);
  std::vector<PublicoScript*> crowd;
  for (int i = 0; i < 12; ++i) crowd.push_back(Spawn(Spectators::kMan, {float(i), 0.f, 5.f}));
  RunFrames(1);
  std::set<std::tuple<int, int, int>> colours;
  // Heights are whole numbers from 160 to 184, just 25 values, so twelve spectators may share some
  // and more than five distinct ones are enough. Weights are fractional, so all twelve must
  // differ.
  std::set<float> heights, weights;
  int glasses = 0;
  for (PublicoScript* p : crowd) {
    colours.insert({p->randomHairColor, p->randomSkinColor, p->randomClothColor});
    heights.insert(p->height);
    weights.insert(p->kg);
    glasses += p->sunGlasses;
    EXPECT_GE(p->height, 160.f);
    EXPECT_LE(p->height, 184.f);
    EXPECT_EQ(p->height, float(int(p->height))) << "a whole number of centimetres";
    EXPECT_GE(p->kg, 50.f);
    EXPECT_LE(p->kg, 250.f);
    // Hidden sunglasses are scaled to nothing; kept ones stay at full size.
    EXPECT_EQ(p->sunGlasses_jnt->localScale().x, p->sunGlasses ? 1.f : 0.f);
  }
  EXPECT_GT(colours.size(), 6u);
  EXPECT_GT(heights.size(), 5u);
  EXPECT_EQ(weights.size(), 12u);
  // Both outcomes have to occur: a draw shared by the whole template would give 0 or 12.
  EXPECT_GT(glasses, 0);
  EXPECT_LT(glasses, 12);
}

TEST_F(CrowdTest, AWomansMuscleNeverGoesAboveOneHalf) {
  Random::Seed(4);
  std::vector<PublicoScript*> women, men;
  for (int i = 0; i < 30; ++i) {
    women.push_back(Spawn(Spectators::kWoman, {float(i), 0.f, 5.f}));
    men.push_back(Spawn(Spectators::kMan, {float(i), 0.f, 7.f}));
  }
  RunFrames(1);
  float womenMax = 0.f, menMax = 0.f;
  for (PublicoScript* p : women) {
    EXPECT_TRUE(p->isWoman);
    EXPECT_LE(p->muscle, 0.5f);
    womenMax = std::max(womenMax, p->muscle);
  }
  for (PublicoScript* p : men) menMax = std::max(menMax, p->muscle);
  // A halved draw of 0.9 gives 0.45, so thirty women should come close to the limit of 0.5. The
  // men's maximum shows that their draws are not halved.
  EXPECT_GT(womenMax, 0.4f) << "halved, not cut off low";
  EXPECT_GT(menMax, 0.8f);
}

// Exactly 0.5 hides the glasses. The two values beside it differ from it by about 1e-7, which a
// float can still tell apart.
TEST_F(CrowdTest, OnlyDrawsAboveOneHalfKeepTheSunglasses) {
  for (auto [draw, keeps] : std::vector<std::pair<float, bool>>{
           {0.f, false}, {0.4999999f, false}, {0.5f, false}, {0.5000001f, true}, {1.f, true}})
    EXPECT_EQ(PublicoScript::KeepsSunglasses(draw), keeps) << draw;
}

TEST_F(CrowdTest, JumpsPlayAtSpeedOneAndEverythingElseByWeight) {
  Random::Seed(9);
  PublicoScript* p = Spawn(Spectators::kMan);
  RunFrames(1);
  auto* anim = p->GetComponent<Animator>();
  // The spectator's own timed routines would otherwise draw an animation between the call below
  // and the checks.
  p->StopAllCoroutines();  // only this test draws animations now
  // A fixed weight turns the expected speed into one number: 200 kg plays at 0.5.
  p->kg = 200.f;
  std::set<std::string> seen;
  for (int i = 0; i < 80; ++i) {
    RunSeconds(0.8);  // past the last cross-fade (a slow animator fades slowly too)
    p->ManageAnimations();
    RunFrames(1);
    // During a cross-fade the current state is still the old one, so the state just drawn is the
    // next one.
    const std::string state = anim->IsInTransition() ? anim->GetNextStateName() : anim->GetCurrentStateName();
    seen.insert(state);
    const bool jump = state == "Jump" || state == "SmallJump";
    EXPECT_FLOAT_EQ(anim->speed, jump ? 1.f : 0.5f) << state << " from " << anim->GetCurrentStateName();
    // The phone is out only while filming.
    EXPECT_EQ(p->phone_jnt->localScale().x, state == "Mobile" ? 1.f : 0.f) << state;
    EXPECT_EQ(p->ikArm->weight, state == "Mobile" ? 1.f : 0.f) << state;
  }
  // The set counts repeats once, and 80 seeded draws leave room for all nine states to come up.
  EXPECT_EQ(seen.size(), 9u) << "every row of the animation table was drawn";
}

TEST_F(CrowdTest, OneFlashRoutineBlinksAtTheSameRateAfterManyAnimationCycles) {
  Random::Seed(3);
  PublicoScript* p = Spawn(Spectators::kMan);
  // Counts the moments the flash turns on, not the frames it stays lit: off, on, on, off, on makes
  // 2. A flash already lit in the first frame counts as one.
  auto flashesIn = [&](double seconds) {
    int flashes = 0;
    bool on = false;
    const int frames = int(seconds * 60.0);
    for (int i = 0; i < frames; ++i) {
      RunFrames(1);
      const bool now = p->phoneFlash_jnt->localScale().x > 1.5f;
      flashes += now && !on;
      on = now;
    }
    return flashes;
  };
  const int first = flashesIn(20.0);
  RunSeconds(60.0);  // some 17 animation cycles
  const int later = flashesIn(20.0);
  // If each animation cycle started another routine, this number would grow and the second window
  // would hold far more flashes than the first. Both windows therefore share the same bounds.
  EXPECT_EQ(p->flashRoutines(), 1);
  // One routine: a flash every 0.7 s on average, some 29 in 20 s.
  EXPECT_GT(first, 20);
  EXPECT_LT(first, 40);
  EXPECT_GT(later, 20);
  EXPECT_LT(later, 40);
}

TEST_F(CrowdTest, BlinksAndMouthChangesComeEveryTwoToFourSeconds) {
  Random::Seed(5);
  PublicoScript* p = Spawn(Spectators::kMan);
  RunFrames(1);
  int blinks = 0;
  bool closed = false;
  std::set<int> mouths;
  for (int i = 0; i < 60 * 30; ++i) {
    RunFrames(1);
    // The eye joint is the closed lid: scaled up it covers the eye, so a rise above 0.5 starts a
    // blink.
    const bool now = p->eye_jnt->localScale().x > 0.5f;
    blinks += now && !closed;
    closed = now;
    const float smile = p->mouthSmile_jnt->localScale().x, scream = p->mouthScream_jnt->localScale().x;
    // 2 is a scream, 1 a smile and 0 neither. The checks below allow the scream joint no scale but
    // 0 and 1.01, so above 1 means it is shown.
    mouths.insert(scream > 1.f ? 2 : smile > 0.5f ? 1 : 0);
    EXPECT_TRUE(scream == 0.f || scream == 1.01f);
    EXPECT_FALSE(smile > 0.f && scream > 0.f);
  }
  // A blink takes 0.4 s after a wait of 2 to 4 s: 30 s hold 7 to 12 of them.
  EXPECT_GE(blinks, 7);
  // One round lasts 2.4 to 4.4 s, and 30 / 4.4 = 6.8 while 30 / 2.4 = 12.5, which gives the two
  // bounds.
  EXPECT_LE(blinks, 12);
  EXPECT_EQ(mouths.size(), 3u);
}

TEST_F(CrowdTest, AFailedJumpLeavesEverySpectatorDeadForTheRestOfTheScene) {
  std::vector<PublicoScript*> crowd;
  for (int i = 0; i < 4; ++i) crowd.push_back(Spawn(Spectators::kWoman, {float(i), 0.f, 5.f}));
  // Spectators must have started, and so be listening, before the event is raised.
  RunFrames(2);
  for (PublicoScript* p : crowd) EXPECT_FALSE(p->GetComponent<Animator>()->GetBool("dead"));
  // The event is raised by hand, so no real collision is needed.
  HitBox::OnFailedJump.Invoke(HitCollider::HitContext::None);
  RunSeconds(2.0);  // the fade runs at the spectator's own speed
  for (PublicoScript* p : crowd) {
    auto* anim = p->GetComponent<Animator>();
    EXPECT_TRUE(anim->GetBool("dead"));
    EXPECT_TRUE(anim->IsInState("Disappointed")) << anim->GetCurrentStateName() << " -> " << anim->GetNextStateName();
  }
  // The run goes on (a rewind); the spectators keep drawing animations, and stay disappointed.
  RunSeconds(10.0);
  // Ten seconds cover several new draws, and none of them may pull the animator out of the state
  // that the flag holds.
  for (PublicoScript* p : crowd) {
    EXPECT_TRUE(p->GetComponent<Animator>()->GetBool("dead"));
    EXPECT_TRUE(p->GetComponent<Animator>()->IsInState("Disappointed"));
  }
}

}  // namespace
