// Cameras and shadows: the follow target and camera distance, the aim target, the ground
// shadow that follows and fades, the foot shadows.
#include "engine/Render.h"
#include "engine/Time.h"
#include "game/GameFSM.h"
#include "jumper/CameraFollow.h"
#include "jumper/Shadow.h"
#include "tests/game/test_jumper_support.h"

using namespace engine;

// Builds small scenes by hand, moves a player or character, runs frames, and compares the
// resulting positions, colours and camera offsets with values worked out from the formulas.
// MakeShadow supplies the fading shadow and ColorOf reads its colour back, while the other
// followers are put together inside their own tests. The loaded-character event, the time scale
// and the maximum frame time are static state, so a test that changes one has to put it back or
// leave it to TearDown.
class ShadowTest : public JumperTest {
 protected:
  void TearDown() override {
    // The event is static and outlives a test, so a listener left by one shadow would still be
    // called when a later test invokes it.
    GameFSM::OnLoadedCharacter.Clear();
    JumperTest::TearDown();
  }
  // The shadow object with its renderer and fade, built as a scene builder does.
  ShadowController* MakeShadow(Vector3 at, Color c = {0.1f, 0.2f, 0.3f, 0.9f}) {
    Engine::Get().BeginBuild();
    GameObject* go = GameObject::Create("Shadow");
    go->transform()->SetPosition(at);
    auto* r = go->AddComponent<MeshRenderer>();
    r->SetMesh(MeshShape::Plane(1.f, 1.f));
    r->material()->SetColor("_BaseColor", c);
    auto* s = go->AddComponent<ShadowController>();
    // Assigned before EndBuild, so the controller has its renderer by the time the build closes
    // and the first frame runs.
    s->myRenderer = r;
    Engine::Get().EndBuild();
    return s;
  }
  static Color ColorOf(ShadowController* s) { return s->myRenderer->material()->GetColor("_BaseColor"); }
};

// The alpha falls in a straight line from 0.6 at distance 0 to 0 at distance 8 and stays 0 beyond:
// at 2 it is 0.6 x (1 - 2/8) = 0.45.
TEST_F(ShadowTest, AlphaFallsWithDistance) {
  struct Case {
    float d, alpha;
  };
  for (const Case& c : {Case{0.f, 0.6f}, Case{2.f, 0.45f}, Case{4.f, 0.3f}, Case{8.f, 0.f}, Case{12.f, 0.f}})
    EXPECT_NEAR(ShadowController::AlphaForDistance(c.d), c.alpha, 1e-6f) << c.d;
}

TEST_F(ShadowTest, TheFadeFollowsTheLoadedCharacterAndKeepsTheColour) {
  ShadowController* s = MakeShadow({0.f, 0.f, 0.f});
  RunSeconds(0.3);
  // No character yet: the colour is left alone.
  EXPECT_EQ(ColorOf(s), Color(0.1f, 0.2f, 0.3f, 0.9f));
  GameObject* character = GameObject::Create("Character");
  character->transform()->SetPosition({0.f, 4.f, 0.f});
  GameFSM::OnLoadedCharacter.Invoke(character);
  EXPECT_EQ(s->characterTransform.get(), character->transform());
  // The character is 4 above the shadow, so the alpha has to become 0.6 x (1 - 4/8) = 0.3, while
  // red, green and blue keep the values given to the material.
  RunSeconds(0.15);
  Color c = ColorOf(s);
  EXPECT_NEAR(c.a, 0.3f, 1e-5f);
  EXPECT_FLOAT_EQ(c.r, 0.1f);
  EXPECT_FLOAT_EQ(c.g, 0.2f);
  EXPECT_FLOAT_EQ(c.b, 0.3f);
  character->transform()->SetPosition({0.f, 9.f, 0.f});
  RunSeconds(0.15);
  EXPECT_FLOAT_EQ(ColorOf(s).a, 0.f);
  // It runs on real time: a frozen game still fades.
  Time::SetTimeScale(0.f);
  character->transform()->SetPosition({0.f, 0.f, 0.f});
  RunSeconds(0.15);
  EXPECT_NEAR(ColorOf(s).a, 0.6f, 1e-5f);
  Time::SetTimeScale(1.f);
  // Destroyed: it stops listening.
  const int listeners = GameFSM::OnLoadedCharacter.Count();
  Destroy(s->gameObject());
  RunFrames(1);
  EXPECT_EQ(GameFSM::OnLoadedCharacter.Count(), listeners - 1);
}

TEST_F(ShadowTest, TheShadowFollowsTheJumperAtItsOwnHeight) {
  GameObject* player = GameObject::Create("Player");
  GameObject* go = GameObject::Create("Shadow");
  go->transform()->SetPosition({0.f, 0.02f, 0.f});
  go->AddComponent<Shadow>()->player = player->transform();
  player->transform()->SetPosition({3.f, 5.f, -1.f});
  RunFrames(1);
  // x and z come from the player; the height stays at the shadow's own 0.02, whatever the player's
  // 5 says.
  EXPECT_EQ(go->transform()->position(), Vector3(3.f, 0.02f, -1.f));
}

TEST_F(ShadowTest, TheAimTargetEasesAndJumpsOnLongFrames) {
  GameObject* player = GameObject::Create("Player");
  GameObject* shadow = GameObject::Create("Shadow");
  // The goal is the midpoint of player and shadow: (2, 4, 0) and (0, 0, 0) give (1, 2, 0).
  player->transform()->SetPosition({2.f, 4.f, 0.f});
  shadow->transform()->SetPosition({0.f, 0.f, 0.f});
  GameObject* go = GameObject::Create("Aim");
  auto* aim = go->AddComponent<AimCamera>();
  aim->player = player->transform();
  aim->shadow = shadow->transform();
  RunFrames(1, 0.1);
  // One tenth of the way to (1, 2, 0).
  EXPECT_NEAR(go->transform()->position().x, 0.1f, 1e-4f);
  EXPECT_NEAR(go->transform()->position().y, 0.2f, 1e-4f);
  // With a cap of one third, the 1.5 second frame would be cut short and x would reach just 0.1 +
  // 0.9 / 3 = 0.4. With the cap raised the full time goes through, and the easing factor has to
  // stop at 1, or x would overshoot to 0.1 + 0.9 x 1.5 = 1.45.
  Time::SetMaximumDeltaTime(5.f);
  RunFrames(1, 1.5);
  EXPECT_NEAR(go->transform()->position().x, 1.f, 1e-4f);
  EXPECT_NEAR(go->transform()->position().y, 2.f, 1e-4f);
  Time::SetMaximumDeltaTime(1.f / 3.f);
}

TEST_F(ShadowTest, TheFollowTargetSitsHalfwayToTheGroundAndTheCameraPullsBack) {
  Engine::Get().BeginBuild();
  GameObject* camGo = GameObject::Create("vcam");
  auto* vcam = camGo->AddComponent<VirtualCamera>();
  vcam->GetTransposer()->followOffset = {0.f, 1.5f, -5.f};
  GameObject* player = GameObject::Create("Player");
  GameObject* target = GameObject::Create("Target");
  auto* follow = GameObject::Create("Follow")->AddComponent<CameraFollow>();
  follow->virtualCamera = vcam;
  follow->playerTransform = player->transform();
  follow->followedObject = target->transform();
  follow->groundHeight = 0.5f;
  follow->curve = Curve::Linear(0.f, 1.f);
  Engine::Get().EndBuild();
  // Read before any frame runs: the y authored on the transposer is already held when the build
  // ends, and the loop below expects it to stay.
  EXPECT_FLOAT_EQ(follow->offsetY, 1.5f);

  struct Case {
    float playerY, targetY, offsetZ;
  };
  // curve(y x 0.2), z = c x -9 - 5.
  for (const Case& c : {Case{0.5f, 0.5f, -5.f - 9.f * 0.1f}, Case{4.5f, 2.5f, -5.f - 9.f * 0.5f},
                        Case{20.5f, 10.5f, -14.f}}) {
    player->transform()->SetPosition({1.f, c.playerY, 2.f});
    RunFrames(1);
    EXPECT_EQ(target->transform()->position(), Vector3(1.f, c.targetY, 2.f));
    EXPECT_NEAR(vcam->GetTransposer()->followOffset.z, c.offsetZ, 1e-4f) << c.playerY;
    EXPECT_FLOAT_EQ(vcam->GetTransposer()->followOffset.y, 1.5f);
    EXPECT_FLOAT_EQ(vcam->GetTransposer()->followOffset.x, 0.f);
  }
  // The camera gone: nothing is touched.
  Destroy(camGo);
  RunFrames(2);
}

TEST_F(ShadowTest, FootShadowsFollowTheFeetAndSpreadWithHeight) {
  Engine::Get().BeginBuild();
  GameObject* holder = GameObject::Create("Holder");
  GameObject* character = Instantiate(*Resources::Load("Characters/zelka"), holder->transform());
  // The shadow planes sit beside the model, under the same parent as its "Male3" rig.
  GameObject* planes = GameObject::Create("ShadowPlanes", character->transform());
  for (const char* n : {"shadow_plane_l", "shadow_plane_r"}) {
    GameObject* q = GameObject::Create(n, planes->transform());
    q->transform()->SetPosition({0.f, 0.01f, 0.f});
    q->AddComponent<MeshRenderer>()->SetMesh(MeshShape::Plane(0.3f, 0.3f));
  }
  auto* sp = planes->AddComponent<ShadowPlane>();
  // The multipliers are all the test sets; the component has to find the feet, planes and
  // materials itself by the end of the build. The values 2 and 3 differ so that the checks below
  // can tell them apart.
  sp->multL = 2.f;
  sp->multR = 3.f;
  Engine::Get().EndBuild();
  ASSERT_TRUE(sp->footL);
  ASSERT_TRUE(sp->footR);
  ASSERT_NE(sp->matl, nullptr);
  // Hold the pose still: the animation pass runs after the frame updates.
  character->GetComponent<Animator>()->SetEnabled(false);
  character->transform()->SetPosition({1.f, 2.f, 0.f});
  RunFrames(1);
  const Vector3 fl = sp->footL->position();
  EXPECT_NEAR(sp->shadowPlaneL->position().x, fl.x, 1e-5f);
  EXPECT_NEAR(sp->shadowPlaneL->position().z, fl.z, 1e-5f);
  EXPECT_NEAR(sp->shadowPlaneL->position().y, 0.01f, 1e-6f);
  // multL scales _DistanceX and multR scales _DistanceZ on the same left material, and the right
  // material's _DistanceX uses multL as well: the two go with the axes, not with the feet.
  EXPECT_NEAR(sp->matl->GetFloat("_DistanceX"), fl.y * 2.f, 1e-4f);
  EXPECT_NEAR(sp->matl->GetFloat("_DistanceZ"), fl.y * 3.f, 1e-4f);
  EXPECT_NEAR(sp->matr->GetFloat("_DistanceX"), sp->footR->position().y * 2.f, 1e-4f);
}

// Switching the component off and on again, or its object, leaves exactly one of its routines:
// the fade and the jumper's flag timer each run once, however often they come back.
TEST_F(ShadowTest, SwitchingOffAndOnLeavesOneRoutine) {
  ShadowController* shadow = MakeShadow({0.f, 0.f, 0.f});
  Jumper j = MakeJumper({0.f, 3.f, 0.f}, false);
  RunFrames(2);
  struct Case {
    const char* what;
    Component* component;
  };
  for (const Case& c : {Case{"fade", shadow}, Case{"flag timer", j.launch}}) {
    // This counts the routines of the whole engine, after two frames in which both have had time
    // to start. A routine left behind by a switch would raise the count, and one that did not come
    // back would lower it.
    const int before = engine_->liveRoutineCount();
    for (int i = 0; i < 3; ++i) {
      c.component->SetEnabled(false);
      RunFrames(1);
      c.component->SetEnabled(true);
      RunFrames(1);
    }
    EXPECT_EQ(engine_->liveRoutineCount(), before) << c.what << ": component switched off and on";
    for (int i = 0; i < 3; ++i) {
      c.component->gameObject()->SetActive(false);
      RunFrames(1);
      c.component->gameObject()->SetActive(true);
      RunFrames(1);
    }
    EXPECT_EQ(engine_->liveRoutineCount(), before) << c.what << ": object switched off and on";
  }
}
