/*
 * Builds a low-poly humanoid in code: a bone hierarchy, meshes hung on the bones, optional ragdoll
 * bodies, hair, and the components that animate and drive it. BuildHumanoid runs once per
 * character. Its meshes go through Part, which either makes child objects or feeds one skinned
 * renderer, depending on the file-wide g_sink that BuildHumanoid sets near its start and clears on
 * exit, so two builds must not overlap. Ragdoll bodies are made from the trunk outwards, because
 * each joint needs its parent's body. The animation clips are generated in code once and shared
 * through Humanoid::Controller.
 */
#include "assets/Humanoid.h"

#include <algorithm>

#include "engine/Audio.h"
#include "engine/Physics.h"
#include "engine/Render.h"
#include "jumper/CharacterController.h"
#include "jumper/JumperTuning.h"
#include "jumper/RagDoll.h"

using namespace engine;

namespace {

// One set is made per BuildHumanoid call. When parts are separate objects they share these
// materials; with a single body renderer only the colours and the pointers' identities are used.
struct Palette {
  std::shared_ptr<Material> skin, shirt, pants, shoes, hair, accent, white, black;
};

// Smoothness defaults to a dull 0.2; shoes, accents, white and black pass higher values to look
// glossier.
std::shared_ptr<Material> Mat(const char* name, Color c, float smooth = 0.2f) {
  auto m = std::make_shared<Material>(name, Material::Shader::Lit, c);
  m->SetFloat("_Smoothness", smooth);
  return m;
}

// Creates an empty object under the parent, with its position and Euler angles in degrees relative
// to that parent. Bones, hair roots and separate mesh objects all start here.
GameObject* Child(GameObject& parent, const char* name, Vector3 localPos, Vector3 euler = Vec3::zero) {
  GameObject* go = GameObject::Create(name, parent.transform());
  go->transform()->SetLocalPosition(localPos);
  go->transform()->SetLocalRotation(Euler(euler));
  return go;
}

// The body being built into one renderer, and what each palette material stands for there.
struct BodySink {
  // Null means there is no shared renderer, and Part then makes an object for each mesh.
  SkinnedMeshRenderer* body = nullptr;
  // These three are borrowed from the Palette of the running build and are only compared, never
  // dereferenced. They must be cleared before that palette dies.
  const Material* hair = nullptr;
  const Material* skin = nullptr;
  const Material* clothes = nullptr;
};
// Set by BuildHumanoid so that Part need not take the renderer as an argument at every call.
BodySink g_sink;

// Packs what a body shader needs to know about one part. The material picks the colour slot and
// the part's name picks how weight and muscle thicken it, so renaming a part in BuildHumanoid
// without changing it here silently drops its thickening to 0.
Vector4 PartData(const char* name, const Material* mat) {
  float slot = 0.f;
  // Materials are matched by address, not colour, so hair and skin of the same colour still get
  // slots 1 and 2. Clothes means the shirt alone: pants, shoes and accents stay at 0 and keep
  // their own colour.
  if (mat == g_sink.hair) slot = 1.f;
  else if (mat == g_sink.skin) slot = 2.f;
  else if (mat == g_sink.clothes) slot = 3.f;
  // Copied into a string so that == compares the text; on the raw pointer it would compare
  // addresses.
  const std::string n = name;
  float weight = 0.f, muscle = 0.f;
  if (n == "Torso" || n == "Pelvis" || n == "Belt" || n == "Belly") weight = 1.f;
  else if (n == "UpperArmMesh" || n == "ShoulderMesh") weight = 0.4f, muscle = 1.f;
  else if (n == "ForeArmMesh") weight = 0.3f, muscle = 0.7f;
  else if (n == "ThighMesh") weight = 0.6f, muscle = 0.4f;
  else if (n == "ShinMesh") weight = 0.3f, muscle = 0.3f;
  else if (n == "NeckMesh") weight = 0.5f;
  // For example, a shirt-coloured UpperArmMesh gives {3, 0.4, 1, 0}, while a ShoeMesh matches
  // nothing and gives all zeros.
  return {slot, weight, muscle, 0.f};
}

// A visual part under a bone: a mesh at an offset (never a bone itself).
GameObject* Part(GameObject& bone, const char* name, MeshShape shape, const std::shared_ptr<Material>& mat,
                 Vector3 localPos, Vector3 euler = Vec3::zero) {
  // In this mode the mesh becomes a part tied to the bone's transform and no object exists for it,
  // hence the null result. Code that needs a real object, such as the ponytail's body, must use
  // Child instead.
  if (g_sink.body) {
    g_sink.body->AddPart(bone.transform(), shape, localPos, Euler(euler), mat->color(), PartData(name, mat.get()));
    return nullptr;
  }
  GameObject* go = Child(bone, name, localPos, euler);
  auto* r = go->AddComponent<MeshRenderer>();
  r->SetMesh(shape);
  r->SetSharedMaterial(mat);
  return go;
}

// Either pointer may be null: a shoe has a collider without a body of its own, and the trunk's
// entries stay empty when the ragdoll is off.
struct BoneBody {
  Rigidbody* body = nullptr;
  Collider* collider = nullptr;
};

// A ragdoll body on a bone: kinematic until the ragdoll takes over, its collider off.
BoneBody AddBody(GameObject& bone, float mass, Collider* collider, float angularDrag) {
  // The caller adds the collider to the bone first and passes it in; it must not be null, as it is
  // set up here without a check.
  auto* rb = bone.AddComponent<Rigidbody>();
  rb->SetMass(mass);
  rb->SetIsKinematic(true);
  rb->SetAngularDrag(angularDrag);
  rb->SetDrag(0.05f);
  collider->SetMaterial(0.7f, 0.05f);
  collider->SetEnabled(false);
  return {rb, collider};
}

// A capsule along the bone's y axis, the way the limbs run. The height is kept at no less than the
// diameter: a chest of radius 0.24 and length 0.4 gets 0.48, which is a sphere.
CapsuleCollider* Capsule(GameObject& bone, float radius, float length, Vector3 center) {
  auto* c = bone.AddComponent<CapsuleCollider>();
  c->SetRadius(radius);
  c->SetHeight(std::max(length, 2.f * radius));
  c->SetDirection(1);
  c->SetCenter(center);
  return c;
}

// Joins a bone to an ancestor's body, which must already exist. The anchor is the bone's own
// origin, so a limb pivots at its shoulder, elbow, hip or knee. Twist is about y, along the limb;
// the limits are in degrees.
CharacterJoint* AddJoint(GameObject& bone, Rigidbody* parentBody, float lowTwist, float highTwist, float swing1,
                      float swing2) {
  auto* j = bone.AddComponent<CharacterJoint>();
  j->SetConnectedBody(parentBody);
  j->SetAnchor(Vec3::zero);
  j->SetAxis(Vec3::up);
  j->SetSwingAxis(Vec3::forward);
  j->SetLowTwistLimit({lowTwist});
  j->SetHighTwistLimit({highTwist});
  j->SetSwing1Limit({swing1});
  j->SetSwing2Limit({swing2});
  return j;
}

// Hair and hats, placed around the head's centre.
void AddHair(GameObject& headBone, const HumanoidLook& look, const Palette& p, float r, GameObject& root,
             CharacterController* cc, Rigidbody* headBody) {
  // The head bone sits at the bottom of the skull, so this root is lifted by one radius to the
  // centre of HeadMesh. All offsets below are multiples of r and follow the head's size; -z is the
  // face, +z the back.
  GameObject& head = *Child(headBone, "HairRoot", {0.f, r, 0.f});
  const float top = r * 0.85f;
  switch (look.hairStyle) {
    case HairStyle::None:
      break;
    case HairStyle::Short:
      Part(head, "Hair", MeshShape::Sphere(r * 1.04f), p.hair, {0.f, r * 0.15f, r * 0.12f});
      break;
    case HairStyle::Bob:
      Part(head, "Hair", MeshShape::Sphere(r * 1.12f), p.hair, {0.f, r * 0.1f, r * 0.18f});
      Part(head, "Fringe", MeshShape::Box({r * 1.6f, r * 0.35f, r * 0.4f}), p.hair, {0.f, r * 0.75f, -r * 0.65f});
      break;
    case HairStyle::Ponytail: {
      Part(head, "Hair", MeshShape::Sphere(r * 1.04f), p.hair, {0.f, r * 0.15f, r * 0.12f});
      // The loose tail: its own body, hanging from the head on a joint; no collider, so it never
      // touches the failure trigger.
      GameObject* tail = Child(head, "Ponytail", {0.f, r * 0.6f, r * 1.0f});
      Part(*tail, "TailMesh", MeshShape::Capsule(r * 0.3f, r * 1.6f), p.hair, {0.f, -r * 0.6f, r * 0.2f},
           {-25.f, 0.f, 0.f});
      // Added directly rather than through AddBody, and never put in the list that BuildHumanoid
      // hands to RagDoll, so switching the ragdoll does not touch it.
      auto* rb = tail->AddComponent<Rigidbody>();
      // Dynamic: it swings from the head; the rewind holds it still while time runs back.
      rb->SetMass(0.05f);
      rb->SetAngularDrag(2.f);
      auto* j = tail->AddComponent<CharacterJoint>();
      j->SetConnectedBody(headBody);
      // The twist axis points down along the hanging tail, so the tail can swing up to 45 degrees
      // but twist only 10.
      j->SetAxis(Vec3::down);
      j->SetSwingAxis(Vec3::right);
      j->SetLowTwistLimit({-10.f});
      j->SetHighTwistLimit({10.f});
      j->SetSwing1Limit({45.f});
      j->SetSwing2Limit({45.f});
      // The controller is null when the options leave it out, as they may for a figure that is
      // only scenery.
      if (cc) cc->ponytailRigidbody = rb;
      break;
    }
    case HairStyle::Spikes:
      Part(head, "Hair", MeshShape::Sphere(r * 1.02f), p.hair, {0.f, r * 0.12f, r * 0.1f});
      // Five cones fan out across the head: i = -2 sits at x = -0.7r tilted by 28 degrees, i = 2
      // at 0.7r tilted by -28, each leaning away from the middle one.
      for (int i = -2; i <= 2; ++i)
        Part(head, "Spike", MeshShape::Cone(r * 0.28f, r * 0.9f), p.hair, {i * r * 0.35f, top + r * 0.2f, 0.f},
             {0.f, 0.f, -i * 14.f});
      break;
    case HairStyle::Quills:
      // Swept-back quills: long cones pointing back and out, away from the face, so that they
      // stand out around the head from every side.
      for (int i = 0; i < 3; ++i) {
        // From top to bottom the heights are 0.55r, 0.1r and -0.35r, with pitches of 70, 82 and 94
        // degrees, so the lowest quill points slightly downwards.
        const float y = r * (0.55f - i * 0.45f);
        Part(head, "Quill", MeshShape::Cone(r * 0.42f, r * 2.2f), p.hair, {0.f, y, r * 1.1f},
             {70.f + i * 12.f, 0.f, 0.f});
      }
      for (float side : {1.f, -1.f})
        for (int i = 0; i < 2; ++i)
          Part(head, "Quill", MeshShape::Cone(r * 0.32f, r * 1.9f), p.hair,
               {side * r * 0.95f, r * (0.35f - i * 0.6f), r * 0.5f}, {35.f, 0.f, -side * (65.f + i * 25.f)});
      Part(head, "Brow", MeshShape::Box({r * 1.3f, r * 0.22f, r * 0.3f}), p.hair, {0.f, r * 0.45f, -r * 0.82f},
           {-15.f, 0.f, 0.f});
      break;
    case HairStyle::Cap:
      Part(head, "Cap", MeshShape::Cylinder(r * 1.02f, r * 0.6f), p.accent, {0.f, r * 0.55f, 0.f});
      Part(head, "Brim", MeshShape::Box({r * 1.4f, r * 0.1f, r * 0.9f}), p.accent, {0.f, r * 0.3f, -r * 1.05f});
      break;
    case HairStyle::TopHat:
      Part(head, "HatBrim", MeshShape::Cylinder(r * 1.5f, r * 0.12f), p.accent, {0.f, top, 0.f});
      Part(head, "Hat", MeshShape::Cylinder(r * 0.9f, r * 1.5f), p.accent, {0.f, top + r * 0.8f, 0.f});
      // A radius of 0.93r against the hat's 0.9r keeps the band just outside the crown; an equal
      // radius would make the two surfaces flicker.
      Part(head, "HatBand", MeshShape::Cylinder(r * 0.93f, r * 0.25f), p.hair, {0.f, top + r * 0.25f, 0.f});
      break;
    case HairStyle::Helmet:
      Part(head, "Helmet", MeshShape::Sphere(r * 1.25f), p.white, {0.f, r * 0.05f, 0.f});
      Part(head, "Visor", MeshShape::Box({r * 1.6f, r * 0.8f, r * 0.3f}), p.accent, {0.f, r * 0.05f, -r * 1.08f});
      Part(head, "Antenna", MeshShape::Cylinder(r * 0.06f, r * 0.9f), p.white, {r * 0.6f, r * 1.4f, 0.f});
      Part(head, "AntennaTip", MeshShape::Sphere(r * 0.14f), p.accent, {r * 0.6f, r * 1.9f, 0.f});
      break;
    case HairStyle::Crest:
      // The row runs from front to back, z = -0.6r to r, with heights 0.8r, 0.9r, 0.8r, 0.7r and
      // 0.6r, so the second plate is the tallest.
      for (int i = 0; i < 5; ++i)
        Part(head, "Crest", MeshShape::Box({r * 0.22f, r * (0.9f - 0.1f * float(std::abs(i - 1))), r * 0.45f}), p.hair,
             {0.f, top + r * 0.25f, -r * 0.6f + i * r * 0.4f});
      break;
  }
  (void)root;
}

}  // namespace

namespace Humanoid {

namespace {
// The length is in seconds, and keys added to the clip are expected to lie between 0 and that
// length.
std::shared_ptr<AnimationClip> MakeClip(const char* name, float length, bool loop) {
  return std::make_shared<AnimationClip>(name, length, loop);
}
// The riding stance: knees a little bent, hands forward on the handle bar.
void Stance(AnimationClip& c, float t, float knee = 0.f, float lean = 0.f, float armsOut = 0.f) {
  // Writes one key at time t on ten bones. The knee value moves thigh, shin and spine together:
  // knee 28 gives a thigh of 46 degrees and a shin of -68.8, a deep crouch, while -12 gives 6 and
  // -4.8, almost straight legs.
  c.Curve(Humanoid::kLeftUpLeg).RotationEuler(t, {18.f + knee, 0.f, 0.f});
  c.Curve(Humanoid::kRightUpLeg).RotationEuler(t, {18.f + knee, 0.f, 0.f});
  c.Curve(Humanoid::kLeftLeg).RotationEuler(t, {-24.f - knee * 1.6f, 0.f, 0.f});
  c.Curve(Humanoid::kRightLeg).RotationEuler(t, {-24.f - knee * 1.6f, 0.f, 0.f});
  c.Curve(Humanoid::kSpine1).RotationEuler(t, {8.f + knee * 0.4f, 0.f, lean});
  // Left and right use opposite signs about z, so a positive armsOut lifts both arms away from the
  // body.
  c.Curve(Humanoid::kLeftArm).RotationEuler(t, {30.f, 0.f, 12.f + armsOut});
  c.Curve(Humanoid::kRightArm).RotationEuler(t, {30.f, 0.f, -12.f - armsOut});
  c.Curve(Humanoid::kLeftForeArm).RotationEuler(t, {25.f, 0.f, 0.f});
  c.Curve(Humanoid::kRightForeArm).RotationEuler(t, {25.f, 0.f, 0.f});
  // The neck takes back half of the body's lean: a lean of 22 turns the neck by -11, so the head
  // stays closer to upright.
  c.Curve(Humanoid::kNeck).RotationEuler(t, {-6.f, 0.f, -lean * 0.5f});
}

// Makes the clips first, then the states, then the transitions, since a transition can only be
// attached to a state that is already there. The trigger and bool names are the contract with the
// code that drives the Animator.
std::shared_ptr<const AnimatorController> Build() {
  auto ctrl = std::make_shared<AnimatorController>();
  ctrl->name = "Humanoid";
  ctrl->AddTrigger("select").AddTrigger("start").AddTrigger("hit").AddBool("forward").AddBool("backwards");

  // A looping clip ends on the same pose it starts with, otherwise the body would jump at the
  // seam. The same holds for Ride, Forward and Backwards.
  auto idle = MakeClip("Idle", 2.f, true);
  Stance(*idle, 0.f);
  Stance(*idle, 1.f, 4.f);
  Stance(*idle, 2.f);

  auto ride = MakeClip("Ride", 0.6f, true);
  Stance(*ride, 0.f, 2.f);
  Stance(*ride, 0.3f, 6.f);
  Stance(*ride, 0.6f, 2.f);

  // A cheer: the right arm waves overhead, the body bounces, then back to the stance. The
  // last event tells the game the show is over.
  const float selectLength = SelectAnimationLength();
  auto select = MakeClip("Select", selectLength, false);
  // The spine and left arm are keyed only here and at the end, with equal values, so they hold
  // still while the rest of the body cheers.
  Stance(*select, 0.f);
  for (int i = 0; i <= 6; ++i) {
    // Seven beats from 0.2 to 1.28 seconds, which leaves 0.32 seconds to settle back. A clip
    // length below 1.28 would put the last beats past its end.
    const float t = 0.2f + i * 0.18f;
    select->Curve(Humanoid::kRightArm).RotationEuler(t, {0.f, 0.f, -155.f});
    select->Curve(Humanoid::kRightForeArm).RotationEuler(t, {0.f, 0.f, (i % 2) ? 35.f : -35.f});
    // On odd beats the thighs go to 38 degrees and the shins to -56, the same ratio as Stance with
    // a knee of 20; even beats return to the plain stance.
    select->Curve(Humanoid::kLeftUpLeg).RotationEuler(t, {18.f + ((i % 2) ? 20.f : 0.f), 0.f, 0.f});
    select->Curve(Humanoid::kRightUpLeg).RotationEuler(t, {18.f + ((i % 2) ? 20.f : 0.f), 0.f, 0.f});
    select->Curve(Humanoid::kLeftLeg).RotationEuler(t, {-24.f - ((i % 2) ? 32.f : 0.f), 0.f, 0.f});
    select->Curve(Humanoid::kRightLeg).RotationEuler(t, {-24.f - ((i % 2) ? 32.f : 0.f), 0.f, 0.f});
    select->Curve(Humanoid::kNeck).RotationEuler(t, {-15.f, 0.f, (i % 2) ? 8.f : -8.f});
  }
  select->Curve(Humanoid::kRightArm).RotationEuler(selectLength, {30.f, 0.f, -12.f});
  select->Curve(Humanoid::kRightForeArm).RotationEuler(selectLength, {25.f, 0.f, 0.f});
  Stance(*select, selectLength);
  // The event name is matched as text by its receiver, so it has to change in both places
  // together.
  select->AddEvent(selectLength, "OnEndSelectAnimation");

  // The push-off at the start of a run: a deep crouch and a stretch.
  auto start = MakeClip("Start", 0.6f, false);
  // Starts in Idle's pose and ends with a knee of 2, Ride's first key, so the hand-over to Ride
  // shows no jump.
  Stance(*start, 0.f);
  Stance(*start, 0.25f, 30.f);
  Stance(*start, 0.45f, -12.f);
  Stance(*start, 0.6f, 2.f);

  // Every take-off: the knees take the landing and push.
  auto hit = MakeClip("Hit", 0.35f, false);
  // Begins and ends on Ride's first pose, so it can cut into riding and return to it smoothly.
  Stance(*hit, 0.f, 2.f);
  Stance(*hit, 0.08f, 28.f);
  Stance(*hit, 0.2f, -8.f);
  Stance(*hit, 0.35f, 2.f);

  // Flipping: the body leans into the spin, arms out for balance.
  auto forward = MakeClip("Forward", 0.5f, true);
  Stance(*forward, 0.f, 14.f, 18.f, 50.f);
  Stance(*forward, 0.25f, 18.f, 22.f, 60.f);
  Stance(*forward, 0.5f, 14.f, 18.f, 50.f);
  auto backwards = MakeClip("Backwards", 0.5f, true);
  Stance(*backwards, 0.f, 14.f, -18.f, 50.f);
  Stance(*backwards, 0.25f, 18.f, -22.f, 60.f);
  Stance(*backwards, 0.5f, 14.f, -18.f, 50.f);

  ctrl->AddState("Idle", idle);
  ctrl->AddState("Select", select);
  ctrl->AddState("Start", start);
  ctrl->AddState("Ride", ride);
  ctrl->AddState("Hit", hit);
  ctrl->AddState("Forward", forward);
  ctrl->AddState("Backwards", backwards);
  ctrl->defaultState = "Idle";

  // These three can fire from whatever state is playing, so a trigger need not wait for the
  // current clip to finish.
  ctrl->AddAnyStateTransition("Select").OnTrigger("select").CrossFade(0.1f);
  ctrl->AddAnyStateTransition("Start").OnTrigger("start").CrossFade(0.1f);
  auto& hitT = ctrl->AddAnyStateTransition("Hit").OnTrigger("hit").CrossFade(0.05f);
  // Allows a new take-off while Hit is still playing, less than 0.35 seconds after the last one,
  // to start the clip again.
  hitT.canTransitionToSelf = true;

  auto& states = ctrl->states;
  // FindState's result is used as an index without a check, so the name must be one of the states
  // added above.
  auto state = [&](const char* n) -> AnimatorState& { return states[size_t(ctrl->FindState(n))]; };
  // An exit time of 1 waits for the end of the clip, which is also where the end event sits.
  state("Select").AddTransition("Idle").ExitTime(1.f).CrossFade(0.2f);
  state("Start").AddTransition("Ride").ExitTime(1.f).CrossFade(0.1f);
  state("Hit").AddTransition("Forward").ExitTime(1.f).IfBool("forward", true).CrossFade(0.1f);
  state("Hit").AddTransition("Backwards").ExitTime(1.f).IfBool("backwards", true).CrossFade(0.1f);
  // This one has no condition and is the fallback after the two flip transitions; placed before
  // them it could win even while a flip is on.
  state("Hit").AddTransition("Ride").ExitTime(1.f).CrossFade(0.1f);
  state("Ride").AddTransition("Forward").IfBool("forward", true).CrossFade(0.15f);
  state("Ride").AddTransition("Backwards").IfBool("backwards", true).CrossFade(0.15f);
  // A flip ends as soon as its bool drops, without waiting for the clip. There is no direct way
  // between Forward and Backwards: a change of direction passes through Ride.
  state("Forward").AddTransition("Ride").IfBool("forward", false).CrossFade(0.2f);
  state("Backwards").AddTransition("Ride").IfBool("backwards", false).CrossFade(0.2f);
  return ctrl;
}
}  // namespace

// Built on the first call and kept for the life of the program. All humanoids share this one const
// object, so anything that differs between characters, such as speed, belongs on their Animator.
std::shared_ptr<const AnimatorController> Controller() {
  static const std::shared_ptr<const AnimatorController> ctrl = Build();
  return ctrl;
}

// Clip time, without the animationSpeed that BuildHumanoid sets on the Animator. Build uses the
// same function, so the clip and its callers agree.
float SelectAnimationLength() { return 1.6f; }

}  // namespace Humanoid

// Works in a fixed order: palette and sink, skeleton, trunk meshes, trunk bodies, limbs, hair,
// then the components on the root that refer to what was built. Look and options are only read.
void BuildHumanoid(GameObject& root, const HumanoidLook& look, const HumanoidOptions& options) {
  const JumperTuning& tuning = JumperTuning::Get();
  const float h = look.height;
  const float g = look.girth;
  const float hs = look.headSize;
  Palette p{Mat("Skin", look.skin), Mat("Shirt", look.shirt), Mat("Pants", look.pants), Mat("Shoes", look.shoes, 0.5f),
            Mat("Hair", look.hair, 0.35f), Mat("Accent", look.accent, 0.5f), Mat("White", Color::White(), 0.6f),
            Mat("Black", Color(0.05f, 0.05f, 0.08f, 1.f), 0.8f)};

  // Must come before the first Part call, as Part reads it to decide where a mesh goes.
  g_sink = {options.body, p.hair.get(), p.skin.get(), p.shirt.get()};
  // Clears the sink on every way out, exceptions included. Being declared after the palette, it is
  // destroyed before it, so g_sink never holds pointers to dead materials.
  struct EndSink {
    ~EndSink() { g_sink = {}; }
  } endSink;

  // Lengths along the legs, from the peg up.
  const float shin = 0.26f * h, thigh = 0.28f * h;
  const float footDrop = 0.06f;
  // Puts the soles on the pegs for any height. With h = 1 the hips are at 0.97; the hip joint is
  // 0.05 lower, and thigh and shin bring the foot bone to 0.38. The shoe reaches 0.06 below that,
  // to 0.32, the default pegHeight.
  const float hipsY = options.pegHeight + footDrop + shin + thigh + 0.05f;

  // Created this early because AddHair stores the ponytail's body in it; its other fields are
  // filled in at the end.
  CharacterController* cc = nullptr;
  if (options.characterController) cc = root.AddComponent<CharacterController>();

  // The clips address bones by path, so renaming a bone here or changing its parent would leave
  // its curves without a target.
  GameObject* male3 = Child(root, Humanoid::kRoot, Vec3::zero);
  GameObject* hips = Child(*male3, Humanoid::Bone::kHips, {0.f, hipsY, 0.f});
  GameObject* spine = Child(*hips, Humanoid::Bone::kSpine, {0.f, 0.08f * h, 0.f});
  GameObject* spine1 = Child(*spine, Humanoid::Bone::kSpine1, {0.f, 0.1f * h, 0.f});
  GameObject* spine2 = Child(*spine1, Humanoid::Bone::kSpine2, {0.f, 0.14f * h, 0.f});
  GameObject* neck = Child(*spine2, Humanoid::Bone::kNeck, {0.f, 0.1f * h, 0.f});
  GameObject* head = Child(*neck, Humanoid::Bone::kHead, {0.f, 0.05f, 0.f});

  // The bone names and the x sign of one side, so that a single loop can build both halves of the
  // body.
  struct Side {
    const char* shoulder;
    const char* arm;
    const char* fore;
    const char* hand;
    const char* up;
    const char* leg;
    const char* foot;
    float sign;  // +x is the character's left (it faces -z, towards the camera)
  };
  const Side sides[2] = {
      {Humanoid::Bone::kLeftShoulder, Humanoid::Bone::kLeftArm, Humanoid::Bone::kLeftForeArm,
       Humanoid::Bone::kLeftHand, Humanoid::Bone::kLeftUpLeg, Humanoid::Bone::kLeftLeg, Humanoid::Bone::kLeftFoot, 1.f},
      {Humanoid::Bone::kRightShoulder, Humanoid::Bone::kRightArm, Humanoid::Bone::kRightForeArm,
       Humanoid::Bone::kRightHand, Humanoid::Bone::kRightUpLeg, Humanoid::Bone::kRightLeg, Humanoid::Bone::kRightFoot,
       -1.f},
  };

  // --- the body's look ----------------------------------------------------------------------
  const float headR = 0.15f * hs;
  Part(*hips, "Pelvis", MeshShape::Box({0.3f * g, 0.16f, 0.2f * g}), p.pants, {0.f, 0.f, 0.f});
  Part(*spine1, "Torso", MeshShape::Capsule(0.17f * g, 0.42f * h), p.shirt, {0.f, 0.08f * h, 0.f});
  Part(*spine1, "Belt", MeshShape::Cylinder(0.175f * g, 0.04f), p.accent, {0.f, -0.08f * h, 0.f});
  Part(*neck, "NeckMesh", MeshShape::Cylinder(0.05f, 0.1f), p.skin, {0.f, 0.02f, 0.f});
  // The centre is one radius above the bone, so a bigger head grows up from the neck instead of
  // sinking into it.
  Part(*head, "HeadMesh", MeshShape::Sphere(headR), p.skin, {0.f, headR, 0.f});
  // Face (the character faces -z).
  for (float s : {1.f, -1.f}) {
    Part(*head, "Eye", MeshShape::Sphere(headR * 0.22f), p.white, {s * headR * 0.36f, headR * 1.1f, -headR * 0.86f});
    // The eye's front is at -1.08 headR and the pupil's at -1.14, so the pupil shows as a small
    // bump on the white.
    Part(*head, "Pupil", MeshShape::Sphere(headR * 0.1f), p.black, {s * headR * 0.36f, headR * 1.1f, -headR * 1.04f});
  }
  Part(*head, "Nose", MeshShape::Sphere(headR * 0.12f), p.skin, {0.f, headR * 0.85f, -headR * 1.0f});
  Part(*head, "Mouth", MeshShape::Box({headR * 0.5f, headR * 0.08f, headR * 0.1f}), p.black,
       {0.f, headR * 0.55f, -headR * 0.92f});

  // --- ragdoll bodies -----------------------------------------------------------------------
  const float M = tuning.ragdollTotalMass;
  const float drag = tuning.ragdollAngularDrag;
  std::vector<BoneBody> bodies;
  // Records the body for RagDoll and hands it back, so the next joint can connect to it.
  auto add = [&](BoneBody b) {
    bodies.push_back(b);
    return b;
  };
  BoneBody hipsBody, chestBody, headBody;
  if (options.ragdoll) {
    auto* pelvis = hips->AddComponent<BoxCollider>();
    pelvis->SetSize({0.3f * g, 0.18f, 0.2f * g});
    hipsBody = add(AddBody(*hips, 0.2f * M, pelvis, drag));
    auto* chest = Capsule(*spine1, 0.16f * g, 0.4f * h, {0.f, 0.08f * h, 0.f});
    chestBody = add(AddBody(*spine1, 0.25f * M, chest, drag));
    // The spine bone between has no body, so the chest is joined straight to the hips. The head
    // skips the neck and the arms skip the shoulders in the same way.
    AddJoint(*spine1, hipsBody.body, -15.f, 15.f, 20.f, 20.f);
    auto* skull = head->AddComponent<SphereCollider>();
    skull->SetRadius(headR);
    skull->SetCenter({0.f, headR, 0.f});
    headBody = add(AddBody(*head, 0.1f * M, skull, drag));
    AddJoint(*head, chestBody.body, -30.f, 30.f, 30.f, 30.f);
  }

  const float upperArm = 0.25f * h, foreArm = 0.23f * h;
  for (const Side& s : sides) {
    GameObject* shoulder = Child(*spine2, s.shoulder, {s.sign * 0.1f * g, 0.04f * h, 0.f});
    GameObject* arm = Child(*shoulder, s.arm, {s.sign * 0.08f * g, 0.f, 0.f});
    GameObject* fore = Child(*arm, s.fore, {0.f, -upperArm, 0.f});
    GameObject* hand = Child(*fore, s.hand, {0.f, -foreArm, 0.f});
    Part(*shoulder, "ShoulderMesh", MeshShape::Sphere(0.065f * g), p.shirt, {s.sign * 0.06f * g, 0.f, 0.f});
    // Limb meshes are longer than their bones: here by 0.05 at each end, so that neighbours
    // overlap and no gap opens when the joint bends.
    Part(*arm, "UpperArmMesh", MeshShape::Capsule(0.055f, upperArm + 0.1f), p.shirt, {0.f, -upperArm * 0.5f, 0.f});
    Part(*fore, "ForeArmMesh", MeshShape::Capsule(0.048f, foreArm + 0.09f), p.skin, {0.f, -foreArm * 0.5f, 0.f});
    Part(*hand, "HandMesh", MeshShape::Sphere(look.gloves ? 0.07f : 0.05f), look.gloves ? p.white : p.skin,
         {0.f, -0.03f, 0.f});

    GameObject* up = Child(*hips, s.up, {s.sign * 0.09f * g, -0.05f, 0.f});
    GameObject* leg = Child(*up, s.leg, {0.f, -thigh, 0.f});
    GameObject* foot = Child(*leg, s.foot, {0.f, -shin, 0.f});
    Part(*up, "ThighMesh", MeshShape::Capsule(0.075f * g, thigh + 0.12f), p.pants, {0.f, -thigh * 0.5f, 0.f});
    Part(*leg, "ShinMesh", MeshShape::Capsule(0.06f, shin + 0.1f), p.pants, {0.f, -shin * 0.5f, 0.f});
    Part(*foot, "ShoeMesh", MeshShape::Box({0.11f, 0.08f, 0.22f}), p.shoes, {0.f, -0.02f, -0.05f});
    if (look.speedLines)  // a white stripe across each shoe
      Part(*foot, "ShoeStripe", MeshShape::Box({0.115f, 0.03f, 0.06f}), p.white, {0.f, -0.01f, -0.07f});

    if (options.ragdoll) {
      BoneBody armB = add(AddBody(*arm, 0.05f * M, Capsule(*arm, 0.055f, upperArm, {0.f, -upperArm * 0.5f, 0.f}), drag));
      AddJoint(*arm, chestBody.body, -30.f, 30.f, 70.f, 70.f);
      add(AddBody(*fore, 0.04f * M, Capsule(*fore, 0.05f, foreArm + 0.06f, {0.f, -foreArm * 0.5f, 0.f}), drag));
      // A narrow first swing of 10 degrees and a wide second one of 70 make the elbow bend nearly
      // in one plane, like a hinge. The knee below is set up the same way.
      AddJoint(*fore, armB.body, -20.f, 20.f, 10.f, 70.f);
      BoneBody upB = add(AddBody(*up, 0.08f * M, Capsule(*up, 0.075f, thigh, {0.f, -thigh * 0.5f, 0.f}), drag));
      AddJoint(*up, hipsBody.body, -20.f, 20.f, 30.f, 60.f);
      // The foot's box joins the shin's body.
      auto* shoe = foot->AddComponent<BoxCollider>();
      shoe->SetSize({0.11f, 0.08f, 0.22f});
      shoe->SetCenter({0.f, -0.02f, -0.05f});
      // Material and disabled state are set by hand because the shoe does not go through AddBody.
      shoe->SetMaterial(0.8f, 0.f);
      shoe->SetEnabled(false);
      add(AddBody(*leg, 0.055f * M, Capsule(*leg, 0.06f, shin, {0.f, -shin * 0.5f, 0.f}), drag));
      AddJoint(*leg, upB.body, -5.f, 5.f, 5.f, 60.f);
      // No body is listed, since the shoe moves with the shin, but RagDoll still needs the
      // collider to switch it on with the others.
      bodies.push_back({nullptr, shoe});
    }
  }

  AddHair(*head, look, p, headR, root, cc, headBody.body);

  if (look.speedLines) {
    // Streaks trailing behind the body: this one is fast.
    for (float side : {1.f, -1.f})
      for (int i = 0; i < 3; ++i)
        Part(*spine1, "SpeedLine", MeshShape::Box({0.45f + 0.12f * i, 0.025f, 0.025f}), p.white,
             {side * (0.42f + 0.06f * i), -0.05f + 0.12f * i, 0.25f + 0.05f * i}, {0.f, side * 25.f, 0.f});
    // It reaches 0.2 * g forward against the torso's 0.17 * g, so it shows as a patch on the
    // front.
    Part(*spine1, "Belly", MeshShape::Sphere(0.12f * g), p.accent, {0.f, 0.06f * h, -0.08f * g});
  }

  // --- animation, ragdoll switch, sounds ----------------------------------------------------
  auto* anim = root.AddComponent<Animator>();
  anim->speed = look.animationSpeed;
  anim->SetController(Humanoid::Controller());

  auto* fallSound = root.AddComponent<AudioSource>();
  fallSound->volume = 0.8f;

  RagDoll* ragdoll = nullptr;
  if (options.ragdoll) {
    ragdoll = root.AddComponent<RagDoll>();
    for (auto& b : bodies) {
      // Body and collider are tested separately, so the shoes add to the colliders without leaving
      // a null among the bodies.
      if (b.body) ragdoll->_ragdollRigidbodies.emplace_back(b.body);
      if (b.collider) ragdoll->_ragdollColliders.emplace_back(b.collider);
    }
    ragdoll->anim = anim;
    ragdoll->audioSource = fallSound;
    // A sound that cannot be found is skipped, so the list may hold fewer than three clips or
    // none.
    for (const char* n : {"thud1", "thud2", "thud3"})
      if (auto c = Clips::Get(n)) ragdoll->clips.push_back(c);
  }

  if (cc) {
    GameObject* parent = Child(root, Humanoid::kJumperParent, Vec3::zero);
    cc->anim = anim;
    // Null when the ragdoll option is off, because the two options are independent.
    cc->ragDoll = ragdoll;
    cc->jumperParent = parent->transform();
  }
}
