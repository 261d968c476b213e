// Virtual cameras and the brain: the live camera of highest priority is shown, changes blend with
// an ease-in-out, a disabled live camera hands over to the next, and follow offsets, aiming and
// camera shake place the real camera.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/Camera.h"
#include "engine/Effects.h"
#include "tests/support/EngineFixture.h"

using namespace engine;
using testing_support::EngineTest;

namespace {

class CameraTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Effects::Reset();
    GameObject* cam = GameObject::Create("Main Camera");
    cam->SetTag("MainCamera");
    camera = cam->AddComponent<Camera>();
    brain = cam->AddComponent<CameraBrain>();
    a = MakeVirtual("A", 10, {0.f, 0.f, -10.f}, 60.f);
    b = MakeVirtual("B", 5, {10.f, 0.f, -10.f}, 40.f);
  }
  void TearDown() override {
    Effects::Reset();
    EngineTest::TearDown();
  }
  VirtualCamera* MakeVirtual(const char* name, int priority, Vector3 pos, float fov) {
    GameObject* go = GameObject::Create(name);
    go->transform()->SetPosition(pos);
    auto* v = go->AddComponent<VirtualCamera>();
    v->Priority = priority;
    v->fieldOfView = fov;
    return v;
  }
  Vector3 CameraPos() const { return camera->transform()->position(); }

  Camera* camera = nullptr;
  CameraBrain* brain = nullptr;
  VirtualCamera* a = nullptr;
  VirtualCamera* b = nullptr;
};

TEST_F(CameraTest, HighestPriorityIsShownAtOnceAtStart) {
  RunFrames(1);
  EXPECT_EQ(brain->ActiveVirtualCamera(), a);
  EXPECT_FALSE(brain->IsBlending());
  EXPECT_NEAR(CameraPos().x, 0.f, 1e-4f);
  EXPECT_NEAR(camera->fieldOfView, 60.f, 1e-4f);
  EXPECT_TRUE(a->isLive());
  EXPECT_FALSE(b->isLive());
}

TEST_F(CameraTest, RaisingAPriorityBlendsWithEaseInOutOverOneSecond) {
  RunFrames(1);
  b->Priority = 20;
  RunFrames(15);  // 0.25 s: an ease-in-out is behind the straight line here
  EXPECT_EQ(brain->ActiveVirtualCamera(), b);
  EXPECT_TRUE(brain->IsBlending());
  EXPECT_NEAR(CameraPos().x, 10.f * 0.15625f, 0.05f);
  RunFrames(15);  // 0.5 s: halfway
  EXPECT_NEAR(CameraPos().x, 5.f, 0.05f);
  EXPECT_NEAR(camera->fieldOfView, 50.f, 0.1f);
  RunFrames(31);
  EXPECT_FALSE(brain->IsBlending());
  EXPECT_NEAR(CameraPos().x, 10.f, 1e-4f);
  EXPECT_NEAR(camera->fieldOfView, 40.f, 1e-4f);
}

TEST_F(CameraTest, DisablingOrDeactivatingTheLiveCameraFallsBack) {
  b->Priority = 20;
  RunFrames(1);
  ASSERT_EQ(brain->ActiveVirtualCamera(), b);
  b->SetEnabled(false);
  RunFrames(1);
  EXPECT_EQ(brain->ActiveVirtualCamera(), a);
  EXPECT_TRUE(brain->IsBlending());
  RunFrames(60);
  EXPECT_NEAR(CameraPos().x, 0.f, 1e-4f);

  b->SetEnabled(true);
  RunFrames(61);
  EXPECT_EQ(brain->ActiveVirtualCamera(), b);
  b->gameObject()->SetActive(false);
  RunFrames(61);
  EXPECT_EQ(brain->ActiveVirtualCamera(), a);
  EXPECT_NEAR(CameraPos().x, 0.f, 1e-4f);
}

TEST_F(CameraTest, TiesGoToTheMostRecentlyActivatedOrReprioritised) {
  b->Priority = 10;  // equal to A, and changed last
  RunFrames(1);
  EXPECT_EQ(brain->ActiveVirtualCamera(), b);
  a->gameObject()->SetActive(false);
  a->gameObject()->SetActive(true);  // A is now the most recent
  RunFrames(1);
  EXPECT_EQ(brain->ActiveVirtualCamera(), a);
  b->MoveToTopOfPrioritySubqueue();
  RunFrames(1);
  EXPECT_EQ(brain->ActiveVirtualCamera(), b);
}

TEST_F(CameraTest, ABlendCutShortStartsFromThePictureShown) {
  RunFrames(1);
  b->Priority = 20;
  RunFrames(30);  // halfway to B, at x = 5
  b->Priority = 0;  // back to A before arriving
  RunFrames(1);
  EXPECT_EQ(brain->ActiveVirtualCamera(), a);
  EXPECT_NEAR(CameraPos().x, 5.f, 0.1f);  // no jump
  RunFrames(60);
  EXPECT_NEAR(CameraPos().x, 0.f, 1e-4f);
}

TEST_F(CameraTest, FollowOffsetAndLookAtPlaceTheCamera) {
  GameObject* target = GameObject::Create("Jumper");
  target->transform()->SetPosition({1.f, 2.f, 3.f});
  a->Follow = target->transform();
  a->LookAt = target->transform();
  a->GetTransposer()->followOffset = {0.f, 1.f, -5.f};
  RunFrames(1);
  EXPECT_NEAR(glm::distance(CameraPos(), Vector3(1.f, 3.f, -2.f)), 0.f, 1e-4f);
  Vector3 fwd = camera->transform()->forward();
  Vector3 want = glm::normalize(Vector3(0.f, -1.f, 5.f));
  EXPECT_GT(glm::dot(fwd, want), 0.9999f);
  // The follow offset is live: changing it moves the camera the next frame.
  a->GetTransposer()->followOffset.z = -9.f;
  target->transform()->SetPosition({4.f, 2.f, 3.f});
  RunFrames(1);
  EXPECT_NEAR(glm::distance(CameraPos(), Vector3(4.f, 3.f, -6.f)), 0.f, 1e-4f);
  // The virtual camera's own transform shows where it stands.
  EXPECT_NEAR(glm::distance(a->transform()->position(), Vector3(4.f, 3.f, -6.f)), 0.f, 1e-4f);
}

// A damped follow eases towards the followed point by the share a frame covers, worked out for
// the frame's length and the damping of each axis: it must follow every change of either.
TEST_F(CameraTest, ADampedFollowEasesByTheShareEachFrameCovers) {
  GameObject* target = GameObject::Create("Jumper");
  a->Follow = target->transform();
  a->GetTransposer()->followOffset = {0.f, 0.f, -5.f};
  RunFrames(1);  // the first frame puts it on the point
  struct Frame {
    double dt;
    Vector3 damping;
  };
  const Frame frames[] = {
      {1.0 / 60, {1.f, 0.5f, 2.f}}, {1.0 / 60, {1.f, 0.5f, 2.f}}, {1.0 / 60, {1.f, 0.8f, 2.f}},
      {1.0 / 30, {1.f, 0.8f, 2.f}}, {1.0 / 30, {0.f, 0.8f, 2.f}}, {1.0 / 144, {0.f, 0.8f, 2.f}},
      {1.0 / 144, {1.f, 0.5f, 2.f}}, {1.0 / 60, {1.f, 0.5f, 2.f}},
  };
  int i = 0;
  for (const Frame& f : frames) {
    target->transform()->SetPosition({float(i), 2.f * float(i), 0.5f * float(i)});
    a->GetTransposer()->damping = f.damping;
    const Vector3 from = a->statePosition(), to = target->transform()->position() + Vector3(0.f, 0.f, -5.f);
    RunFrames(1, f.dt);
    const float dt = float(f.dt);
    for (int k = 0; k < 3; ++k) {
      const float d = f.damping[k];
      const float want = d <= 0.f ? to[k] : from[k] + (to[k] - from[k]) * (1.f - std::exp(-dt * 4.f / d));
      EXPECT_EQ(a->statePosition()[k], want) << "frame " << i << " axis " << k;
    }
    ++i;
  }
}

// A camera on standby, aiming at a target: whatever moved since the last frame (its target, its
// offset, its own transform moved or turned by a script, a parent it was put under), its state
// and its transform aim from where it stands at the target, frame after frame; and it is that
// aim the real camera takes when it goes live.
TEST_F(CameraTest, AStandbyCameraKeepsAimingAtWhatMovesAroundIt) {
  GameObject* target = GameObject::Create("Target");
  target->transform()->SetPosition({10.f, 1.f, 0.f});
  b->LookAt = target->transform();
  GameObject* stand = GameObject::Create("Stand");
  stand->transform()->SetPosition({2.f, 0.f, 0.f});
  auto expectAims = [&](const char* after) {
    SCOPED_TRACE(after);
    const Transform* t = b->transform();
    const Vector3 want = glm::normalize(target->transform()->position() + b->lookAtOffset - t->position());
    EXPECT_NEAR(glm::distance(b->statePosition(), t->position()), 0.f, 1e-5f);
    EXPECT_GT(glm::dot(b->stateRotation() * Vec3::forward, want), 0.99999f);
    EXPECT_GT(glm::dot(t->forward(), want), 0.99999f);
  };
  struct Change {
    const char* what;
    std::function<void()> make;
  };
  const Change changes[] = {
      {"nothing", [] {}},
      {"the target moved", [&] { target->transform()->SetPosition({10.f, 4.f, 5.f}); }},
      {"the offset changed", [&] { b->lookAtOffset = {0.f, -3.f, 0.f}; }},
      {"the camera was moved", [&] { b->transform()->SetPosition({10.f, 0.f, -12.f}); }},
      {"the camera was turned", [&] { b->transform()->SetEulerAngles({0.f, 180.f, 0.f}); }},
      {"nothing again", [] {}},
      {"the camera was put on a stand", [&] { b->transform()->SetParent(stand->transform()); }},
      {"the stand moved", [&] { stand->transform()->SetPosition({2.f, 6.f, 1.f}); }},
      {"off the stand", [&] { b->transform()->SetParent(nullptr); }},
      {"the target moved again", [&] { target->transform()->SetPosition({-3.f, 2.f, 8.f}); }},
  };
  RunFrames(1);
  expectAims("the first frame");
  for (const Change& c : changes) {
    c.make();
    RunFrames(1);
    expectAims(c.what);
    RunFrames(1);
    expectAims(c.what);
  }
  b->Priority = 20;
  brain->defaultBlend = 0.f;
  RunFrames(1);
  EXPECT_EQ(brain->ActiveVirtualCamera(), b);
  EXPECT_GT(glm::dot(camera->transform()->forward(), b->transform()->forward()), 0.99999f);
}

TEST_F(CameraTest, ShakeMovesTheCameraAlongItsOwnAxes) {
  a->transform()->SetEulerAngles({0.f, 90.f, 0.f});  // looking along +x: its right is -z
  RunFrames(1);
  Effects::SetShakeOffset({0.5f, 0.f, 0.f});
  RunFrames(1);
  EXPECT_NEAR(CameraPos().x, 0.f, 1e-4f);
  EXPECT_NEAR(CameraPos().z, -10.5f, 1e-4f);
  Effects::SetShakeOffset({0.f, 0.f, 0.f});
  RunFrames(1);
  EXPECT_NEAR(CameraPos().z, -10.f, 1e-4f);
}

TEST_F(CameraTest, NoLiveVirtualCameraLeavesTheCameraWhereItIs) {
  a->SetEnabled(false);
  b->SetEnabled(false);
  camera->transform()->SetPosition({3.f, 3.f, 3.f});
  RunFrames(2);
  EXPECT_EQ(brain->ActiveVirtualCamera(), nullptr);
  EXPECT_NEAR(CameraPos().x, 3.f, 1e-4f);
  EXPECT_EQ(Camera::main(), camera);
}

TEST(CameraMath, ViewportPointOfWhatIsStraightAheadIsTheMiddle) {
  Engine engine;
  GameObject* go = GameObject::Create("Cam");
  go->transform()->SetPosition({0.f, 0.f, -5.f});
  auto* c = go->AddComponent<Camera>();
  Vector3 v = c->WorldToViewportPoint({0.f, 0.f, 0.f}, 0.5625f);
  EXPECT_NEAR(v.x, 0.5f, 1e-4f);
  EXPECT_NEAR(v.y, 0.5f, 1e-4f);
  EXPECT_NEAR(v.z, 5.f, 1e-3f);
  // Left-handed: +x is to the right on screen, +y up.
  Vector3 r = c->WorldToViewportPoint({1.f, 1.f, 0.f}, 0.5625f);
  EXPECT_GT(r.x, 0.5f);
  EXPECT_GT(r.y, 0.5f);
}

}  // namespace
