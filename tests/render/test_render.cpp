// Rendering under Xvfb with Mesa's software renderer: a known stage is drawn and captured to PNG,
// and the picture is checked where the stage says what must be seen.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "engine/Camera.h"
#include "engine/Particles.h"
#include "engine/Platform.h"
#include "engine/Render.h"
#include "engine/Renderer.h"
#include "engine/UI.h"
#include "engine/Window.h"
#include "tests/support/EngineFixture.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#pragma GCC diagnostic pop

using namespace engine;

namespace {

struct Picture {
  int w = 0, h = 0;
  std::vector<unsigned char> rgba;
  Color At(int x, int y) const {
    const unsigned char* p = &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
    return {p[0] / 255.f, p[1] / 255.f, p[2] / 255.f, p[3] / 255.f};
  }
};

bool Load(const std::filesystem::path& path, Picture& out) {
  int n = 0;
  unsigned char* data = stbi_load(path.string().c_str(), &out.w, &out.h, &n, 4);
  if (!data) return false;
  out.rgba.assign(data, data + size_t(out.w) * size_t(out.h) * 4);
  stbi_image_free(data);
  return true;
}

void ExpectNear(Color a, Color b, float tol, const char* where) {
  EXPECT_NEAR(a.r, b.r, tol) << where;
  EXPECT_NEAR(a.g, b.g, tol) << where;
  EXPECT_NEAR(a.b, b.b, tol) << where;
}

class RenderTest : public testing_support::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_TRUE(Window::Open(540, 960)) << "rendering tests need a display: run them under xvfb-run";
    ScreenCapture::SetDirectory(DataDir());
  }
  void TearDown() override {
    Window::Close();
    EngineTest::TearDown();
  }

  // Runs a frame that captures itself, and reads the picture back.
  Picture Capture(const std::string& name, int superSize = 1) {
    EXPECT_TRUE(ScreenCapture::CaptureScreenshot(name, superSize));
    Window::PollEvents();
    RunFrames(1);
    Window::Present();
    Picture p;
    EXPECT_TRUE(Load(DataDir() / name, p)) << "no picture written at " << (DataDir() / name);
    if (const char* keep = std::getenv("BOUNDLE_KEEP_SHOTS"))
      std::filesystem::copy_file(DataDir() / name, std::filesystem::path(keep) / name,
                                 std::filesystem::copy_options::overwrite_existing);
    return p;
  }

  const Color skyTop{0.20f, 0.45f, 0.90f, 1.f};
  const Color skyBottom{0.90f, 0.85f, 0.70f, 1.f};

  void KnownStage() {
    auto* sky = GameObject::Create("Sky")->AddComponent<SkyGradient>();
    sky->top = skyTop;
    sky->bottom = skyBottom;
    GameObject* light = GameObject::Create("Sun");
    light->transform()->SetEulerAngles({50.f, 30.f, 0.f});
    light->AddComponent<Light>()->shadows = LightShadows::Hard;
    GameObject* cam = GameObject::Create("Main Camera");
    cam->SetTag("MainCamera");
    cam->transform()->SetPosition({0.f, 0.f, -5.f});
    cam->AddComponent<Camera>()->fieldOfView = 50.f;
    GameObject* box = GameObject::Create("Box");
    box->transform()->SetEulerAngles({20.f, 35.f, 0.f});
    auto* r = box->AddComponent<MeshRenderer>();
    r->mesh = MeshShape::Box({1.4f, 1.4f, 1.4f});
    r->material()->SetColor("_BaseColor", Color(0.85f, 0.1f, 0.1f));
  }
};

TEST_F(RenderTest, KnownStageShowsSkyAtTheTopAndTheLitRedBoxInTheMiddle) {
  KnownStage();
  RunFrames(2);
  Picture p = Capture("stage.png");
  ASSERT_EQ(p.w, 540);
  ASSERT_EQ(p.h, 960);
  for (int x : {0, 270, 539}) ExpectNear(p.At(x, 0), skyTop, 0.02f, "top row");
  ExpectNear(p.At(270, 959), skyBottom, 0.02f, "bottom row");
  Color c = p.At(270, 480);
  EXPECT_GT(c.r, 0.35f);
  EXPECT_GT(c.r, 2.f * c.g);
  EXPECT_GT(c.r, 2.f * c.b);
  // Lit: the box's faces differ in brightness.
  Color side = p.At(230, 450), other = p.At(320, 520);
  EXPECT_GT(std::fabs(side.r - other.r) + std::fabs(c.r - other.r), 0.05f);
  // Everything of the frame is in a handful of draw calls.
  EXPECT_LE(Renderer::Instance().stats().drawCalls, 4);
}

// What stands a hand's breadth in front of a surface casts its whole shadow there (the bias
// is centimetres, not a share of the light's whole depth range, which cut such shadows down to
// stray dark fragments: the spot on a rider's thigh under the hand on the grip).
TEST_F(RenderTest, ABallJustInFrontOfAWallCastsItsShadowOnIt) {
  GameObject* light = GameObject::Create("Sun");
  light->transform()->SetEulerAngles({45.f, 0.f, 0.f});
  light->AddComponent<Light>()->shadows = LightShadows::Hard;
  GameObject* cam = GameObject::Create("Main Camera");
  cam->SetTag("MainCamera");
  cam->transform()->SetPosition({0.f, 0.f, -5.f});
  cam->AddComponent<Camera>()->fieldOfView = 50.f;
  GameObject* wall = GameObject::Create("Wall");
  wall->transform()->SetPosition({0.f, 0.f, 1.1f});  // its face at z = 1
  auto* wr = wall->AddComponent<MeshRenderer>();
  wr->mesh = MeshShape::Box({6.f, 6.f, 0.2f});
  wr->material()->SetColor("_BaseColor", Color(0.8f, 0.8f, 0.8f));
  GameObject* ball = GameObject::Create("Ball");
  ball->transform()->SetPosition({0.f, 0.f, 0.88f});  // 22 cm from the wall along the light
  auto* br = ball->AddComponent<MeshRenderer>();
  br->mesh = MeshShape::Sphere(0.1f);
  br->material()->SetColor("_BaseColor", Color(0.1f, 0.6f, 0.1f));
  RunFrames(2);
  Picture p = Capture("ball.png");
  // The wall's own shade well away from the ball, and where the ball's shadow falls below it (the
  // light comes from above, 45° down).
  const Color lit = p.At(270, 700);
  const Color shade = p.At(270, 513);
  EXPECT_GT(lit.r, 0.3f);
  EXPECT_LT(shade.r, 0.6f * lit.r) << "no shadow under the ball";
  // The shadow is whole: as wide as the ball, not a sliver.
  int dark = 0;
  for (int x = 220; x <= 320; ++x) dark += p.At(x, 513).r < 0.6f * lit.r ? 1 : 0;
  EXPECT_GE(dark, 20);
}

TEST_F(RenderTest, CaptureAtTwiceTheWindowSizeDoublesBothSides) {
  KnownStage();
  RunFrames(1);
  Picture p = Capture("double.png", 2);
  EXPECT_EQ(p.w, 1080);
  EXPECT_EQ(p.h, 1920);
  ExpectNear(p.At(540, 0), skyTop, 0.02f, "top row");
  EXPECT_GT(p.At(540, 960).r, 0.35f);
}

TEST_F(RenderTest, UiShadowsAndParticlesDrawOverTheStage) {
  KnownStage();
  GameObject* ground = GameObject::Create("Ground");
  ground->transform()->SetPosition({0.f, -1.2f, 0.f});
  auto* g = ground->AddComponent<MeshRenderer>();
  g->mesh = MeshShape::Plane(20.f, 20.f);
  g->material()->SetColor(Color(0.6f, 0.8f, 0.5f));
  GameObject* ball = GameObject::Create("Ball");
  ball->transform()->SetPosition({1.6f, 0.6f, 0.5f});
  auto* br = ball->AddComponent<MeshRenderer>();
  br->mesh = MeshShape::Sphere(0.5f);
  br->material()->SetColor(Color(0.95f, 0.8f, 0.2f));
  br->material()->SetFloat("_Smoothness", 0.8f);
  GameObject* capsule = GameObject::Create("Capsule");
  capsule->transform()->SetPosition({-1.7f, 0.f, 0.5f});
  auto* cr = capsule->AddComponent<MeshRenderer>();
  cr->mesh = MeshShape::Capsule(0.35f, 1.6f);
  cr->material()->SetColor(Color(0.2f, 0.5f, 0.95f));
  GameObject* glass = GameObject::Create("Glass");
  glass->transform()->SetPosition({0.9f, -0.6f, -1.5f});
  auto* gr = glass->AddComponent<MeshRenderer>();
  gr->mesh = MeshShape::Cylinder(0.3f, 0.8f);
  gr->material()->surface = Material::Surface::Transparent;
  gr->material()->SetColor(Color(1.f, 1.f, 1.f, 0.4f));

  GameObject* fx = GameObject::Create("Confetti");
  fx->transform()->SetPosition({0.f, 1.2f, 0.f});
  auto* ps = fx->AddComponent<ParticleSystem>();
  ps->main.startColor = Color(1.f, 0.9f, 0.2f);
  ps->main.startSize = 0.25f;
  ps->main.startSpeed = 2.f;
  ps->emission.rateOverTime = 60.f;
  ps->shape.angle = 35.f;
  ps->shape.radius = 0.2f;

  GameObject* canvas = GameObject::Create("Canvas");
  canvas->AddComponent<Canvas>();
  GameObject* button = GameObject::Create("Play", canvas->transform());
  button->AddComponent<RectTransform>()->Place({0.5f, 0.15f}, {560.f, 180.f});
  auto* img = button->AddComponent<Image>();
  img->color = Color(0.1f, 0.75f, 0.35f);
  img->cornerRadius = 90.f;
  img->outlineWidth = 8.f;
  img->outlineColor = Color(1.f, 1.f, 1.f);
  img->shadow = true;
  button->AddComponent<Button>();
  GameObject* label = GameObject::Create("Label", button->transform());
  auto* t = label->AddComponent<Text>();
  t->text = "PLAY";
  t->fontSize = 90.f;
  t->bold = true;
  GameObject* ring = GameObject::Create("Ring", canvas->transform());
  ring->AddComponent<RectTransform>()->Place({0.5f, 0.85f}, {260.f, 260.f});
  auto* ri = ring->AddComponent<Image>();
  ri->type = Image::Type::Filled;
  ri->fillMethod = Image::FillMethod::Radial360;
  ri->fillAmount = 0.7f;
  ri->cornerRadius = 130.f;
  ri->color = Color(1.f, 0.45f, 0.1f);
  GameObject* icon = GameObject::Create("Icon", canvas->transform());
  icon->AddComponent<RectTransform>()->Place({0.15f, 0.93f}, {120.f, 120.f});
  auto* it = icon->AddComponent<Text>();
  it->SetIcon(0xf013);  // the cog
  it->fontSize = 100.f;

  RunFrames(30);
  Picture p = Capture("showcase.png");
  // The play button's green under its label, low on the screen (540x960 shows the canvas at 0.5).
  Rect r = button->GetComponent<RectTransform>()->ScreenRect();
  Color edge = p.At(int(r.x + 30), int(r.center().y));
  EXPECT_GT(edge.g, 0.6f);
  EXPECT_LT(edge.r, 0.3f);
  // The label's white strokes are somewhere in the button's middle.
  int white = 0;
  for (int y = int(r.y + 10); y < int(r.y + r.height - 10); ++y)
    for (int x = int(r.x + 60); x < int(r.x + r.width - 60); ++x) {
      Color c = p.At(x, y);
      white += c.r > 0.9f && c.g > 0.9f && c.b > 0.9f;
    }
  EXPECT_GT(white, 200) << "the button label is not drawn";
  // The ring is filled at 12 o'clock plus a bit clockwise, empty just before 12.
  Rect rr = ring->GetComponent<RectTransform>()->ScreenRect();
  Color filled = p.At(int(rr.center().x + 25), int(rr.y + 20));
  Color empty = p.At(int(rr.center().x - 25), int(rr.y + 20));
  EXPECT_GT(filled.r, 0.9f);
  EXPECT_LT(filled.b, 0.3f);
  EXPECT_GT(std::fabs(empty.r - filled.r) + std::fabs(empty.b - filled.b), 0.3f);
  EXPECT_GE(Renderer::Instance().stats().uiDrawCalls, 4);
  EXPECT_GT(Renderer::Instance().stats().particles, 10);
}

// Two bodies of parts on bones, each with its own material instance of one custom shader: the
// shader picks each part's colour from the material's named colours and widens the body by a named
// float. Both bodies draw in one call per mesh, and a bone scaled to zero hides its part.
TEST_F(RenderTest, CustomShaderReadsEachBodysOwnPropertiesInOneInstancedCall) {
  KnownStage();
  GameObject::Find("Box")->SetActive(false);
  auto shader = std::make_shared<CustomShader>(
      "TwoTone", std::vector<CustomShader::Property>{{"_Top_Color", true}, {"_Bottom_Color", true}, {"_Wide", false}},
      CustomShader::Hooks{"return vec3(p.x * (1.0 + _Wide), p.y, p.z);", "",
                          "albedo.rgb = PART.x > 0.5 ? _Top_Color.rgb : _Bottom_Color.rgb;"});
  auto body = [&](const char* name, float x, Color top, Color bottom, float wide) {
    GameObject* root = GameObject::Create(name);
    root->transform()->SetPosition({x, 0.f, 0.f});
    GameObject* upper = GameObject::Create("Upper", root->transform());
    upper->transform()->SetLocalPosition({0.f, 0.6f, 0.f});
    GameObject* hidden = GameObject::Create("Hidden", root->transform());
    hidden->transform()->SetLocalScale(Vector3(0.f));
    auto* r = root->AddComponent<SkinnedMeshRenderer>();
    r->AddPart(upper->transform(), MeshShape::Box({0.5f, 0.5f, 0.5f}), Vector3(0.f), Identity(), Color::White(),
               Vector4(1.f, 0.f, 0.f, 0.f));
    r->AddPart(root->transform(), MeshShape::Box({0.5f, 0.5f, 0.5f}), {0.f, -0.3f, 0.f}, Identity(), Color::White());
    r->AddPart(hidden->transform(), MeshShape::Sphere(2.f), Vector3(0.f), Identity(), Color::White());
    Material m("Body");
    m.customShader = shader;
    r->SetMaterial(m);
    r->material()->SetColor("_Top_Color", top);
    r->material()->SetColor("_Bottom_Color", bottom);
    r->material()->SetFloat("_Wide", wide);
    return r;
  };
  body("Left", -0.8f, Color(1.f, 0.1f, 0.1f), Color(0.1f, 0.1f, 1.f), 0.f);
  body("Right", 0.8f, Color(0.1f, 1.f, 0.1f), Color(1.f, 1.f, 0.1f), 1.f);
  RunFrames(1);

  const DrawList& list = Renderer::Instance().BuildDrawList(540, 960);
  EXPECT_EQ(list.objectCount(), 4) << "the zero-scaled bone's sphere is not drawn";
  ASSERT_EQ(list.opaque.size(), 1u) << "both bodies' boxes share one batch";
  EXPECT_EQ(list.opaque[0].count, 4);
  EXPECT_EQ(list.opaque[0].shader, shader->id());

  Picture p = Capture("custom.png");
  // Projected centres: the camera at z = -5 with a 50 degree view; one unit is about 206 pixels.
  auto at = [&](float x, float y) { return p.At(int(270 + x * 206.f), int(480 - y * 206.f)); };
  Color leftTop = at(-0.8f, 0.6f), leftBottom = at(-0.8f, -0.3f);
  Color rightTop = at(0.8f, 0.6f), rightBottom = at(0.8f, -0.3f);
  EXPECT_GT(leftTop.r, 2.f * leftTop.g) << "left upper part takes its body's top colour";
  EXPECT_GT(leftBottom.b, 2.f * leftBottom.r);
  EXPECT_GT(rightTop.g, 2.f * rightTop.r);
  EXPECT_GT(rightBottom.r, 2.f * rightBottom.b);
  // The right body is twice as wide: 0.4 units out from its centre is still the box.
  Color rightEdge = at(0.8f + 0.4f, 0.6f), leftEdge = at(-0.8f - 0.4f, 0.6f);
  EXPECT_GT(rightEdge.g, 2.f * rightEdge.r);
  ExpectNear(leftEdge, at(0.f, 0.6f), 0.05f, "beside the narrow body is the sky");
}

}  // namespace

namespace {

TEST_F(RenderTest, AScenePictureLeavesTheUiOutIsCutToShapeAndShowsOnAnOutlinedImage) {
  KnownStage();
  // A white panel over the middle of the screen: the scene picture must not show it.
  GameObject* canvasGo = GameObject::Create("Canvas");
  canvasGo->AddComponent<Canvas>();
  canvasGo->AddComponent<RectTransform>();
  GameObject* panel = GameObject::Create("Panel", canvasGo->transform());
  panel->AddComponent<RectTransform>()->Place({0.5f, 0.5f}, {400.f, 400.f});
  panel->AddComponent<Image>()->color = Color::White();
  RunFrames(2);
  ASSERT_TRUE(ScreenCapture::CaptureScenePicture("scene.png", 2.f));
  Window::PollEvents();
  RunFrames(1);
  Window::Present();
  Picture shot;
  ASSERT_TRUE(Load(DataDir() / "scene.png", shot));
  EXPECT_EQ(shot.w, 540);
  EXPECT_EQ(shot.h, 270) << "the middle of the frame, twice as wide as high";
  Color middle = shot.At(270, 135);
  EXPECT_GT(middle.r, 2.f * middle.g) << "the red box, not the white panel";

  // The picture on an image with an outline: the inside shows the picture, the edge the outline.
  panel->SetActive(false);
  GameObject* frame = GameObject::Create("Frame", canvasGo->transform());
  frame->AddComponent<RectTransform>()->Place({0.5f, 0.5f}, {800.f, 400.f});
  auto* img = frame->AddComponent<Image>();
  img->sprite = (DataDir() / "scene.png").string();
  img->outlineWidth = 20.f;
  img->outlineColor = Color(0.f, 0.f, 1.f, 1.f);
  RunFrames(1);
  Picture p = Capture("pictured.png");
  Color inside = p.At(270, 480);
  EXPECT_GT(inside.r, 2.f * inside.g) << "the picture's red box in the middle of the image";
  Color edge = p.At(270, 480 - 100 + 2);
  EXPECT_GT(edge.b, 0.8f) << "the outline round the picture";
  EXPECT_LT(edge.r, 0.2f);
}

}  // namespace

namespace {

// A high sun over a lawn, a ball hanging above it in view, and a box high above the camera's view
// whose shadow still falls on the lawn in view. The camera looks down from the side, so the ball
// and both shadows are seen apart.
class ShadowStageTest : public RenderTest {
 protected:
  Camera* camera = nullptr;
  Light* light = nullptr;
  void Build() {
    GameObject::Create("Sky")->AddComponent<SkyGradient>();
    GameObject* sun = GameObject::Create("Sun");
    sun->transform()->SetEulerAngles({75.f, 20.f, 0.f});
    light = sun->AddComponent<Light>();
    light->shadows = LightShadows::Hard;
    light->shadowStrength = 0.8f;
    GameObject* cam = GameObject::Create("Main Camera");
    cam->SetTag("MainCamera");
    cam->transform()->SetPosition({0.f, 3.f, -4.f});
    cam->transform()->SetEulerAngles({36.87f, 0.f, 0.f});
    camera = cam->AddComponent<Camera>();
    camera->fieldOfView = 50.f;
    auto shape = [](const char* name, MeshShape mesh, Vector3 at, Color c) {
      GameObject* go = GameObject::Create(name);
      go->transform()->SetPosition(at);
      auto* r = go->AddComponent<MeshRenderer>();
      r->mesh = mesh;
      r->material()->SetColor(c);
      return r;
    };
    shape("Lawn", MeshShape::Plane(20.f, 20.f), Vector3(0.f), Color(0.6f, 0.8f, 0.5f))->castShadows = false;
    shape("Ball", MeshShape::Sphere(0.5f), {0.f, 1.5f, 0.f}, Color(0.95f, 0.8f, 0.2f));
    shape("HighBox", MeshShape::Box(Vector3(0.5f)), {-0.9f, 6.f, 0.f}, Color(0.3f, 0.3f, 0.9f));
    shape("FarAway", MeshShape::Sphere(0.5f), {200.f, 1.f, 0.f}, Color(0.9f, 0.2f, 0.2f));
  }
  // The lawn's pixel where the sun casts a point above it, moved along the lawn by `offset`.
  Color Ground(const Picture& p, Vector3 above, Vector3 offset = Vector3(0.f)) const {
    const Vector3 d = light->direction();
    const Vector3 world = above - d * (above.y / d.y) + offset;
    Vector3 v = camera->WorldToViewportPoint(world, float(p.w) / float(p.h));
    return p.At(int(v.x * float(p.w)), int((1.f - v.y) * float(p.h)));
  }
  static float Brightness(Color c) { return c.r + c.g + c.b; }
};

TEST_F(ShadowStageTest, ShadowsFallWhereTheyDidWithCoarseCastersAndOffScreenCastersStillCast) {
  Build();
  RunFrames(2);
  Renderer& renderer = Renderer::Instance();
  // The same frame drawn twice: every mesh at its finest, then as the game draws it.
  renderer.SetFullDetail(true);
  Picture fine = Capture("shadow_fine.png");
  renderer.SetFullDetail(false);
  RunFrames(1);
  const RenderStats stats = renderer.stats();
  Picture coarse = Capture("shadow_coarse.png");

  // The shadow pass draws the ball coarser than the main view does.
  EXPECT_GT(stats.shadowTriangles, 0);
  EXPECT_LT(stats.shadowTriangles * 2, stats.mainTriangles);
  const DrawList& list = renderer.BuildDrawList(540, 960);
  EXPECT_EQ(list.culled, 1) << "only the far-away sphere is left out";
  bool boxShadowOnly = false;
  for (const DrawBatch& b : list.opaque) boxShadowOnly |= b.shadowOnly && b.mesh == Meshes::MeshIdFor(MeshShape::Box(Vector3(1.f)), nullptr);
  EXPECT_TRUE(boxShadowOnly) << "the box above the view is drawn into the shadow map only";

  const Color lit = Ground(coarse, {1.2f, 0.f, 1.2f});
  struct Spot {
    Vector3 caster, offset;
    bool dark;
    const char* what;
  };
  const Vector3 ball{0.f, 1.5f, 0.f}, box{-0.9f, 6.f, 0.f};
  const Spot spots[] = {
      {ball, {0.f, 0.f, 0.f}, true, "in the middle of the ball's shadow"},
      {ball, {0.4f, 0.f, 0.f}, true, "inside the ball's shadow, near its side"},
      {ball, {0.f, 0.f, -0.3f}, true, "inside the ball's shadow, its near side"},
      {ball, {0.75f, 0.f, 0.f}, false, "just beside the ball's shadow"},
      {box, {0.f, 0.f, 0.f}, true, "in the shadow of the box above the view"},
      {box, {-0.45f, 0.f, 0.f}, false, "beside the box's shadow"},
  };
  for (const Spot& s : spots) {
    for (const Picture* p : {&fine, &coarse}) {
      const float b = Brightness(Ground(*p, s.caster, s.offset));
      if (s.dark) EXPECT_LT(b, 0.6f * Brightness(lit)) << s.what << (p == &fine ? " (finest)" : "");
      else EXPECT_GT(b, 0.9f * Brightness(lit)) << s.what << (p == &fine ? " (finest)" : "");
    }
  }
  // The ball's shadow covers the same ground either way, to within its rim.
  int fineDark = 0, coarseDark = 0, differ = 0;
  for (int y = 0; y < fine.h; ++y)
    for (int x = 0; x < fine.w; ++x) {
      const bool a = Brightness(fine.At(x, y)) < 0.6f * Brightness(lit);
      const bool b = Brightness(coarse.At(x, y)) < 0.6f * Brightness(lit);
      fineDark += a;
      coarseDark += b;
      differ += a != b;
    }
  EXPECT_GT(fineDark, 1000);
  EXPECT_LT(differ, fineDark / 20) << "fine " << fineDark << " dark pixels, coarse " << coarseDark;
}

}  // namespace
