// The frame's draw list, built headless (no GL): round meshes get coarser as they shrink on
// screen, the shadow map draws each caster coarser than the screen does, and what is off screen
// is left out unless it casts into the shadow map or its shader may move it anywhere.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/Camera.h"
#include "engine/Render.h"
#include "engine/Renderer.h"
#include "tests/support/EngineFixture.h"

using namespace engine;

namespace {

class DrawListTest : public testing_support::EngineTest {
 protected:
  // A camera at the origin looking along +z (60 degrees high), under a sun straight overhead whose
  // shadow map covers 30 m round a point 15 m ahead: x and z within 15 m of (0, 15).
  void Stage(LightShadows shadows = LightShadows::Hard) {
    GameObject* sun = GameObject::Create("Sun");
    sun->transform()->SetEulerAngles({90.f, 0.f, 0.f});
    Light* light = sun->AddComponent<Light>();
    light->shadows = shadows;
    light->shadowDistance = 30.f;
    GameObject* cam = GameObject::Create("Main Camera");
    cam->SetTag("MainCamera");
    cam->AddComponent<Camera>()->fieldOfView = 60.f;
  }
  MeshRenderer* Put(MeshShape shape, Vector3 at) {
    GameObject* go = GameObject::Create("Thing");
    go->transform()->SetPosition(at);
    auto* r = go->AddComponent<MeshRenderer>();
    r->mesh = shape;
    return r;
  }
  const DrawList& Build() { return Renderer::Instance().BuildDrawList(540, 960); }
};

TEST_F(DrawListTest, RoundMeshesGetCoarserAsTheyShrinkOnScreenAndCoarserStillInTheShadowMap) {
  Stage();
  // A ball of 10 cm radius: 43 pixels of radius at 2 m, 8 at 10 m, under 3 at 28 m (960 high).
  struct Case {
    float distance;
    int level;
  };
  const Case cases[] = {{2.f, 0}, {10.f, 1}, {28.f, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE("ball at " + std::to_string(c.distance) + " m");
    MeshRenderer* ball = Put(MeshShape::Sphere(0.1f), {0.f, 0.f, c.distance});
    const DrawList& list = Build();
    ASSERT_EQ(list.opaque.size(), 1u);
    const DrawBatch& b = list.opaque[0];
    EXPECT_FALSE(b.shadowOnly);
    EXPECT_EQ(Meshes::DetailLevel(b.mesh), c.level);
    EXPECT_EQ(Meshes::DetailLevel(b.shadowMesh), std::min(c.level + 1, Meshes::kDetailLevels - 1));
    EXPECT_LT(Meshes::Triangles(b.shadowMesh), Meshes::Triangles(Meshes::MeshIdFor(MeshShape::Sphere(1.f), nullptr)));
    ASSERT_EQ(list.shadow.size(), 1u);
    EXPECT_EQ(list.shadow[0].mesh, b.shadowMesh);

    // At full detail both passes draw the finest mesh.
    Renderer::Instance().SetFullDetail(true);
    const DrawList& full = Build();
    EXPECT_EQ(Meshes::DetailLevel(full.opaque[0].mesh), 0);
    EXPECT_EQ(full.shadow[0].mesh, full.opaque[0].mesh);
    Renderer::Instance().SetFullDetail(false);
    Destroy(ball->gameObject());
    RunFrames(1);
  }
  // A box has one level: it stays itself near and far.
  Put(MeshShape::Box(Vector3(0.2f)), {0.f, 0.f, 30.f});
  const DrawList& list = Build();
  ASSERT_EQ(list.opaque.size(), 1u);
  EXPECT_EQ(list.opaque[0].mesh, Meshes::MeshIdFor(MeshShape::Box(Vector3(1.f)), nullptr));
  EXPECT_EQ(list.opaque[0].shadowMesh, list.opaque[0].mesh);
}

TEST_F(DrawListTest, OffScreenThingsAreLeftOutUnlessTheyCastIntoTheShadowMapOrMayMoveAnywhere) {
  enum class Seen { Drawn, ShadowOnly, LeftOut };
  struct Case {
    const char* what;
    Vector3 at;
    bool casts;
    float reach;  // the custom shader's vertex reach; 0: no custom shader
    LightShadows shadows;
    Seen seen;
  };
  const Case cases[] = {
      {"ahead, in view", {0.f, 0.f, 10.f}, true, 0.f, LightShadows::Hard, Seen::Drawn},
      {"beside the view, inside the shadow map", {12.f, 0.f, 10.f}, true, 0.f, LightShadows::Hard, Seen::ShadowOnly},
      {"the same, casting no shadow", {12.f, 0.f, 10.f}, false, 0.f, LightShadows::Hard, Seen::LeftOut},
      {"the same, shadows off", {12.f, 0.f, 10.f}, true, 0.f, LightShadows::None, Seen::LeftOut},
      {"beside the view and the shadow map", {20.f, 0.f, 10.f}, true, 0.f, LightShadows::Hard, Seen::LeftOut},
      {"behind the camera", {0.f, 0.f, -5.f}, true, 0.f, LightShadows::Hard, Seen::LeftOut},
      {"behind, its vertices moved by up to 2 m", {0.f, 0.f, -5.f}, true, 2.f, LightShadows::Hard, Seen::LeftOut},
      {"just behind, moved by up to 6 m", {0.f, 0.f, -5.f}, true, 6.f, LightShadows::Hard, Seen::Drawn},
      {"behind, moved anywhere", {0.f, 0.f, -5.f}, true, -1.f, LightShadows::Hard, Seen::Drawn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stage(c.shadows);
    MeshRenderer* r = Put(MeshShape::Sphere(0.5f), c.at);
    r->castShadows = c.casts;
    if (c.reach != 0.f) {
      CustomShader::Hooks hooks;
      hooks.shapeWorld = "return wp + vec3(0.0, sin(uTime), 0.0);";
      hooks.vertexReach = c.reach;
      Material m("Moving");
      m.customShader = std::make_shared<CustomShader>("Moving", std::vector<CustomShader::Property>{}, hooks);
      r->SetMaterial(m);
    }
    const DrawList& list = Build();
    const bool left = c.seen == Seen::LeftOut;
    EXPECT_EQ(list.culled, left ? 1 : 0);
    ASSERT_EQ(list.opaque.size(), left ? 0u : 1u);
    if (!left) {
      EXPECT_EQ(list.opaque[0].shadowOnly, c.seen == Seen::ShadowOnly);
      EXPECT_EQ(list.shadowCasterBatches(), c.casts && c.shadows != LightShadows::None ? 1 : 0);
      // A shadow-only batch costs the main view nothing: sky and the shadow pass only.
      if (c.seen == Seen::ShadowOnly) {
        EXPECT_EQ(list.drawCalls(), 2);
      }
    }
    for (GameObject* go : {GameObject::Find("Sun"), GameObject::Find("Main Camera"), r->gameObject()}) Destroy(go);
    RunFrames(1);
  }
}

}  // namespace
