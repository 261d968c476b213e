/*
 * Builds the three stages, beach, city and volcano, out of primitive shapes, particle systems and
 * a few custom shaders. All() pairs a map name with its builder, and a builder defines the layers
 * first, then sets sky and ground, places scenery, and ends with crowd, reactions, wind and
 * collectables. Nearly every object passes through Make, which creates and places it, and Paint,
 * which gives it a mesh and material. Shaders and the palm's animator controller are built once
 * and shared by later calls. The wind looks up the object tagged "Player" while the stage is being
 * built, so that object has to exist by then to be linked.
 */
#include "assets/ContentScenes.h"

#include <cmath>
#include <memory>
#include <vector>

#include "assets/GameScene.h"
#include "assets/ParticleBursts.h"
#include "engine/Particles.h"
#include "engine/Physics.h"
#include "engine/Render.h"
#include "jumper/HitCollider.h"
#include "assets/Spectator.h"
#include "content/DataFiles.h"
#include "engine/Audio.h"
#include "scenery/Ambient.h"
#include "scenery/Item.h"
#include "scenery/SceneController.h"

using engine::Color;
using engine::GameObject;
using engine::MeshShape;
using engine::Vector3;

namespace ContentScenes {

namespace {
// One holder for the "volcano" section of the tuning data, shared by all callers of
// VolcanoLayout::Get.
GameData::TunedSection<VolcanoLayout> g_volcano("volcano");
}  // namespace

// Starts from a default layout and passes each default as the fallback of its own read, so the
// initial values of the struct stay the single place for defaults. The pair in braces is the range
// given for the field. A new field needs its key in AllowOnly as well as a read here, since the
// two lists are kept by hand.
VolcanoLayout VolcanoLayout::Parse(const DataNode& v) {
  v.AllowOnly({"basaltWidth", "lavaWidth", "brazierX", "brazierHeight", "fireSize", "warnDistance"});
  VolcanoLayout l;
  l.basaltWidth = v.Float("basaltWidth", l.basaltWidth, {1, 100});
  l.lavaWidth = v.Float("lavaWidth", l.lavaWidth, {0.5, 100});
  l.brazierX = v.Float("brazierX", l.brazierX, {0, 200});
  l.brazierHeight = v.Float("brazierHeight", l.brazierHeight, {0.1, 5});
  l.fireSize = v.Vec3("fireSize", l.fireSize, {0.05, 5});
  l.warnDistance = v.Float("warnDistance", l.warnDistance, {0, 100});
  return l;
}

const VolcanoLayout& VolcanoLayout::Get() { return g_volcano.Get(); }

namespace {
// Position and rotation are local to the parent; with no parent they place the object in the scene
// directly. Angles are Euler degrees.
GameObject* Make(const char* name, engine::Transform* parent = nullptr, Vector3 pos = Vector3(0.f),
                 Vector3 euler = Vector3(0.f)) {
  GameObject* go = GameObject::Create(name, parent);
  go->transform()->SetLocalPosition(pos);
  go->transform()->SetLocalEulerAngles(euler);
  return go;
}

// Adds a new renderer on each call, so it is meant for an object that has none yet; to change the
// look later, go through the returned renderer, as the halo and the heat strips do. The material
// is named after the object. Emission is set only when its channels add up to more than zero, so
// the default black leaves that property untouched.
engine::MeshRenderer* Paint(GameObject* go, MeshShape shape, Color c, float smoothness = 0.2f,
                            Color emission = Color::Black()) {
  auto* r = go->AddComponent<engine::MeshRenderer>();
  r->SetMesh(shape);
  engine::Material m(go->name(), engine::Material::Shader::Lit, c);
  m.SetFloat("_Smoothness", smoothness);
  if (emission.r + emission.g + emission.b > 0.f) m.SetColor("_EmissionColor", emission);
  r->SetMaterial(m);
  return r;
}

// A piece of ground: a static box whose top face is at `top`, tagged "ground".
GameObject* Ground(const char* name, float centerX, float width, float top, float depth, Color c) {
  // The box is 1 high, so its centre lies half a unit under the top: a top of 0 gives y = -0.5.
  // The object starts at z = 0, and the builders then move it to z = 1.85, repeating the -0.5
  // because SetPosition replaces the whole position. Collider and mesh get the same size and must
  // be changed together.
  GameObject* g = Make(name, nullptr, {centerX, top - 0.5f, 0.f});
  g->SetTag("ground");
  g->AddComponent<engine::BoxCollider>()->SetSize({width, 1.f, depth});
  Paint(g, MeshShape::Box({width, 1.f, depth}), c);
  return g;
}

// The ambient intensity is handed over separately from the two colours, so a stage can be darkened
// without changing its sky: the beach uses 0.5 and the volcano 0.35.
void Sky(Color top, Color bottom, float ambient) {
  auto* sky = Make("Sky")->AddComponent<engine::SkyGradient>();
  sky->top = top;
  sky->bottom = bottom;
  sky->ambientIntensity = ambient;
}

// --- shaders of the scenery -------------------------------------------------------------------------

// Palm leaves let the sun through when the camera looks towards it ("_intensity").
std::shared_ptr<const engine::CustomShader> PalmShader() {
  // PART is the vector given with a body part in AddPart. PalmTree gives its leaves an x of 1,
  // which is what the test against 0.5 picks out, so trunk and coconuts keep their plain colour.
  // The static pointer makes all palms share one shader.
  static auto s = std::make_shared<engine::CustomShader>(
      "Palm", std::vector<engine::CustomShader::Property>{{"_intensity", false}},
      engine::CustomShader::Hooks{"", "",
                                  "if (PART.x > 0.5) {\n"
                                  "  albedo.rgb = mix(albedo.rgb, albedo.rgb * vec3(1.15, 1.3, 0.75), _intensity);\n"
                                  "  emission += albedo.rgb * 0.35 * _intensity;\n"
                                  "}"});
  return s;
}

// Seagulls flap and circle; "_offset" puts each one at its own point of the loop.
std::shared_ptr<const engine::CustomShader> SeagullShader() {
  // The angle grows by 0.4 a second, so one loop takes about 15.7 seconds, and an _offset of 1
  // moves a bird a quarter turn (1.5708) ahead. The path is an ellipse 3.5 wide and 1.5 deep
  // around the anchor, with a height change of 0.4 that runs twice a loop. The wing test relies on
  // SeagullBird passing +1 or -1 as PART.y for the wings.
  static auto s = std::make_shared<engine::CustomShader>(
      "Seagull", std::vector<engine::CustomShader::Property>{{"_offset", false}},
      engine::CustomShader::Hooks{
          // Wings (PART.y = side) bend up and down at their tips.
          "float flap = sin(uTime * 7.0 + _offset * 5.0) * 0.9;\n"
          "if (PART.y != 0.0) p.y += (p.x * PART.y + 0.5) * flap;\n"
          "return p;",
          // The whole bird circles about its own anchor, turned along its way.
          "float a = uTime * 0.4 + _offset * 1.5708;\n"
          "vec3 d = wp - ANCHOR;\n"
          "float c = cos(a), s = sin(a);\n"
          "d = vec3(c * d.x + s * d.z, d.y, -s * d.x + c * d.z);\n"
          "return ANCHOR + d + vec3(sin(a) * 3.5, sin(a * 2.0) * 0.4, cos(a) * 1.5);",
          ""});
  return s;
}

// The sun's glare fades with "_target".
std::shared_ptr<const engine::CustomShader> GlareShader() {
  // Alpha and emission are scaled by the same value; fading alpha alone would leave the emission
  // at full strength. At 0 both are gone, at 1 the material shows as it was set.
  static auto s = std::make_shared<engine::CustomShader>(
      "SunGlare", std::vector<engine::CustomShader::Property>{{"_target", false}},
      engine::CustomShader::Hooks{"", "", "albedo.a *= _target;\nemission *= _target;"});
  return s;
}

// A wave crest rolls in to the shore ("_Translation") and rises and falls ("_WaveHeight"); lava
// flows and glows with the same two values.
std::shared_ptr<const engine::CustomShader> WaveShader() {
  // The crest moves towards negative z, to the shore, by 0.22 for each unit of _Translation. Its
  // alpha stays full up to a translation of 5 and reaches zero at 30; at 15 the crest has moved
  // 3.3 and has 0.6 of its alpha. The fade needs a transparent surface, which WaveCrest sets.
  static auto s = std::make_shared<engine::CustomShader>(
      "Wave", std::vector<engine::CustomShader::Property>{{"_WaveHeight", false}, {"_Translation", false}},
      engine::CustomShader::Hooks{"", "return wp + vec3(0.0, _WaveHeight * 0.35, -_Translation * 0.22);",
                                  "albedo.a *= clamp(1.2 - _Translation / 25.0, 0.0, 1.0);"});
  return s;
}

// Changes colour only and leaves the surface flat. The sine makes bands along z, and the
// smoothstep from 0.93 keeps just their peaks as thin glints. At the middle of a peak the mix is
// 0.35 with a _WaveHeight of 0 and 0.65 with 1.
std::shared_ptr<const engine::CustomShader> SeaShader() {
  static auto s = std::make_shared<engine::CustomShader>(
      "Sea", std::vector<engine::CustomShader::Property>{{"_WaveHeight", false}, {"_Translation", false}},
      engine::CustomShader::Hooks{"", "",
                                  "float band = sin(vWorldPos.z * 1.7 + vWorldPos.x * 0.15 + _Translation * 1.3);\n"
                                  "float glint = smoothstep(0.93, 1.0, band) * (0.35 + _WaveHeight * 0.3);\n"
                                  "albedo.rgb = mix(albedo.rgb, vec3(0.9, 0.97, 1.0), glint);"});
  return s;
}

std::shared_ptr<const engine::CustomShader> LavaShader() {
  static auto s = std::make_shared<engine::CustomShader>(
      "Lava", std::vector<engine::CustomShader::Property>{{"_WaveHeight", false}, {"_Translation", false}},
      engine::CustomShader::Hooks{
          "", "",
          "vec2 q = vWorldPos.xz * 1.3 + vec2(_Translation * 0.12, _Translation * 0.05);\n"
          "float n = sin(q.x * 2.1 + sin(q.y * 1.7)) * sin(q.y * 2.6 + sin(q.x * 1.3 + _Translation * 0.2));\n"
          "float hot = smoothstep(-0.2, 0.9, n) * (0.75 + 0.25 * _WaveHeight);\n"
          "albedo.rgb = mix(vec3(0.35, 0.05, 0.02), vec3(1.0, 0.55, 0.1), hot);\n"
          "emission = mix(vec3(0.5, 0.08, 0.0), vec3(1.3, 0.75, 0.2), hot);"});
  return s;
}

// The material is returned by value so the caller can still set surface, smoothness or shader type
// before handing it to a renderer. The shader object itself is shared between materials; what
// differs per material is set on the material.
engine::Material ShaderMaterial(const char* name, const std::shared_ptr<const engine::CustomShader>& shader, Color c) {
  engine::Material m(name, engine::Material::Shader::Lit, c);
  m.customShader = shader;
  return m;
}

// --- pieces every stage has ---------------------------------------------------------------------------

// A one-shot burst of particles: short, quick to fade, from a narrow cone or a small ball.
engine::ParticleSystem* Burst(GameObject* go, int count, Color a, Color b, float speed, float size, float life,
                              float gravity, engine::ParticleShapeType shape, uint32_t seed) {
  // The settings in braces are the same for all bursts here. Callers adjust the returned system
  // afterwards when they need a longer duration, another radius or a different emission, as the
  // cannons and fireworks do.
  return AddBurst(go, count, a, b, speed, size, life, gravity, shape, seed,
                  {.duration = 0.2f, .slowest = 0.4f, .radius = 0.25f, .coneAngle = 20.f, .fadeFrom = 0.75f});
}

// A collectable in reach of a good jump: a glowing gem that spins and bobs over a soft halo, on
// the layer "Item"; it bursts into sparks when picked.
void Collectable(Vector3 pos, Item::ItemType type, Color c) {
  // Builds the root with body, collider and Item, then hangs the visible parts below it. The order
  // matters at the end: ItemFloat is given the gem, the core's renderer and the burst, so these
  // have to exist first.
  GameObject* go = Make("Item", nullptr, pos);
  go->SetLayer(engine::Layers::NameToLayer("Item"));
  // Kinematic and without gravity, the item hangs where it is placed instead of falling. The
  // trigger collider reports contact without pushing the jumper away. Its radius of 0.3 is
  // slightly smaller than the visible halo of 0.34.
  auto* rb = go->AddComponent<engine::Rigidbody>();
  rb->SetIsKinematic(true);
  rb->SetUseGravity(false);
  auto* col = go->AddComponent<engine::SphereCollider>();
  col->SetRadius(0.3f);
  col->SetIsTrigger(true);
  go->AddComponent<Item>()->itemType = type;
  // The gem is a child of its own, so it can be handed to ItemFloat as the visual while the root,
  // which carries the collider, stays a separate transform.
  GameObject* gem = Make("Gem", go->transform());
  GameObject* core = Make("Core", gem->transform(), Vector3(0.f), {45.f, 0.f, 45.f});
  auto* r = Paint(core, MeshShape::Box({0.26f, 0.26f, 0.26f}), c, 0.9f, Color(c.r * 0.6f, c.g * 0.6f, c.b * 0.6f));
  for (float side : {1.f, -1.f})
    Paint(Make("Tip", gem->transform(), {0.f, side * 0.2f, 0.f}, {side > 0 ? 0.f : 180.f, 0.f, 0.f}),
          MeshShape::Cone(0.13f, 0.22f), c, 0.9f, Color(c.r * 0.5f, c.g * 0.5f, c.b * 0.5f));
  GameObject* halo = Make("Halo", go->transform());
  auto* hr = Paint(halo, MeshShape::Sphere(0.34f), Color(c.r, c.g, c.b, 0.12f), 0.f, Color(c.r * 0.5f, c.g * 0.5f, c.b * 0.5f));
  // The halo's alpha of 0.12 needs a transparent surface; Paint makes a material without setting
  // one, so it is changed on the renderer's material afterwards.
  hr->material()->surface = engine::Material::Surface::Transparent;
  hr->castShadows = false;
  GameObject* sparks = Make("PickBurst", go->transform());
  auto* burst = Burst(sparks, 40, c, Color::White(), 4.f, 0.12f, 0.8f, 0.3f, engine::ParticleShapeType::Sphere,
                      uint32_t(int(type) + 11));
  burst->additive = true;
  auto* look = go->AddComponent<ItemFloat>();
  look->visual = gem->transform();
  look->glow = r;
  look->burst = burst;
  look->glowColor = c;
  // The phase comes from the x position, so items at different x do not move in step: x = 1.2
  // gives 0.84 and x = -1.4 gives -0.98. Two items at the same x would share a phase.
  look->phase = pos.x * 0.7f;
}

// The stands' crowd: rows of spectators watching the stage, with their voice.
void Crowd(const std::vector<Spectators::Row>& rows) {
  GameObject* crowd = Make("Crowd");
  auto* voice = crowd->AddComponent<CrowdVoice>();
  auto* src = crowd->AddComponent<engine::AudioSource>();
  // The source gets its clip and volume but is not started here, unlike the wind; CrowdVoice
  // receives it as its voice.
  src->clip = engine::Clips::Get("cheer");
  src->volume = 0.35f;
  voice->voice = src;
  Spectators::PlaceCrowd(crowd->transform(), rows, {0.f, 1.2f, 0.f});
}

// The front of the stage towards the pit: a wall with a trim of two alternating colours.
void FrontWall(Color wall, Color a, Color b) {
  // The wall's top is at y = 0, level with the ground, and its back face at z = -1.80 meets the
  // front edge of the ground. The trim sits 0.03 further forward so that it stands out from the
  // wall instead of sharing its face.
  Paint(Make("FrontWall", nullptr, {0.f, -0.5f, -1.82f}), MeshShape::Box({400.f, 1.f, 0.04f}), wall);
  // Sixty pieces, each 0.5 wide, follow each other without gaps from x = -15.25 to 14.75. The wall
  // itself is 400 wide, so beyond that range it has no trim.
  for (int i = 0; i < 60; ++i)
    Paint(Make("Trim", nullptr, {-15.f + 0.5f * float(i), -0.06f, -1.85f}), MeshShape::Box({0.5f, 0.1f, 0.03f}),
          i % 2 ? a : b, 0.4f);
}

// Steps of the stands behind the stage, and the pit in front of it.
void Stands(Color c, float width) {
  // Each step is a full block from the ground up, because the centre rises by 0.25 while the
  // height grows by 0.5: the tops are at 0.4, 0.9 and 1.4. Depth and spacing are both 1.2, so the
  // blocks touch. The rows passed to Crowd use the first two tops, y = 0.4 at z = 5.1 and y = 0.9
  // at z = 6.3, and have to follow any change here. Each step back is 8 percent darker.
  for (int i = 0; i < 3; ++i)
    Paint(Make("Stand", nullptr, {0.f, 0.2f + 0.25f * float(i), 5.1f + 1.2f * float(i)}),
          MeshShape::Box({width, 0.4f + 0.5f * float(i), 1.2f}), Color(c.r * (1.f - 0.08f * i), c.g * (1.f - 0.08f * i), c.b * (1.f - 0.08f * i)));
}

// Two pairs of colours, each used as the two ends of a burst's colour range. The builders fill it
// by position, so the order of the fields matters.
struct StageLook {
  Color confettiA, confettiB;
  Color booA, booB;
};

// The scene controller with its cheers, boos, confetti cannons (level 1) and fireworks (level 2).
void Reactions(const StageLook& look) {
  // Everything below is a child of the controller and is registered with it in one of four lists:
  // positive reactions, negative reactions, and the callbacks for level 1 and level 2. Nothing is
  // played here. Random seeds are kept apart by group, around 100, 200, 300 and 400, so no two
  // systems in this function share one.
  GameObject* ctl = Make("SceneController");
  auto* sc = ctl->AddComponent<SceneController>();
  auto* spawner = ctl->AddComponent<ItemSpawner>();
  sc->itemSpawner = spawner;
  const Color palette[] = {Color(1.f, 0.3f, 0.4f), Color(1.f, 0.85f, 0.2f), Color(0.3f, 0.8f, 1.f),
                           Color(0.5f, 1.f, 0.4f), Color(1.f, 0.5f, 0.1f), Color(0.8f, 0.4f, 1.f)};
  // Cheers: confetti puffs over the stands and beside the stage.
  const Vector3 cheerSpots[] = {{-3.2f, 2.6f, 5.8f}, {-1.2f, 2.9f, 6.2f}, {1.2f, 2.9f, 6.2f}, {3.2f, 2.6f, 5.8f},
                                {-2.2f, 1.4f, -2.6f}, {2.2f, 1.4f, -2.6f}, {-4.2f, 3.2f, 3.f},  {4.2f, 3.2f, 3.f}};
  // There are eight spots and six palette colours, so the last two wrap round to the first two.
  // The second colour alternates between the stage's own confetti colours.
  for (int i = 0; i < 8; ++i) {
    GameObject* go = Make("Cheer", ctl->transform(), cheerSpots[i]);
    auto* ps = Burst(go, 60, palette[i % 6], i % 2 ? look.confettiA : look.confettiB, 4.5f, 0.11f, 1.8f, 0.5f,
                     engine::ParticleShapeType::Hemisphere, uint32_t(100 + i));
    sc->positiveReactions.emplace_back(ps);
  }
  // Boos: small grey clouds of disappointment over the stands.
  const Vector3 booSpots[] = {{-3.f, 2.5f, 5.8f}, {-1.f, 2.7f, 6.3f}, {1.2f, 2.7f, 6.3f}, {3.2f, 2.5f, 5.8f}};
  for (int i = 0; i < 4; ++i) {
    GameObject* go = Make("Boo", ctl->transform(), booSpots[i]);
    // The slightly negative gravity makes the clouds drift up instead of falling like confetti,
    // and the low speed keeps them together. The radius is then doubled from Burst's 0.25 to 0.5
    // to make a wide puff.
    auto* ps = Burst(go, 14, look.booA, look.booB, 0.6f, 0.32f, 1.8f, -0.03f, engine::ParticleShapeType::Sphere,
                     uint32_t(200 + i));
    ps->shape.radius = 0.5f;
    sc->negativeReactions.emplace_back(ps);
  }
  // Level 1: confetti cannons at both sides of the stage shoot streams up.
  std::vector<engine::Handle<engine::ParticleSystem>> cannons;
  // The side value mirrors position and tilt together: the cannon at x = 2.6 is turned by +20
  // degrees and the one at -2.6 by -20, so both lean in over the stage. Tube, bands, muzzle and
  // stream are children of the barrel and take the tilt from it.
  for (float side : {-1.f, 1.f}) {
    GameObject* cannon = Make("ConfettiCannon", ctl->transform(), {side * 2.6f, 0.f, 1.6f});
    Paint(Make("Base", cannon->transform(), {0.f, 0.08f, 0.f}), MeshShape::Box({0.45f, 0.16f, 0.45f}),
          Color(0.25f, 0.25f, 0.3f), 0.5f);
    GameObject* barrel = Make("Barrel", cannon->transform(), {0.f, 0.16f, 0.f}, {0.f, 0.f, side * 20.f});
    Paint(Make("Tube", barrel->transform(), {0.f, 0.3f, 0.f}), MeshShape::Cylinder(0.12f, 0.6f), look.confettiB, 0.7f);
    for (int band = 0; band < 3; ++band)
      Paint(Make("Band", barrel->transform(), {0.f, 0.12f + 0.18f * float(band), 0.f}), MeshShape::Cylinder(0.125f, 0.06f),
            Color::White(), 0.7f);
    Paint(Make("Muzzle", barrel->transform(), {0.f, 0.62f, 0.f}), MeshShape::Cylinder(0.15f, 0.06f), look.confettiA, 0.8f,
          Color(look.confettiA.r * 0.3f, look.confettiA.g * 0.3f, look.confettiA.b * 0.3f));
    GameObject* mouth = Make("Stream", barrel->transform(), {0.f, 0.65f, 0.f});
    auto* ps = Burst(mouth, 160, look.confettiA, look.confettiB, 9.f, 0.1f, 2.6f, 0.45f, engine::ParticleShapeType::Cone,
                     uint32_t(300 + int(side)));
    // Turns the one-shot burst into a stream: the burst entry is removed and replaced by a steady
    // rate. 130 a second for 1.2 seconds gives about 156 particles, just under the 160 passed to
    // Burst, so rate, duration and count should be changed together.
    ps->shape.angle = 14.f;
    ps->main.duration = 1.2f;
    ps->emission.bursts.clear();
    ps->emission.rateOverTime = 130.f;
    cannons.emplace_back(ps);
  }
  // The list of handles is captured by value because the local vector is gone once this function
  // returns. Each handle is tested before use, so a cannon that no longer exists is skipped.
  sc->level1Events.push_back([cannons] {
    for (const auto& c : cannons)
      if (c) c->Play();
  });
  // Level 2: fireworks over the stands.
  std::vector<engine::Handle<engine::ParticleSystem>> rockets;
  const Vector3 skySpots[] = {{-3.f, 6.5f, 9.f}, {0.5f, 7.5f, 10.f}, {3.5f, 6.f, 9.f}};
  for (int i = 0; i < 3; ++i) {
    GameObject* go = Make("Firework", ctl->transform(), skySpots[i]);
    // Stepping through the palette by two gives the three rockets entries 0, 2 and 4, so their
    // colours differ.
    auto* ps = Burst(go, 120, palette[(i * 2) % 6], Color(1.f, 1.f, 0.9f), 6.f, 0.16f, 1.6f, 0.25f,
                     engine::ParticleShapeType::Sphere, uint32_t(400 + i));
    ps->additive = true;
    ps->main.duration = 2.4f;
    // The bursts are staggered: rocket 0 fires at 0 and 1.2 seconds, rocket 1 at 0.6 and 1.7,
    // rocket 2 at 1.2 and 2.2. The duration of 2.4 set above has to stay longer than the last of
    // these times for the burst to fall within the run.
    ps->emission.bursts = {{0.f + 0.6f * i, 120}, {1.2f + 0.5f * i, 90}};
    ps->shape.radius = 0.1f;
    rockets.emplace_back(ps);
  }
  sc->level2Events.push_back([rockets] {
    for (const auto& r : rockets)
      if (r) r->Play();
  });
}

// Wind noise following the jumper's speed.
void WindNoise() {
  // The loop starts at once but at volume 0, so it is silent until the volume is raised.
  GameObject* go = Make("Wind");
  auto* src = go->AddComponent<engine::AudioSource>();
  src->clip = engine::Clips::Get("wind");
  src->loop = true;
  src->volume = 0.f;
  src->Play();
  auto* wind = go->AddComponent<Wind>();
  wind->wind = src;
  // The jumper is searched for once, at this moment. If no object carries the tag "Player" yet,
  // the component keeps no body from here, so the jumper should be created before the stage.
  if (GameObject* jumper = GameObject::FindWithTag("Player")) wind->rb = jumper->GetComponent<engine::Rigidbody>();
}

// A palm: trunk and crown are bones swayed by its animator; trunk, leaves and coconuts are parts
// of one body with the palm shader.
std::shared_ptr<const engine::AnimatorController> PalmController() {
  // Built on the first call and shared by all palms afterwards.
  static const std::shared_ptr<const engine::AnimatorController> ctrl = [] {
    auto c = std::make_shared<engine::AnimatorController>();
    c->name = "Palm";
    auto sway = std::make_shared<engine::AnimationClip>("Sway", 3.f, true);
    // The keys at 0 and 3 seconds are equal, so the loop closes without a jump. The crown swings
    // the same way as the trunk but further, 4 degrees against 1.5. The curve names are paths
    // below the animated object and have to match the object names "Trunk" and "Trunk/Crown" in
    // PalmTree.
    sway->Curve("Trunk").RotationEuler(0.f, {0.f, 0.f, -1.5f});
    sway->Curve("Trunk").RotationEuler(1.5f, {0.f, 0.f, 1.5f});
    sway->Curve("Trunk").RotationEuler(3.f, {0.f, 0.f, -1.5f});
    sway->Curve("Trunk/Crown").RotationEuler(0.f, {2.f, 0.f, -4.f});
    sway->Curve("Trunk/Crown").RotationEuler(1.5f, {-2.f, 0.f, 4.f});
    sway->Curve("Trunk/Crown").RotationEuler(3.f, {2.f, 0.f, -4.f});
    c->AddState("Sway", sway);
    return c;
  }();
  return ctrl;
}

// The lean is on the root, so the sway of the animator, which turns trunk and crown, is added on
// top of it. The crown hangs under the trunk at full height and so follows the trunk's movement,
// while the body is only the holder of the mesh whose parts are tied to these two bones.
void PalmTree(Vector3 base, float height, float lean) {
  GameObject* palm = Make("PalmTree", nullptr, base, {0.f, 0.f, lean});
  GameObject* trunk = Make("Trunk", palm->transform());
  GameObject* crown = Make("Crown", trunk->transform(), {0.f, height, 0.f});
  GameObject* bodyGo = Make("Body", palm->transform());
  auto* body = bodyGo->AddComponent<engine::SkinnedMeshRenderer>();
  body->SetMaterial(ShaderMaterial("Palm", PalmShader(), Color::White()));
  // Six segments share the height, each 0.02 longer than its share so that they overlap and no gap
  // opens between them. The radius falls from 0.13 to 0.08. With a height of 4, the lowest segment
  // is centred at 0.33 and the highest at 3.67.
  for (int i = 0; i < 6; ++i) {
    const float y = height * (float(i) + 0.5f) / 6.f;
    body->AddPart(trunk->transform(), MeshShape::Cylinder(0.13f - 0.01f * i, height / 6.f + 0.02f), {0.f, y, 0.f},
                  engine::Identity(), i % 2 ? Color(0.55f, 0.38f, 0.22f) : Color(0.48f, 0.32f, 0.18f));
  }
  for (int i = 0; i < 7; ++i) {
    // Leaves are 360/7, about 51.4 degrees apart, and tilted by 28 or 42 degrees in turn. The
    // offset is rotated by the same q as the leaf, which pushes it out along its own length: 0.7
    // out with a half length of 0.75 lets the inner end reach just past the crown's centre. The
    // last vector marks the part as a leaf for the shader.
    const engine::Quaternion q = engine::Euler({0.f, 360.f / 7.f * float(i), 28.f + float(i % 2) * 14.f});
    body->AddPart(crown->transform(), MeshShape::Box({1.5f, 0.05f, 0.42f}), q * Vector3(0.7f, 0.f, 0.f), q,
                  i % 2 ? Color(0.2f, 0.62f, 0.25f) : Color(0.16f, 0.52f, 0.2f), engine::Vector4(1.f, 0.f, 0.f, 0.f));
  }
  // Steps of 2.1 radians are close to a third of a turn, which spreads the three coconuts evenly
  // under the crown.
  for (int i = 0; i < 3; ++i)
    body->AddPart(crown->transform(), MeshShape::Sphere(0.15f), {0.12f * std::cos(2.1f * i), -0.15f, 0.12f * std::sin(2.1f * i)},
                  engine::Identity(), Color(0.4f, 0.26f, 0.12f));
  auto* anim = palm->AddComponent<engine::Animator>();
  anim->SetController(PalmController());
  palm->AddComponent<Palm>();
}

void SeagullBird(Vector3 at) {
  // The body lies along x with the beak at the positive end, and the shader circles the whole bird
  // around this position, so the point given is the centre of the flight path and not a spot the
  // bird rests on.
  GameObject* gull = Make("Seagull", nullptr, at);
  auto* body = gull->AddComponent<engine::SkinnedMeshRenderer>();
  body->SetMaterial(ShaderMaterial("Seagull", SeagullShader(), Color::White()));
  body->castShadows = false;
  // The capsule is turned by 90 degrees about z to lie along x.
  body->AddPart(gull->transform(), MeshShape::Capsule(0.07f, 0.36f), Vector3(0.f), engine::Euler({0.f, 0.f, 90.f}),
                Color(0.97f, 0.97f, 0.97f));
  body->AddPart(gull->transform(), MeshShape::Cone(0.03f, 0.1f), {0.22f, 0.01f, 0.f}, engine::Euler({0.f, 0.f, -90.f}),
                Color(1.f, 0.7f, 0.1f));
  // The same side value places the wing, turns it and is passed as PART.y. The shader bends only
  // parts where that value is not zero and uses its sign to tell the tip from the root, so the
  // three uses have to stay in agreement.
  for (float side : {1.f, -1.f})
    body->AddPart(gull->transform(), MeshShape::Box({0.42f, 0.02f, 0.14f}), {0.f, 0.03f, side * 0.24f},
                  engine::Euler({0.f, 90.f * side, 0.f}), Color(0.85f, 0.86f, 0.9f), engine::Vector4(0.f, side, 0.f, 0.f));
  gull->AddComponent<Seagull>();
}

void Balloon(Vector3 at, Color c) {
  GameObject* b = Make("Balloon", nullptr, at);
  GameObject* ball = Make("Ball", b->transform(), {0.f, 0.f, 0.f});
  Paint(ball, MeshShape::Sphere(0.28f), c, 0.8f, Color(c.r * 0.15f, c.g * 0.15f, c.b * 0.15f));
  Paint(Make("Knot", ball->transform(), {0.f, -0.29f, 0.f}), MeshShape::Cone(0.05f, 0.07f), c, 0.5f);
  Paint(Make("String", b->transform(), {0.f, -0.75f, 0.f}), MeshShape::Cylinder(0.006f, 0.9f), Color(0.95f, 0.95f, 0.95f));
  // The component sits on the ball and not on the root: the knot, a child of the ball, goes along
  // with it, while the string hangs from the root and does not. The curve begins and ends at 1, so
  // a repeat has no jump.
  auto* pulse = ball->AddComponent<Ballon>();
  pulse->anim = engine::Curve{{{0.f, 1.f}, {1.f, 1.12f}, {2.f, 0.96f}, {3.f, 1.08f}, {4.f, 1.f}}};
}

// Legs belong to the root and spokes to the wheel, so turning the wheel leaves the legs still. The
// wheel's centre is one radius above the given point.
void FerrisWheel(Vector3 at, float radius) {
  GameObject* root = Make("FerrisWheel", nullptr, at);
  for (float side : {1.f, -1.f})
    Paint(Make("Leg", root->transform(), {side * radius * 0.45f, radius * 0.5f, 0.6f}, {0.f, 0.f, side * 22.f}),
          MeshShape::Box({0.25f, radius * 1.1f, 0.25f}), Color(0.85f, 0.85f, 0.9f));
  // The spokes are fanned out about the wheel's own x axis. Turning the wheel by 90 degrees about
  // y points that axis along z, so the wheel shows its face to the camera.
  GameObject* wheel = Make("Wheel", root->transform(), {0.f, radius, 0.f}, {0.f, 90.f, 0.f});
  const Color cabins[] = {Color(1.f, 0.3f, 0.3f), Color(1.f, 0.85f, 0.2f), Color(0.3f, 0.7f, 1.f), Color(0.4f, 0.9f, 0.4f)};
  for (int i = 0; i < 12; ++i) {
    const float a = 6.2831853f * float(i) / 12.f;
    // Each spoke is an empty object turned about the hub, converted from radians to degrees, 30
    // degrees apart. Bar and cabin then need only a distance along the spoke's y. With twelve
    // spokes and four colours, each colour appears three times.
    GameObject* spoke = Make("Spoke", wheel->transform(), Vector3(0.f), {a * 57.29578f, 0.f, 0.f});
    Paint(Make("Bar", spoke->transform(), {0.f, radius * 0.5f, 0.f}), MeshShape::Box({0.08f, radius, 0.08f}),
          Color(0.95f, 0.95f, 1.f), 0.6f);
    Paint(Make("Cabin", spoke->transform(), {0.f, radius, 0.f}), MeshShape::Box({0.5f, 0.45f, 0.45f}), cabins[i % 4], 0.5f,
          Color(cabins[i % 4].r * 0.3f, cabins[i % 4].g * 0.3f, cabins[i % 4].b * 0.3f));
  }
  Paint(Make("Hub", wheel->transform()), MeshShape::Sphere(0.35f), Color(0.9f, 0.9f, 0.95f), 0.7f);
  wheel->AddComponent<FairFerrisWheel>()->rotationsPerMinute = 2.f;
}

void Umbrella(Vector3 base, Color c) {
  // The tilt of 8 degrees is on the root, so pole and canopy lean as one.
  GameObject* u = Make("Umbrella", nullptr, base, {0.f, 0.f, 8.f});
  Paint(Make("Pole", u->transform(), {0.f, 1.f, 0.f}), MeshShape::Cylinder(0.03f, 2.f), Color(0.9f, 0.9f, 0.9f));
  Paint(Make("Canopy", u->transform(), {0.f, 2.f, 0.f}), MeshShape::Cone(1.1f, 0.45f), c);
}

void Building(Vector3 base, Vector3 size, Color c) {
  // The given base is the middle of the footprint on the ground. The object is raised by half its
  // height because the box is centred, so child positions count from the middle of the building.
  GameObject* b = Make("Building", nullptr, base + Vector3(0.f, size.y * 0.5f, 0.f));
  Paint(b, MeshShape::Box(size), c);
  // Rows of lit windows on the face towards the camera.
  for (float y = 1.f; y < size.y - 0.5f; y += 1.4f)
    for (float x = -size.x * 0.5f + 0.6f; x < size.x * 0.5f - 0.3f; x += 1.1f) {
      // The loop's y is measured from the ground and is shifted by half the height into the
      // building's own coordinates. The extra 0.01 in z is half the pane's thickness, which puts
      // its back on the wall and its front clear of it.
      GameObject* w = Make("Window", b->transform(), {x, y - size.y * 0.5f, -size.z * 0.5f - 0.01f});
      // The pattern depends only on position, so it is the same on each run. In a building 2.5
      // wide, the lowest row has windows at x = -0.65 and 0.45: the first gives int(-1.55) = -1,
      // not divisible by 3, so it is lit; the second gives int(6.15) = 6, so it is dark.
      const bool lit = (int(x * 7.f + y * 3.f) % 3) != 0;
      Paint(w, MeshShape::Box({0.5f, 0.7f, 0.02f}), lit ? Color(1.f, 0.9f, 0.55f) : Color(0.2f, 0.25f, 0.35f), 0.6f,
            lit ? Color(0.8f, 0.7f, 0.3f) : Color::Black());
    }
}

void StreetLamp(Vector3 base) {
  // The lamp glows by emission alone; no light is added here, so it does not brighten what stands
  // around it.
  GameObject* l = Make("StreetLamp", nullptr, base);
  Paint(Make("Post", l->transform(), {0.f, 1.5f, 0.f}), MeshShape::Cylinder(0.05f, 3.f), Color(0.2f, 0.2f, 0.22f));
  Paint(Make("Lamp", l->transform(), {0.f, 3.05f, 0.f}), MeshShape::Sphere(0.18f), Color(1.f, 0.95f, 0.7f), 0.9f,
        Color(1.f, 0.9f, 0.5f));
}

// Flames rising from a point.
engine::ParticleSystem* Flames(GameObject* at, float radius, float rate, uint32_t seed) {
  auto* ps = at->AddComponent<engine::ParticleSystem>();
  ps->main.loop = true;
  ps->main.duration = 1.f;
  ps->main.startLifetime = {0.4f, 0.8f};
  ps->main.startSpeed = {1.f, 2.f};
  ps->main.startSize = {0.15f, 0.35f};
  ps->main.startColor = Color(1.f, 0.45f, 0.05f);
  ps->main.startColor2 = Color(1.f, 0.85f, 0.2f);
  ps->main.randomBetweenColors = true;
  // With the longest lifetime set here, 0.8 seconds, at most about 0.8 times the rate is alive at
  // once, so this cap leaves double the room: a rate of 50 allows 80 particles and needs about 40.
  ps->main.maxParticles = int(rate * 1.6f);
  ps->emission.rateOverTime = rate;
  ps->shape.shapeType = engine::ParticleShapeType::Cone;
  ps->shape.radius = radius;
  ps->shape.angle = 12.f;
  ps->colorOverLifetime.enabled = true;
  ps->colorOverLifetime.color = {{{0.f, Color::White()}, {0.6f, Color(1.f, 0.7f, 0.5f, 0.9f)}, {1.f, Color(1, 0.3f, 0.1f, 0)}}};
  ps->additive = true;
  // A fixed seed in place of an automatic one keeps the flames repeatable between runs.
  ps->useAutoRandomSeed = false;
  ps->randomSeed = seed;
  return ps;
}

// A burning hazard: a bowl of coals on the ground whose fire, a static box over the rim, is
// marked Burn, with flames rising from it. The ground towards the middle glows as a warning when
// the jumper comes near (HeatWarning).
void Brazier(Vector3 base, const VolcanoLayout& layout) {
  // The fire's width also sets the radius of the bowl and the half width given to the warning, so
  // the visible bowl and the burning box stay the same size across x. Changing fireSize.x changes
  // all three.
  GameObject* b = Make("Brazier", nullptr, base);
  const float rim = layout.brazierHeight;
  const Vector3 fireSize = layout.fireSize;
  const float radius = fireSize.x * 0.5f;
  Paint(Make("Bowl", b->transform(), {0.f, rim * 0.5f, 0.f}), MeshShape::Cylinder(radius, rim), Color(0.25f, 0.22f, 0.2f));
  Paint(Make("Coals", b->transform(), {0.f, rim, 0.f}), MeshShape::Cylinder(radius - 0.05f, 0.06f), Color(1.f, 0.4f, 0.05f),
        0.f, Color(1.f, 0.35f, 0.f));
  // The fire reaches a little into the bowl, so nothing passes between rim and fire.
  GameObject* fire = Make("Fire", b->transform(), {0.f, rim + fireSize.y * 0.5f - 0.05f, 0.f});
  // Collider and Burn mark are on the fire object only; the bowl and the coals are plain meshes
  // and stop nothing.
  auto* col = fire->AddComponent<engine::BoxCollider>();
  col->SetSize(fireSize);
  fire->AddComponent<HitCollider>()->hitContext = HitCollider::HitContext::Burn;
  auto* flames = Flames(fire, radius * 0.7f, 50.f, 3);
  auto* warning = b->AddComponent<HeatWarning>();
  warning->warnDistance = layout.warnDistance;
  warning->hazardHalfWidth = radius;
  warning->flames = flames;
  // The hot ground: strips from the bowl to where the warning starts, towards the middle.
  constexpr int kStrips = 12;
  // Points towards the middle of the stage: a brazier at positive x lays its strips to the left,
  // one at negative x to the right. An x of exactly 0 counts as the left side.
  const float inward = base.x > 0.f ? -1.f : 1.f;
  // The warning distance counts from the edge of the hazard, while the strips start at its centre,
  // hence the added radius. With a distance of 5.4 and a radius of 0.6, each of the twelve strips
  // is 0.5 long and the last ends at 6.
  const float length = (layout.warnDistance + radius) / float(kStrips);
  for (int i = 0; i < kStrips; ++i) {
    GameObject* strip = Make("HeatGlow", b->transform(), {inward * length * (float(i) + 0.5f), 0.006f, 0.9f});
    // The strips start with alpha 0, so they are invisible until their colour is changed through
    // the renderers given to the warning. They are stored in order from the bowl outwards. Lying a
    // hair above the ground, they do not share its surface.
    auto* r = Paint(strip, MeshShape::Box({length, 0.01f, 4.8f}), Color(1.f, 0.35f, 0.05f, 0.f), 0.f);
    r->material()->surface = engine::Material::Surface::Transparent;
    r->castShadows = false;
    warning->glow.emplace_back(r);
  }
}

// A wave rolling in: a foam crest moved and lifted by its Wave component.
void WaveCrest(float z, float width, engine::Curve curve) {
  GameObject* w = Make("Wave", nullptr, {0.f, 0.02f, z});
  // The renderer is set up by hand because Paint has no way to take a custom shader. The surface
  // has to be transparent for the crest's own alpha of 0.85 and for the shader's fade.
  auto* r = w->AddComponent<engine::MeshRenderer>();
  r->SetMesh(MeshShape::Box({width, 0.05f, 0.35f}));
  engine::Material m = ShaderMaterial("Wave", WaveShader(), Color(0.96f, 0.98f, 1.f, 0.85f));
  m.surface = engine::Material::Surface::Transparent;
  r->SetMaterial(m);
  r->castShadows = false;
  w->AddComponent<Wave>()->animationCurve = std::move(curve);
}
}  // namespace

void BuildBeach(engine::Scene&) {
  // Layers are defined before anything is built, since Collectable looks up the layer "Item" by
  // name.
  GameScene::DefineLayers();
  Sky(Color(0.3f, 0.62f, 0.95f), Color(0.98f, 0.9f, 0.75f), 0.5f);
  // The stage of sand, and the pit in front of it where the front row stands.
  Ground("Sand", 0.f, 400.f, 0.f, 7.3f, Color(0.95f, 0.85f, 0.6f))->transform()->SetPosition({0.f, -0.5f, 1.85f});
  // The pit's top is at y = -1 and it reaches from z = -6.8 to -1.8, where the ground begins. The
  // front row of the crowd stands on it, which is why that row uses y = -1.
  Paint(Make("Pit", nullptr, {0.f, -1.5f, -4.3f}), MeshShape::Box({400.f, 1.f, 5.f}), Color(0.85f, 0.74f, 0.5f));
  FrontWall(Color(0.86f, 0.72f, 0.5f), Color(1.f, 0.35f, 0.35f), Color(1.f, 1.f, 1.f));
  GameObject* sea = Make("Sea", nullptr, {0.f, -0.05f, 31.f});
  auto* seaR = sea->AddComponent<engine::MeshRenderer>();
  seaR->SetMesh(MeshShape::Box({200.f, 0.1f, 44.f}));
  engine::Material seaM = ShaderMaterial("Sea", SeaShader(), Color(0.12f, 0.5f, 0.78f));
  seaM.SetFloat("_Smoothness", 0.9f);
  seaR->SetMaterial(seaM);
  sea->AddComponent<Wave>()->animationCurve = engine::Curve{{{0.f, 0.f}, {2.5f, 1.f}, {5.f, 0.f}}};
  // The strip covers the line where the sea begins at z = 9 and rises 0.01 above the water.
  Paint(Make("Shore", nullptr, {0.f, -0.02f, 9.2f}), MeshShape::Box({200.f, 0.06f, 0.6f}), Color(0.95f, 0.97f, 1.f), 0.5f);
  for (int i = 0; i < 3; ++i)
    WaveCrest(13.f + 3.f * float(i), 200.f, engine::Curve{{{0.f, 0.f}, {1.5f, 1.f}, {3.5f, 0.4f}, {5.f, 0.f}}});
  GameObject* sun = Make("Sun", nullptr, {-14.f, 13.f, 60.f});
  Paint(sun, MeshShape::Sphere(3.f), Color(1.f, 0.92f, 0.55f), 0.f, Color(1.f, 0.85f, 0.45f));
  // A larger sphere in front of the sun, 7 against 3 in radius, makes the glow around it.
  GameObject* glare = Make("SunGlare", nullptr, {-14.f, 13.f, 58.f});
  auto* glareR = glare->AddComponent<engine::MeshRenderer>();
  glareR->SetMesh(MeshShape::Sphere(7.f));
  engine::Material glareM = ShaderMaterial("SunGlare", GlareShader(), Color(1.f, 0.95f, 0.7f, 0.16f));
  // Surface and shader type are changed before SetMaterial. Unlit replaces the Lit that
  // ShaderMaterial gives, so the glare is not shaded like a solid ball.
  glareM.surface = engine::Material::Surface::Transparent;
  glareM.shader = engine::Material::Shader::Unlit;
  glareM.SetColor("_EmissionColor", Color(0.4f, 0.35f, 0.2f));
  glareR->SetMaterial(glareM);
  glareR->castShadows = false;
  glare->AddComponent<SunReflection>()->sunReflection = glare;
  FerrisWheel({-9.f, 0.f, 16.f}, 3.6f);
  PalmTree({-3.6f, 0.f, 3.6f}, 3.8f, -8.f);
  PalmTree({4.2f, 0.f, 3.4f}, 4.4f, 10.f);
  PalmTree({7.5f, 0.f, 8.f}, 3.4f, 5.f);
  PalmTree({-7.f, 0.f, 9.f}, 4.f, -6.f);
  Umbrella({-2.2f, 0.f, 3.6f}, Color(0.95f, 0.3f, 0.3f));
  Umbrella({2.6f, 0.f, 4.f}, Color(0.2f, 0.6f, 0.95f));
  Stands(Color(0.78f, 0.6f, 0.42f), 17.f);
  // The sine only varies the heights between 2.2 and 2.5: x = -5.4 gives about 2.43 and x = 5
  // about 2.49.
  for (float x : {-5.4f, -4.9f, 5.f, 5.5f})
    Balloon({x, 2.2f + 0.3f * std::abs(std::sin(x)), 5.f}, x < 0 ? Color(1.f, 0.3f, 0.4f) : Color(0.3f, 0.7f, 1.f));
  for (Vector3 at : {Vector3(-4.f, 6.f, 12.f), Vector3(3.f, 7.f, 14.f), Vector3(0.f, 8.f, 20.f)}) SeagullBird(at);
  // Things on the sand in front: a castle, a bucket and a starfish.
  GameObject* castle = Make("SandCastle", nullptr, {-1.1f, 0.f, -1.35f});
  Paint(Make("Keep", castle->transform(), {0.f, 0.18f, 0.f}), MeshShape::Box({0.45f, 0.36f, 0.35f}), Color(0.9f, 0.78f, 0.5f));
  for (float sx : {-1.f, 1.f}) {
    Paint(Make("Tower", castle->transform(), {sx * 0.28f, 0.25f, 0.f}), MeshShape::Cylinder(0.1f, 0.5f), Color(0.88f, 0.76f, 0.48f));
    Paint(Make("Roof", castle->transform(), {sx * 0.28f, 0.58f, 0.f}), MeshShape::Cone(0.13f, 0.18f), Color(0.88f, 0.76f, 0.48f));
  }
  Paint(Make("Flag", castle->transform(), {0.28f, 0.72f, 0.f}), MeshShape::Box({0.12f, 0.07f, 0.01f}), Color(1.f, 0.3f, 0.3f));
  Paint(Make("Bucket", nullptr, {1.1f, 0.13f, -1.2f}), MeshShape::Cylinder(0.14f, 0.26f), Color(0.2f, 0.7f, 1.f), 0.6f);
  Paint(Make("Starfish", nullptr, {0.6f, 0.02f, -1.4f}, {0.f, 20.f, 0.f}), MeshShape::Cylinder(0.12f, 0.03f),
        Color(1.f, 0.5f, 0.3f));
  Paint(Make("Towel", nullptr, {-2.6f, 0.01f, 2.4f}, {0.f, 20.f, 0.f}), MeshShape::Box({0.9f, 0.02f, 1.8f}), Color(0.2f, 0.8f, 0.6f));
  Paint(Make("BeachBall", nullptr, {1.9f, 0.25f, 2.2f}), MeshShape::Sphere(0.25f), Color(1.f, 0.85f, 0.1f), 0.7f);
  // Each row is given by its two ends and a number of spectators. The first two rows stand on the
  // steps made by Stands and the last one in the pit.
  Crowd({{{-7.2f, 0.4f, 5.1f}, {7.2f, 0.4f, 5.1f}, 13},
         {{-7.6f, 0.9f, 6.3f}, {7.6f, 0.9f, 6.3f}, 13},
         {{-6.f, -1.f, -2.55f}, {6.f, -1.f, -2.55f}, 12, true}});
  Reactions({Color(1.f, 0.95f, 0.4f), Color(1.f, 0.4f, 0.7f), Color(0.45f, 0.5f, 0.6f, 0.7f), Color(0.3f, 0.35f, 0.45f, 0.6f)});
  WindNoise();
  // The items lie at z = 0 like those of the other stages, at rising heights, so the third is the
  // hardest to reach.
  Collectable({1.2f, 2.7f, 0.f}, Item::ItemType::Item1, Color(1.f, 0.8f, 0.1f));
  Collectable({-1.4f, 3.3f, 0.f}, Item::ItemType::Item2, Color(0.3f, 0.9f, 1.f));
  Collectable({0.2f, 4.0f, 0.f}, Item::ItemType::Item3, Color(1.f, 0.35f, 0.8f));
}

void BuildCity(engine::Scene&) {
  GameScene::DefineLayers();
  Sky(Color(0.22f, 0.2f, 0.48f), Color(0.98f, 0.58f, 0.4f), 0.42f);
  // Centred at z = 1.85 with a depth of 7.3, the ground runs from z = -1.8, where the front wall
  // stands, to 5.5, under the first step of the stands.
  Ground("Street", 0.f, 400.f, 0.f, 7.3f, Color(0.28f, 0.28f, 0.3f))->transform()->SetPosition({0.f, -0.5f, 1.85f});
  Paint(Make("Pit", nullptr, {0.f, -1.5f, -4.3f}), MeshShape::Box({400.f, 1.f, 5.f}), Color(0.2f, 0.2f, 0.22f));
  FrontWall(Color(0.32f, 0.32f, 0.35f), Color(0.95f, 0.8f, 0.1f), Color(0.12f, 0.12f, 0.14f));
  // Steps of 2.5 are exact in floating point, so the loop does reach 20 and makes 17 marks.
  for (float x = -20.f; x <= 20.f; x += 2.5f)
    Paint(Make("LaneMark", nullptr, {x, 0.005f, -1.2f}), MeshShape::Box({1.2f, 0.01f, 0.12f}), Color(0.95f, 0.9f, 0.4f));
  const Color walls[] = {Color(0.55f, 0.35f, 0.3f), Color(0.4f, 0.45f, 0.55f), Color(0.7f, 0.65f, 0.55f),
                         Color(0.35f, 0.38f, 0.42f)};
  // x is the left edge of the next building and moves on by its width and a gap of 0.6. Widths
  // repeat as 2.5, 3.5, 4.5, and heights jump about between 6 and 14: the first four are 6, 13, 11
  // and 9. Every second building stands 1.5 further back, so the row has no flat front.
  float x = -16.f;
  for (int i = 0; i < 11; ++i) {
    const float w = 2.5f + float(i % 3);
    const float h = 6.f + float((i * 7) % 9);
    Building({x + w * 0.5f, 0.f, 11.f + float(i % 2) * 1.5f}, {w, h, 3.f}, walls[i % 4]);
    x += w + 0.6f;
  }
  StreetLamp({-3.8f, 0.f, 3.6f});
  StreetLamp({3.8f, 0.f, 3.6f});
  Stands(Color(0.55f, 0.56f, 0.6f), 17.f);
  // Neon signs that pulse, a blimp and cars going by behind the stands.
  const Color neon[] = {Color(1.f, 0.2f, 0.6f), Color(0.2f, 0.9f, 1.f)};
  for (int i = 0; i < 2; ++i) {
    // At z = 9.4 the signs hang just in front of the nearer buildings, whose faces are at 9.5.
    GameObject* sign = Make("NeonSign", nullptr, {i ? 3.2f : -3.4f, 5.2f + i * 0.8f, 9.4f});
    Paint(sign, MeshShape::Box({1.8f, 0.6f, 0.1f}), neon[i], 0.2f, neon[i]);
    sign->AddComponent<Ballon>()->anim = engine::Curve{{{0.f, 1.f}, {1.f, 1.08f}, {2.f, 1.f}, {4.f, 1.05f}}};
  }
  GameObject* blimp = Make("Blimp", nullptr, {-6.f, 9.f, 18.f});
  Paint(Make("Hull", blimp->transform(), Vector3(0.f), {0.f, 0.f, 90.f}), MeshShape::Capsule(0.9f, 4.f), Color(0.85f, 0.85f, 0.9f), 0.6f);
  Paint(Make("Gondola", blimp->transform(), {0.f, -0.95f, 0.f}), MeshShape::Box({0.8f, 0.3f, 0.35f}), Color(0.9f, 0.3f, 0.2f));
  blimp->AddComponent<Cruise>()->Set({-14.f, 9.f, 18.f}, {14.f, 9.f, 18.f}, 0.7f);
  const Color cars[] = {Color(0.9f, 0.2f, 0.15f), Color(0.2f, 0.5f, 0.95f), Color(0.95f, 0.85f, 0.2f)};
  for (int i = 0; i < 3; ++i) {
    // The cars share one lane at z = 9, between the last step of the stands and the buildings.
    // They start 9 apart and get 3, 4 and 5 as the last argument of Set, so they do not move as
    // one block.
    GameObject* car = Make("Car", nullptr, {float(i) * 9.f - 12.f, 0.f, 9.f});
    Paint(Make("Body", car->transform(), {0.f, 0.35f, 0.f}), MeshShape::Box({1.8f, 0.45f, 0.85f}), cars[i], 0.8f);
    Paint(Make("Cab", car->transform(), {-0.1f, 0.75f, 0.f}), MeshShape::Box({1.f, 0.4f, 0.8f}), Color(0.6f, 0.8f, 0.95f), 0.9f);
    // Wheels are made only on the side facing the camera.
    for (float wx : {-0.6f, 0.6f})
      Paint(Make("Wheel", car->transform(), {wx, 0.15f, -0.44f}, {90.f, 0.f, 0.f}), MeshShape::Cylinder(0.16f, 0.1f),
            Color(0.08f, 0.08f, 0.08f));
    car->AddComponent<Cruise>()->Set({-18.f, 0.f, 9.f}, {18.f, 0.f, 9.f}, 3.f + float(i));
  }
  // In front: traffic cones and a manhole.
  for (float cx : {-1.9f, 1.7f})
    Paint(Make("TrafficCone", nullptr, {cx, 0.25f, -1.6f}), MeshShape::Cone(0.18f, 0.5f), Color(1.f, 0.45f, 0.1f), 0.4f);
  Paint(Make("Manhole", nullptr, {0.3f, 0.01f, -1.7f}), MeshShape::Cylinder(0.35f, 0.02f), Color(0.18f, 0.18f, 0.2f), 0.5f);
  Paint(Make("Hydrant", nullptr, {2.4f, 0.3f, 2.6f}), MeshShape::Cylinder(0.14f, 0.6f), Color(0.9f, 0.15f, 0.1f));
  for (Vector3 at : {Vector3(-3.f, 7.f, 10.f), Vector3(2.f, 8.f, 12.f)}) SeagullBird(at);
  Crowd({{{-7.2f, 0.4f, 5.1f}, {7.2f, 0.4f, 5.1f}, 13},
         {{-7.6f, 0.9f, 6.3f}, {7.6f, 0.9f, 6.3f}, 13},
         {{-6.f, -1.f, -2.55f}, {6.f, -1.f, -2.55f}, 12, true}});
  Reactions({Color(0.3f, 0.9f, 1.f), Color(1.f, 0.3f, 0.8f), Color(0.4f, 0.42f, 0.5f, 0.7f), Color(0.25f, 0.27f, 0.32f, 0.6f)});
  WindNoise();
  Collectable({-1.3f, 2.8f, 0.f}, Item::ItemType::Item3, Color(0.9f, 0.3f, 0.9f));
  Collectable({1.5f, 3.4f, 0.f}, Item::ItemType::Item1, Color(1.f, 0.8f, 0.1f));
}

void BuildVolcano(engine::Scene&) {
  GameScene::DefineLayers();
  Sky(Color(0.16f, 0.07f, 0.08f), Color(0.85f, 0.33f, 0.14f), 0.35f);
  // Basalt in the middle, lava fields on both sides: bouncing on lava works, touching it burns.
  const VolcanoLayout& layout = VolcanoLayout::Get();
  // Lava and outer basalt are placed from this half width, so the pieces join at their edges
  // whatever widths the data gives.
  const float halfMiddle = layout.basaltWidth * 0.5f;
  Ground("Basalt", 0.f, layout.basaltWidth, 0.f, 7.3f, Color(0.2f, 0.18f, 0.18f))->transform()->SetPosition({0.f, -0.5f, 1.85f});
  for (float side : {-1.f, 1.f}) {
    // Example with a basalt width of 10 and a lava width of 8: the lava is centred at 9 and covers
    // 5 to 13, and the outer basalt, 200 wide, is centred at 113 and starts at 13.
    const float lavaX = side * (halfMiddle + layout.lavaWidth * 0.5f);
    GameObject* lava = Ground(side < 0 ? "LavaLeft" : "LavaRight", lavaX, layout.lavaWidth, 0.f, 7.3f, Color(1.f, 0.35f, 0.05f));
    lava->transform()->SetPosition({lavaX, -0.5f, 1.85f});
    // The lava keeps the "ground" tag it got from Ground and is marked Burn as well, so both
    // meanings hold for the same collider.
    lava->AddComponent<HitCollider>()->hitContext = HitCollider::HitContext::Burn;
    // Ground has already added a renderer, so its material is replaced instead of painting the
    // object a second time.
    if (auto* r = lava->GetComponent<engine::MeshRenderer>()) r->SetMaterial(ShaderMaterial("Lava", LavaShader(), Color::White()));
    lava->AddComponent<Wave>()->animationCurve = engine::Curve{{{0.f, 0.f}, {2.5f, 1.f}, {5.f, 0.f}}};
    // The flames sit 0.5 above the centre of the lava block, which is its surface at y = 0. Their
    // spread follows the lava's width: 8 gives 2.5. The cone set by Flames is changed to a box
    // through the returned pointer, and the two sides have different seeds so that they do not
    // flicker alike.
    Flames(Make("LavaFlames", lava->transform(), {0.f, 0.5f, -1.f}), layout.lavaWidth * 0.3125f, 25.f, side < 0 ? 13u : 17u)->shape.shapeType =
        engine::ParticleShapeType::Box;
    const float farX = side * (halfMiddle + layout.lavaWidth + 100.f);
    GameObject* far = Ground(side < 0 ? "BasaltFarLeft" : "BasaltFarRight", farX, 200.f, 0.f, 7.3f,
                             Color(0.22f, 0.19f, 0.18f));
    far->transform()->SetPosition({farX, -0.5f, 1.85f});
    // The brazier's x comes from the layout directly and does not move with the basalt or lava
    // widths.
    Brazier({side * layout.brazierX, 0.f, 0.f}, layout);
  }
  Paint(Make("Pit", nullptr, {0.f, -1.5f, -4.3f}), MeshShape::Box({400.f, 1.f, 5.f}), Color(0.14f, 0.12f, 0.12f));
  // The river runs along the front edge of the stage, where the other two stages have their front
  // wall.
  GameObject* river = Make("LavaRiver", nullptr, {0.f, -0.6f, -2.0f});
  auto* riverR = river->AddComponent<engine::MeshRenderer>();
  riverR->SetMesh(MeshShape::Box({400.f, 0.9f, 0.3f}));
  riverR->SetMaterial(ShaderMaterial("Lava", LavaShader(), Color::White()));
  // This curve bottoms out at 0.2 instead of 0, unlike that of the lava fields.
  river->AddComponent<Wave>()->animationCurve = engine::Curve{{{0.f, 0.2f}, {2.5f, 1.f}, {5.f, 0.2f}}};
  GameObject* volcano = Make("Volcano", nullptr, {4.f, 0.f, 30.f});
  Paint(Make("Cone", volcano->transform(), {0.f, 7.f, 0.f}), MeshShape::Cone(12.f, 14.f), Color(0.3f, 0.22f, 0.2f));
  Paint(Make("Crater", volcano->transform(), {0.f, 13.6f, -0.6f}), MeshShape::Sphere(1.4f), Color(1.f, 0.45f, 0.1f), 0.f,
        Color(1.f, 0.4f, 0.05f));
  GameObject* plume = Make("Plume", volcano->transform(), {0.f, 14.f, 0.f});
  // At 20 particles a second living up to 5 seconds, at most about 100 are alive, so the limit of
  // 120 leaves a little room.
  auto* smoke = plume->AddComponent<engine::ParticleSystem>();
  smoke->main.loop = true;
  smoke->main.startLifetime = {3.f, 5.f};
  smoke->main.startSpeed = {1.5f, 3.f};
  smoke->main.startSize = {1.5f, 3.f};
  smoke->main.startColor = Color(0.3f, 0.28f, 0.28f, 0.6f);
  smoke->main.maxParticles = 120;
  smoke->emission.rateOverTime = 20.f;
  smoke->shape.angle = 20.f;
  smoke->useAutoRandomSeed = false;
  smoke->randomSeed = 5;
  GameObject* embersGo = Make("Embers", volcano->transform(), {0.f, 14.f, 0.f});
  // Uses the flames as a base and overrides what makes them embers: they are faster, live longer,
  // spread wider and are pulled down by gravity.
  auto* embers = Flames(embersGo, 1.f, 30.f, 9);
  embers->main.startSpeed = {4.f, 8.f};
  embers->main.startLifetime = {1.5f, 2.5f};
  embers->main.gravityModifier = 0.4f;
  embers->shape.angle = 30.f;
  for (float rx : {-5.5f, -2.f, 2.5f, 6.f})
    Paint(Make("Rock", nullptr, {rx, 0.2f, 3.f + std::abs(rx) * 0.2f}, {0.f, rx * 10.f, 15.f}),
          MeshShape::Box({0.6f, 0.45f, 0.5f}), Color(0.15f, 0.13f, 0.13f));
  Stands(Color(0.24f, 0.2f, 0.2f), 17.f);
  // Glowing cracks and a skull in front.
  for (float cx : {-1.6f, 0.4f, 1.8f})
    Paint(Make("Crack", nullptr, {cx, 0.005f, -1.5f - 0.1f * cx}, {0.f, cx * 25.f, 0.f}), MeshShape::Box({0.8f, 0.01f, 0.06f}),
          Color(1.f, 0.5f, 0.1f), 0.f, Color(1.f, 0.4f, 0.05f));
  for (float rx : {-1.3f, 1.5f})  // glowing lava rocks
    Paint(Make("LavaRock", nullptr, {rx, 0.12f, -1.4f}, {0.f, rx * 40.f, 10.f}), MeshShape::Sphere(0.16f),
          Color(0.35f, 0.12f, 0.05f), 0.1f, Color(0.9f, 0.3f, 0.02f));
  Crowd({{{-7.2f, 0.4f, 5.1f}, {7.2f, 0.4f, 5.1f}, 13},
         {{-7.6f, 0.9f, 6.3f}, {7.6f, 0.9f, 6.3f}, 13},
         {{-6.f, -1.f, -2.55f}, {6.f, -1.f, -2.55f}, 12, true}});
  Reactions({Color(1.f, 0.6f, 0.1f), Color(1.f, 0.95f, 0.5f), Color(0.3f, 0.28f, 0.28f, 0.75f), Color(0.15f, 0.13f, 0.13f, 0.7f)});
  WindNoise();
  Collectable({-1.2f, 2.9f, 0.f}, Item::ItemType::Item2, Color(0.3f, 0.9f, 1.f));
  Collectable({1.3f, 3.5f, 0.f}, Item::ItemType::Item3, Color(1.f, 0.35f, 0.8f));
}

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. A new stage needs its builder and an entry here.
const std::vector<Entry>& All() {
  static const std::vector<Entry> all = {
      {"beach_map", &BuildBeach},
      {"city_map", &BuildCity},
      {"volcano_map", &BuildVolcano},
  };
  return all;
}

}  // namespace ContentScenes
