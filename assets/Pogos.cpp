/*
 * Builds the pogo sticks out of simple meshes, driven by one table of styles. Registration walks
 * that table and gives Resources a builder for each row; the builder runs BuildPogo on the root it
 * receives. BuildPogo first adds the visible parts, then the rigidbody, colliders and joint, and
 * hands these to the JumperController. Ids() reads the same table, so a new row shows up in the id
 * list and among the templates alike.
 */
#include "assets/Pogos.h"

#include <memory>

#include "assets/Characters.h"
#include "engine/Object.h"
#include "engine/Physics.h"
#include "engine/Render.h"
#include "jumper/JumperController.h"

using namespace engine;

namespace {

enum class Shape { Classic, Spring, Rocket, Bamboo };

// The colours do double duty: spring also paints the lower tube, the crown and the bamboo's nodes
// and leaf, peg the rocket's nose cone and fins, grip the cap and the window.
struct PogoStyle {
  const char* id;
  Shape shape;
  Color tube, spring, grip, peg, foot;
};

// Built on the first call and kept for the rest of the run, so references to its rows stay valid.
const std::vector<PogoStyle>& Styles() {
  static const std::vector<PogoStyle> styles = {
      {"pogo01", Shape::Classic, Color::FromHex("#d62828"), Color::FromHex("#c0c6cc"), Color::FromHex("#222222"),
       Color::FromHex("#333333"), Color::FromHex("#111111")},
      {"pogo02", Shape::Spring, Color::FromHex("#e0b000"), Color::FromHex("#ffd700"), Color::FromHex("#6a2c91"),
       Color::FromHex("#6a2c91"), Color::FromHex("#3a1d4f")},
      {"pogo03", Shape::Rocket, Color::FromHex("#f1f1f1"), Color::FromHex("#9aa5b1"), Color::FromHex("#1d3557"),
       Color::FromHex("#e63946"), Color::FromHex("#ff8c00")},
      {"pogo04", Shape::Bamboo, Color::FromHex("#7cb518"), Color::FromHex("#5c8001"), Color::FromHex("#a0522d"),
       Color::FromHex("#a0522d"), Color::FromHex("#5c3d1e")},
  };
  return styles;
}

// Makes a new material on each call; the parts of one stick share it through the pointer, but two
// sticks never do.
std::shared_ptr<Material> Mat(const char* name, Color c, float smooth) {
  auto m = std::make_shared<Material>(name, Material::Shader::Lit, c);
  m->SetFloat("_Smoothness", smooth);
  return m;
}

// Adds a renderer and no collider: what a part looks like and what it collides with are set
// separately, so a moved part may need its collider moved too. Angles are in degrees.
GameObject* Part(GameObject& parent, const char* name, MeshShape shape, const std::shared_ptr<Material>& mat,
                 Vector3 pos, Vector3 euler = Vec3::zero) {
  GameObject* go = GameObject::Create(name, parent.transform());
  go->transform()->SetLocalPosition(pos);
  go->transform()->SetLocalRotation(Euler(euler));
  auto* r = go->AddComponent<MeshRenderer>();
  r->SetMesh(shape);
  r->SetSharedMaterial(mat);
  return go;
}

// Heights along the stick, from its foot (the template's origin) up.
constexpr float kPegY = 0.3f;
// The drawn upper tube and its collider both derive from these heights: 0.92 - 0.3 gives a length
// of 0.62, centred at 0.61.
constexpr float kBarY = 0.92f;
// Negative z is the front of the stick.
constexpr float kBarZ = -0.2f;

void BuildPogo(GameObject& root, const PogoStyle& s) {
  root.SetName(s.id);
  auto tube = Mat("Tube", s.tube, 0.6f), spring = Mat("Spring", s.spring, 0.9f), grip = Mat("Grip", s.grip, 0.1f),
       peg = Mat("Peg", s.peg, 0.3f), foot = Mat("Foot", s.foot, 0.05f);

  // Foot, lower tube, spring, foot pegs.
  const float footLen = s.shape == Shape::Rocket ? 0.1f : 0.07f;
  // Raised by half its length so that its lower end touches the origin.
  Part(root, "FootTip", MeshShape::Cylinder(0.035f, footLen), foot, {0.f, footLen * 0.5f, 0.f});
  Part(root, "LowerTube", MeshShape::Cylinder(0.022f, 0.3f), spring, {0.f, 0.2f, 0.f});
  // The step between coils is 0.2 divided by their number, so either count fills about the same
  // stretch: 5 coils run from 0.09 to 0.25, 9 from 0.09 to about 0.27.
  const int coils = s.shape == Shape::Spring ? 9 : 5;
  const float coilR = s.shape == Shape::Spring ? 0.07f : 0.05f;
  // Tilting the flat discs in turn by 6 degrees either way makes the stack look wound.
  for (int i = 0; i < coils; ++i)
    Part(root, "Coil", MeshShape::Cylinder(coilR, 0.014f), spring, {0.f, 0.09f + i * (0.2f / float(coils)), 0.f},
         {0.f, 0.f, (i % 2) ? 6.f : -6.f});
  Part(root, "Pegs", MeshShape::Box({0.36f, 0.03f, 0.09f}), peg, {0.f, kPegY, 0.f});

  // Upper tube bending forward to the handle bar.
  const float upperR = s.shape == Shape::Rocket ? 0.06f : 0.032f;
  // Spans z from 0.01 to -0.21, a little past the axes of the lower and upper tubes, so no gap
  // shows at the joints.
  Part(root, "Neck", MeshShape::Box({0.05f, 0.05f, 0.22f}), tube, {0.f, kPegY + 0.05f, kBarZ * 0.5f});
  Part(root, "UpperTube", MeshShape::Cylinder(upperR, kBarY - kPegY), tube, {0.f, (kPegY + kBarY) * 0.5f, kBarZ});
  // The quarter turn about z lays the upright cylinder along x.
  Part(root, "HandleBar", MeshShape::Cylinder(0.02f, 0.5f), tube, {0.f, kBarY, kBarZ}, {0.f, 0.f, 90.f});
  for (float x : {-0.2f, 0.2f})
    Part(root, "Grip", MeshShape::Cylinder(0.028f, 0.12f), grip, {x, kBarY, kBarZ}, {0.f, 0.f, 90.f});

  switch (s.shape) {
    case Shape::Classic:
      Part(root, "Cap", MeshShape::Sphere(0.04f), grip, {0.f, kBarY + 0.03f, kBarZ});
      break;
    case Shape::Spring:
      // A crown of spring tips above the bar.
      Part(root, "Crown", MeshShape::Cylinder(0.06f, 0.05f), spring, {0.f, kBarY + 0.06f, kBarZ});
      for (int i = 0; i < 5; ++i) {
        // Radians, for cos and sin; the five tips stand 72 degrees apart on a circle of 0.05.
        const float a = float(i) / 5.f * 2.f * Mathf::PI;
        Part(root, "CrownTip", MeshShape::Cone(0.015f, 0.07f), spring,
             {0.05f * std::cos(a), kBarY + 0.12f, kBarZ + 0.05f * std::sin(a)});
      }
      break;
    case Shape::Rocket:
      Part(root, "NoseCone", MeshShape::Cone(0.06f, 0.16f), peg, {0.f, kBarY + 0.1f, kBarZ});
      for (int i = 0; i < 3; ++i) {
        const float a = float(i) / 3.f * 360.f;
        Part(root, "Fin", MeshShape::Box({0.012f, 0.14f, 0.1f}), peg, {0.f, 0.42f, kBarZ}, {0.f, a, 0.f});
      }
      Part(root, "Window", MeshShape::Sphere(0.03f), grip, {0.f, 0.7f, kBarZ - 0.05f});
      break;
    case Shape::Bamboo:
      // Rings a quarter wider than the tube (0.04 against 0.032), at heights 0.4 to 0.84, which
      // keeps them below the bar.
      for (int i = 0; i < 5; ++i)
        Part(root, "Node", MeshShape::Cylinder(upperR * 1.25f, 0.018f), spring,
             {0.f, kPegY + 0.1f + i * 0.11f, kBarZ});
      Part(root, "Leaf", MeshShape::Box({0.12f, 0.008f, 0.05f}), spring, {0.09f, kBarY + 0.05f, kBarZ},
           {0.f, 20.f, 25.f});
      break;
  }

  // The stick's own body: kinematic while ridden, colliders off until a failed jump drops it.
  auto* rb = root.AddComponent<Rigidbody>();
  rb->SetMass(0.8f);
  rb->SetIsKinematic(true);
  rb->SetAngularDrag(0.3f);
  auto* jc = root.AddComponent<JumperController>();
  jc->rigidbody = rb;
  auto* shaft = root.AddComponent<CapsuleCollider>();
  shaft->SetRadius(0.04f);
  // Reaches from the foot at 0 to 0.35, just above the pegs; the centre is half of that.
  shaft->SetHeight(kPegY + 0.05f);
  shaft->SetCenter({0.f, (kPegY + 0.05f) * 0.5f, 0.f});
  auto* pegs = root.AddComponent<BoxCollider>();
  pegs->SetSize({0.36f, 0.04f, 0.1f});
  pegs->SetCenter({0.f, kPegY, 0.f});
  // The upper colliders need an object of their own because the upper tube stands 0.2 in front of
  // the root's axis.
  GameObject* upper = GameObject::Create("UpperCollider", root.transform());
  upper->transform()->SetLocalPosition({0.f, (kPegY + kBarY) * 0.5f, kBarZ});
  auto* upperCol = upper->AddComponent<CapsuleCollider>();
  // Thin tubes are widened from 0.032 to 0.035 for collisions; the rocket keeps its 0.06.
  upperCol->SetRadius(std::max(upperR, 0.035f));
  upperCol->SetHeight(kBarY - kPegY);
  auto* bar = upper->AddComponent<BoxCollider>();
  bar->SetSize({0.5f, 0.05f, 0.05f});
  // Relative to the child at height 0.61: adding 0.31 brings the box to the bar at 0.92.
  bar->SetCenter({0.f, (kBarY - kPegY) * 0.5f, 0.f});
  // The controller knows just the colliders put in its list here, so a new one must be added to
  // this loop as well.
  for (Collider* c : std::initializer_list<Collider*>{shaft, pegs, upperCol, bar}) {
    c->SetMaterial(0.5f, 0.2f);
    jc->colliders.emplace_back(c);
  }
  // The stick's joint is part of the model; the game never drives it, so it stays switched off.
  auto* joint = root.AddComponent<ConfigurableJoint>();
  joint->SetEnabled(false);
  jc->joint = joint;
}

}  // namespace

namespace Pogos {

std::vector<std::string> Ids() {
  std::vector<std::string> ids;
  for (const PogoStyle& s : Styles()) ids.emplace_back(s.id);
  return ids;
}

void RegisterTemplates() {
  for (const PogoStyle& s : Styles()) {
    // The builder holds its own copy of the row and so does not depend on the loop's reference.
    const PogoStyle style = s;
    Resources::Register(std::string("Pogos/") + s.id, [style](GameObject& root) { BuildPogo(root, style); });
  }
}

}  // namespace Pogos

void RegisterJumperAssets() {
  Characters::RegisterTemplates();
  Pogos::RegisterTemplates();
}
