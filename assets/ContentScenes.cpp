#include "assets/ContentScenes.h"

#include <cmath>

#include "assets/GameScene.h"
#include "engine/Particles.h"
#include "engine/Physics.h"
#include "engine/Render.h"
#include "jumper/HitCollider.h"
#include "jumper/RotateRigidbody.h"
#include "scenery/Item.h"

using engine::Color;
using engine::GameObject;
using engine::MeshShape;
using engine::Vector3;

namespace ContentScenes {

namespace {
GameObject* Make(const char* name, engine::Transform* parent = nullptr, Vector3 pos = Vector3(0.f),
                 Vector3 euler = Vector3(0.f)) {
  GameObject* go = GameObject::Create(name, parent);
  go->transform()->SetLocalPosition(pos);
  go->transform()->SetLocalEulerAngles(euler);
  return go;
}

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
  GameObject* g = Make(name, nullptr, {centerX, top - 0.5f, 0.f});
  g->SetTag("ground");
  g->AddComponent<engine::BoxCollider>()->SetSize({width, 1.f, depth});
  Paint(g, MeshShape::Box({width, 1.f, depth}), c);
  return g;
}

void Sky(Color top, Color bottom, float ambient) {
  auto* sky = Make("Sky")->AddComponent<engine::SkyGradient>();
  sky->top = top;
  sky->bottom = bottom;
  sky->ambientIntensity = ambient;
}

// A collectable above the play line, spinning in place.
void Collectable(Vector3 pos, Item::ItemType type, Color c) {
  GameObject* go = Make("Item", nullptr, pos);
  go->SetLayer(engine::Layers::NameToLayer("Item"));
  auto* rb = go->AddComponent<engine::Rigidbody>();
  rb->SetIsKinematic(true);
  rb->SetUseGravity(false);
  auto* col = go->AddComponent<engine::SphereCollider>();
  col->SetRadius(0.25f);
  col->SetIsTrigger(true);
  go->AddComponent<Item>()->itemType = type;
  go->AddComponent<RotateRigidbody>();
  Paint(go, MeshShape::Box({0.3f, 0.3f, 0.3f}), c, 0.8f, Color(c.r * 0.4f, c.g * 0.4f, c.b * 0.4f));
}

void PalmTree(Vector3 base, float height, float lean) {
  GameObject* palm = Make("PalmTree", nullptr, base, {0.f, 0.f, lean});
  GameObject* trunk = Make("Trunk", palm->transform(), {0.f, height * 0.5f, 0.f});
  Paint(trunk, MeshShape::Cylinder(0.12f, height), Color(0.55f, 0.38f, 0.22f));
  for (int i = 0; i < 5; ++i) {
    GameObject* leaf = Make("Leaf", palm->transform(), {0.f, height, 0.f}, {0.f, 72.f * float(i), 35.f});
    GameObject* blade = Make("Blade", leaf->transform(), {0.6f, 0.f, 0.f});
    Paint(blade, MeshShape::Box({1.3f, 0.05f, 0.35f}), Color(0.2f, 0.62f, 0.25f));
  }
  Paint(Make("Coconuts", palm->transform(), {0.f, height - 0.15f, 0.f}), MeshShape::Sphere(0.16f),
        Color(0.4f, 0.26f, 0.12f));
}

void Umbrella(Vector3 base, Color c) {
  GameObject* u = Make("Umbrella", nullptr, base, {0.f, 0.f, 8.f});
  Paint(Make("Pole", u->transform(), {0.f, 1.f, 0.f}), MeshShape::Cylinder(0.03f, 2.f), Color(0.9f, 0.9f, 0.9f));
  Paint(Make("Canopy", u->transform(), {0.f, 2.f, 0.f}), MeshShape::Cone(1.1f, 0.45f), c);
}

void Building(Vector3 base, Vector3 size, Color c) {
  GameObject* b = Make("Building", nullptr, base + Vector3(0.f, size.y * 0.5f, 0.f));
  Paint(b, MeshShape::Box(size), c);
  // Rows of lit windows on the face towards the camera.
  for (float y = 1.f; y < size.y - 0.5f; y += 1.4f)
    for (float x = -size.x * 0.5f + 0.6f; x < size.x * 0.5f - 0.3f; x += 1.1f) {
      GameObject* w = Make("Window", b->transform(), {x, y - size.y * 0.5f, -size.z * 0.5f - 0.01f});
      Paint(w, MeshShape::Box({0.5f, 0.7f, 0.02f}), Color(1.f, 0.9f, 0.55f), 0.6f, Color(0.8f, 0.7f, 0.3f));
    }
}

void StreetLamp(Vector3 base) {
  GameObject* l = Make("StreetLamp", nullptr, base);
  Paint(Make("Post", l->transform(), {0.f, 1.5f, 0.f}), MeshShape::Cylinder(0.05f, 3.f), Color(0.2f, 0.2f, 0.22f));
  Paint(Make("Lamp", l->transform(), {0.f, 3.05f, 0.f}), MeshShape::Sphere(0.18f), Color(1.f, 0.95f, 0.7f), 0.9f,
        Color(1.f, 0.9f, 0.5f));
}

// A burning hazard: a static collider marked Burn, with flames rising from it.
void Brazier(Vector3 base) {
  GameObject* b = Make("Brazier", nullptr, base);
  Paint(Make("Bowl", b->transform(), {0.f, 0.5f, 0.f}), MeshShape::Cylinder(0.35f, 1.f), Color(0.25f, 0.22f, 0.2f));
  GameObject* fire = Make("Fire", b->transform(), {0.f, 1.35f, 0.f});
  auto* col = fire->AddComponent<engine::BoxCollider>();
  col->SetSize({0.7f, 0.8f, 0.7f});
  fire->AddComponent<HitCollider>()->hitContext = HitCollider::HitContext::Burn;
  auto* ps = fire->AddComponent<engine::ParticleSystem>();
  ps->main.loop = true;
  ps->main.duration = 1.f;
  ps->main.startLifetime = {0.4f, 0.8f};
  ps->main.startSpeed = {1.f, 2.f};
  ps->main.startSize = {0.15f, 0.35f};
  ps->main.startColor = Color(1.f, 0.45f, 0.05f);
  ps->main.startColor2 = Color(1.f, 0.85f, 0.2f);
  ps->main.randomBetweenColors = true;
  ps->main.maxParticles = 80;
  ps->emission.rateOverTime = 50.f;
  ps->shape.shapeType = engine::ParticleShapeType::Cone;
  ps->shape.radius = 0.25f;
  ps->shape.angle = 12.f;
  ps->additive = true;
  ps->useAutoRandomSeed = false;
  ps->randomSeed = 3;
}
}  // namespace

void BuildBeach(engine::Scene&) {
  GameScene::DefineLayers();
  Sky(Color(0.35f, 0.65f, 0.95f), Color(0.95f, 0.92f, 0.82f), 0.5f);
  Ground("Sand", 0.f, 400.f, 0.f, 8.f, Color(0.93f, 0.84f, 0.6f));
  GameObject* sea = Make("Sea", nullptr, {0.f, -0.05f, 30.f});
  Paint(sea, MeshShape::Box({200.f, 0.1f, 44.f}), Color(0.15f, 0.5f, 0.75f), 0.9f);
  GameObject* foam = Make("Foam", nullptr, {0.f, -0.02f, 8.1f});
  Paint(foam, MeshShape::Box({200.f, 0.06f, 0.5f}), Color(0.95f, 0.97f, 1.f), 0.5f);
  GameObject* sun = Make("Sun", nullptr, {-18.f, 14.f, 60.f});
  Paint(sun, MeshShape::Sphere(3.f), Color(1.f, 0.9f, 0.5f), 0.f, Color(1.f, 0.85f, 0.4f));
  PalmTree({-4.5f, 0.f, 2.5f}, 3.6f, -8.f);
  PalmTree({5.f, 0.f, 3.f}, 4.2f, 10.f);
  PalmTree({9.f, 0.f, 5.f}, 3.2f, 5.f);
  Umbrella({-2.5f, 0.f, 3.2f}, Color(0.95f, 0.3f, 0.3f));
  Umbrella({2.8f, 0.f, 4.f}, Color(0.2f, 0.6f, 0.95f));
  Paint(Make("BeachBall", nullptr, {1.6f, 0.25f, 2.f}), MeshShape::Sphere(0.25f), Color(1.f, 0.85f, 0.1f), 0.7f);
  Paint(Make("Towel", nullptr, {-1.8f, 0.01f, 2.4f}, {0.f, 20.f, 0.f}), MeshShape::Box({0.9f, 0.02f, 1.8f}),
        Color(0.2f, 0.8f, 0.6f));
  Collectable({1.4f, 2.6f, 0.f}, Item::ItemType::Item1, Color(1.f, 0.8f, 0.1f));
  Collectable({-1.6f, 3.0f, 0.f}, Item::ItemType::Item2, Color(0.3f, 0.9f, 1.f));
}

void BuildCity(engine::Scene&) {
  GameScene::DefineLayers();
  Sky(Color(0.25f, 0.22f, 0.5f), Color(0.98f, 0.6f, 0.4f), 0.4f);
  Ground("Street", 0.f, 400.f, 0.f, 8.f, Color(0.28f, 0.28f, 0.3f));
  for (float x = -20.f; x <= 20.f; x += 2.5f)
    Paint(Make("LaneMark", nullptr, {x, 0.005f, 1.2f}), MeshShape::Box({1.2f, 0.01f, 0.12f}), Color(0.95f, 0.9f, 0.4f));
  Paint(Make("Sidewalk", nullptr, {0.f, 0.1f, 4.5f}), MeshShape::Box({400.f, 0.2f, 1.5f}), Color(0.6f, 0.6f, 0.62f));
  const Color walls[] = {Color(0.55f, 0.35f, 0.3f), Color(0.4f, 0.45f, 0.55f), Color(0.7f, 0.65f, 0.55f),
                         Color(0.35f, 0.38f, 0.42f)};
  float x = -14.f;
  for (int i = 0; i < 9; ++i) {
    const float w = 2.5f + float(i % 3);
    const float h = 5.f + float((i * 7) % 9);
    Building({x + w * 0.5f, 0.f, 8.5f + float(i % 2) * 1.5f}, {w, h, 3.f}, walls[i % 4]);
    x += w + 0.6f;
  }
  StreetLamp({-3.5f, 0.f, 3.8f});
  StreetLamp({3.5f, 0.f, 3.8f});
  Paint(Make("Hydrant", nullptr, {1.8f, 0.3f, 3.f}), MeshShape::Cylinder(0.14f, 0.6f), Color(0.9f, 0.15f, 0.1f));
  Collectable({-1.3f, 2.8f, 0.f}, Item::ItemType::Item3, Color(0.9f, 0.3f, 0.9f));
}

void BuildVolcano(engine::Scene&) {
  GameScene::DefineLayers();
  Sky(Color(0.18f, 0.08f, 0.08f), Color(0.85f, 0.35f, 0.15f), 0.35f);
  // Basalt in the middle, lava fields on both sides: bouncing on lava works, touching it burns.
  Ground("Basalt", 0.f, 6.f, 0.f, 8.f, Color(0.2f, 0.18f, 0.18f));
  for (float side : {-1.f, 1.f}) {
    GameObject* lava = Ground(side < 0 ? "LavaLeft" : "LavaRight", side * 7.f, 8.f, 0.f, 8.f, Color(1.f, 0.35f, 0.05f));
    lava->AddComponent<HitCollider>()->hitContext = HitCollider::HitContext::Burn;
    if (auto* r = lava->GetComponent<engine::MeshRenderer>()) r->material()->SetColor("_EmissionColor", Color(0.9f, 0.3f, 0.f));
    Ground(side < 0 ? "BasaltFarLeft" : "BasaltFarRight", side * 111.f, 200.f, 0.f, 8.f, Color(0.22f, 0.19f, 0.18f));
    Brazier({side * 3.6f, 0.f, 0.f});
  }
  GameObject* volcano = Make("Volcano", nullptr, {4.f, 0.f, 30.f});
  Paint(Make("Cone", volcano->transform(), {0.f, 7.f, 0.f}), MeshShape::Cone(12.f, 14.f), Color(0.3f, 0.22f, 0.2f));
  GameObject* plume = Make("Plume", volcano->transform(), {0.f, 14.f, 0.f});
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
  for (float rx : {-5.5f, -2.f, 2.5f, 6.f})
    Paint(Make("Rock", nullptr, {rx, 0.2f, 3.f + std::abs(rx) * 0.2f}, {0.f, rx * 10.f, 15.f}),
          MeshShape::Box({0.6f, 0.45f, 0.5f}), Color(0.15f, 0.13f, 0.13f));
}

const std::vector<Entry>& All() {
  static const std::vector<Entry> all = {
      {"beach_map", &BuildBeach},
      {"city_map", &BuildCity},
      {"volcano_map", &BuildVolcano},
  };
  return all;
}

}  // namespace ContentScenes
