#include "assets/Spectator.h"

#include <cmath>

#include "assets/Humanoid.h"
#include "engine/Audio.h"
#include "engine/Rig.h"
#include "scenery/AnimatorEvent.h"
#include "scenery/PublicoScript.h"

using namespace engine;

namespace Spectators {

namespace {

// A standing pose: arms hanging a little out, `arms` raising both (degrees out to the side),
// `bend` the knees, `drop` lowering the body, `lean` bending forward.
struct Pose {
  float armL = 8.f, armR = 8.f;    // out to the side
  float fwdL = 0.f, fwdR = 0.f;    // forward
  float foreL = 0.f, foreR = 0.f;  // elbow bend (forward)
  float foreInL = 0.f, foreInR = 0.f;  // elbow turn inwards
  float knee = 0.f;
  float drop = 0.f;
  float lean = 0.f;
  float side = 0.f;  // sway to the side
  float head = 0.f;  // head down
};

void Key(AnimationClip& c, float t, const Pose& p) {
  c.Curve(Humanoid::kLeftArm).RotationEuler(t, {p.fwdL, 0.f, p.armL});
  c.Curve(Humanoid::kRightArm).RotationEuler(t, {p.fwdR, 0.f, -p.armR});
  c.Curve(Humanoid::kLeftForeArm).RotationEuler(t, {p.foreL, 0.f, -p.foreInL});
  c.Curve(Humanoid::kRightForeArm).RotationEuler(t, {p.foreR, 0.f, p.foreInR});
  c.Curve(Humanoid::kLeftUpLeg).RotationEuler(t, {p.knee, 0.f, 0.f});
  c.Curve(Humanoid::kRightUpLeg).RotationEuler(t, {p.knee, 0.f, 0.f});
  c.Curve(Humanoid::kLeftLeg).RotationEuler(t, {-p.knee * 1.8f, 0.f, 0.f});
  c.Curve(Humanoid::kRightLeg).RotationEuler(t, {-p.knee * 1.8f, 0.f, 0.f});
  c.Curve(Humanoid::kSpine1).RotationEuler(t, {p.lean, 0.f, p.side});
  c.Curve(Humanoid::kNeck).RotationEuler(t, {p.head, 0.f, -p.side * 0.5f});
  c.Curve(Humanoid::kRoot).Position(t, {0.f, p.drop, 0.f});
}

// A looping clip that goes from pose `a` to pose `b` (at `turn`, half way by default) and back.
std::shared_ptr<AnimationClip> Swing(const char* name, float length, const Pose& a, const Pose& b, float turn = -1.f) {
  auto clip = std::make_shared<AnimationClip>(name, length, true);
  Key(*clip, 0.f, a);
  Key(*clip, turn >= 0.f ? turn : 0.5f * length, b);
  Key(*clip, length, a);
  return clip;
}

std::shared_ptr<const AnimatorController> Build() {
  auto ctrl = std::make_shared<AnimatorController>();
  ctrl->name = "Crowd";
  for (const char* t : {"mobile", "jump", "anim", "smallJump", "animPublic", "scream", "idleLow", "idle", "applause"})
    ctrl->AddTrigger(t);
  ctrl->AddBool("dead", false);

  Pose breathe;
  breathe.armL = breathe.armR = 11.f;
  breathe.side = 2.f;
  auto idle = Swing("Idle", 2.4f, {}, breathe);

  // Filming: the right arm is the rig's (IK toward the jumper), the body leans in.
  Pose film;
  film.fwdR = 70.f;
  film.foreR = 30.f;
  film.lean = 6.f;
  Pose filmSway = film;
  filmSway.side = 3.f;
  auto mobile = Swing("Mobile", 2.f, film, filmSway);

  // A big jump with both arms up.
  Pose crouch;
  crouch.knee = 35.f;
  crouch.drop = -0.12f;
  crouch.armL = crouch.armR = 150.f;
  Pose up;
  up.armL = up.armR = 165.f;
  up.drop = 0.32f;
  up.head = -10.f;
  auto jump = Swing("Jump", 0.9f, crouch, up, 0.4f);

  // Dancing: side to side with bent arms.
  Pose d1;
  d1.fwdL = d1.fwdR = 40.f;
  d1.foreL = d1.foreR = 80.f;
  d1.side = 10.f;
  d1.knee = 12.f;
  d1.drop = -0.03f;
  Pose d2 = d1;
  d2.side = -10.f;
  auto dance = Swing("Anim", 1.2f, d1, d2);

  // Little hops, punching the air.
  Pose h1;
  h1.armR = 150.f;
  h1.knee = 15.f;
  h1.drop = -0.04f;
  Pose h2;
  h2.armR = 170.f;
  h2.drop = 0.12f;
  auto hop = Swing("SmallJump", 0.6f, h1, h2);

  // Waving overhead.
  Pose w1;
  w1.armR = 160.f;
  w1.foreInR = 30.f;
  Pose w2 = w1;
  w2.foreInR = -30.f;
  auto wave = Swing("AnimPublic", 1.f, w1, w2);

  // Screaming with the hands at the head.
  Pose s1;
  s1.armL = s1.armR = 120.f;
  s1.foreInL = s1.foreInR = 110.f;
  s1.lean = -8.f;
  s1.head = -12.f;
  Pose s2 = s1;
  s2.lean = -3.f;
  auto scream = Swing("Scream", 1.5f, s1, s2);

  // Crouched down, hands on the knees.
  Pose l1;
  l1.knee = 55.f;
  l1.drop = -0.2f;
  l1.lean = 25.f;
  l1.fwdL = l1.fwdR = 40.f;
  Pose l2 = l1;
  l2.drop = -0.17f;
  auto low = Swing("IdleLow", 2.f, l1, l2);

  // Clapping in front of the chest.
  Pose c1;
  c1.fwdL = c1.fwdR = 65.f;
  c1.foreL = c1.foreR = 45.f;
  c1.foreInL = c1.foreInR = 55.f;
  Pose c2 = c1;
  c2.foreInL = c2.foreInR = 25.f;
  auto clap = Swing("Applause", 0.36f, c1, c2);

  // After a crash: hands on the head, the head down, shaking slowly.
  Pose sd;
  sd.armL = sd.armR = 125.f;
  sd.foreInL = sd.foreInR = 115.f;
  sd.head = 28.f;
  sd.lean = 12.f;
  sd.side = 5.f;
  Pose sd2 = sd;
  sd2.side = -5.f;
  auto sad = Swing("Disappointed", 2.f, sd, sd2);

  ctrl->AddState("Idle", idle);
  AnimatorState& mobileState = ctrl->AddState("Mobile", mobile);
  // The phone comes out on the filming state itself (also when it is played by name); the
  // trigger that doing so sets again is taken back at once so the state does not restart.
  mobileState.AddBehaviour<AnimatorEvent>([](AnimatorEvent& e) {
    e.onEvent = AnimatorEvent::OnEvent::OnNormalizedTime;
    e.action = AnimatorEvent::DirectorActionType::AutoMessage;
    e.actionName = "Mobile";
    e.description = "Phone out while filming.";
  });
  mobileState.AddBehaviour<AnimatorEvent>([](AnimatorEvent& e) {
    e.onEvent = AnimatorEvent::OnEvent::OnNormalizedTime;
    e.action = AnimatorEvent::DirectorActionType::ResetTrigger;
    e.actionName = "mobile";
  });
  AnimatorState& jumpState = ctrl->AddState("Jump", jump);
  auto cheer = [](AnimatorEvent& e) {
    e.onEvent = AnimatorEvent::OnEvent::OnNormalizedTime;
    e.action = AnimatorEvent::DirectorActionType::SendMessage;
    e.receiverName = "Crowd";
    e.actionName = "Cheer";
    e.delay = 0.45f;
    e.loopable = true;
    e.description = "A cheer from the stands at the top of every jump.";
  };
  jumpState.AddBehaviour<AnimatorEvent>(cheer);
  ctrl->AddState("Anim", dance);
  ctrl->AddState("SmallJump", hop);
  ctrl->AddState("AnimPublic", wave);
  ctrl->AddState("Scream", scream);
  ctrl->AddState("IdleLow", low);
  ctrl->AddState("Applause", clap).AddBehaviour<AnimatorEvent>(cheer);
  ctrl->AddState("Disappointed", sad);
  ctrl->defaultState = "Idle";

  const std::pair<const char*, const char*> byTrigger[] = {
      {"mobile", "Mobile"}, {"jump", "Jump"},         {"anim", "Anim"},       {"smallJump", "SmallJump"},
      {"animPublic", "AnimPublic"}, {"scream", "Scream"}, {"idleLow", "IdleLow"}, {"idle", "Idle"},
      {"applause", "Applause"}};
  for (auto [trigger, state] : byTrigger) {
    auto& t = ctrl->AddAnyStateTransition(state).OnTrigger(trigger).IfBool("dead", false).CrossFade(0.25f);
    t.canTransitionToSelf = true;
  }
  ctrl->AddAnyStateTransition("Disappointed").IfBool("dead", true).CrossFade(0.4f);
  return ctrl;
}

// Parts of one body, for the joints the spectator adds to the humanoid.
void AddFace(GameObject& root, SkinnedMeshRenderer& body, float headR) {
  Transform* head = root.transform()->Find(PublicoScript::kHeadPath);
  auto joint = [&](Transform* parent, const char* name, Vector3 pos) {
    GameObject* go = GameObject::Create(name, parent);
    go->transform()->SetLocalPosition(pos);
    return go->transform();
  };
  const float r = headR;
  const Color dark(0.06f, 0.06f, 0.08f, 1.f);
  // Sunglasses: two dark lenses and a bridge, in front of the eyes.
  Transform* gafas = joint(head, PublicoScript::kSunglassesName, {0.f, r * 1.1f, -r * 1.02f});
  for (float s : {1.f, -1.f})
    body.AddPart(gafas, MeshShape::Box({r * 0.42f, r * 0.28f, r * 0.08f}), {s * r * 0.36f, 0.f, 0.f}, Identity(), dark);
  body.AddPart(gafas, MeshShape::Box({r * 0.3f, r * 0.06f, r * 0.06f}), Vector3(0.f), Identity(), dark);
  // Closed eyelids, shown while blinking.
  Transform* ojos = joint(head, PublicoScript::kEyesName, {0.f, r * 1.1f, -r * 0.88f});
  for (float s : {1.f, -1.f})
    body.AddPart(ojos, MeshShape::Sphere(r * 0.25f), {s * r * 0.36f, 0.f, 0.f}, Identity(), Color::White(),
                 Vector4(2.f, 0.f, 0.f, 0.f));
  ojos->SetLocalScale(Vector3(0.f));
  // A wide smile and an open scream, in front of the plain mouth.
  Transform* smile = joint(head, PublicoScript::kSmileName, {0.f, r * 0.55f, -r * 0.97f});
  body.AddPart(smile, MeshShape::Box({r * 0.75f, r * 0.2f, r * 0.08f}), Vector3(0.f), Identity(),
               Color(0.55f, 0.08f, 0.1f, 1.f));
  body.AddPart(smile, MeshShape::Box({r * 0.6f, r * 0.07f, r * 0.09f}), {0.f, r * 0.06f, 0.f}, Identity(), Color::White());
  smile->SetLocalScale(Vector3(0.f));
  Transform* scream = joint(head, PublicoScript::kScreamName, {0.f, r * 0.5f, -r * 0.93f});
  body.AddPart(scream, MeshShape::Capsule(r * 0.2f, r * 0.55f), Vector3(0.f), Identity(), Color(0.3f, 0.04f, 0.05f, 1.f));
  scream->SetLocalScale(Vector3(0.f));

  // The phone in the right hand; its flash on the back, towards what it films.
  Transform* hand = root.transform()->Find(Humanoid::kRightHand);
  Transform* phone = joint(hand, PublicoScript::kPhoneName, {0.f, -0.07f, -0.02f});
  body.AddPart(phone, MeshShape::Box({0.075f, 0.14f, 0.018f}), Vector3(0.f), Identity(), Color(0.1f, 0.1f, 0.12f, 1.f));
  body.AddPart(phone, MeshShape::Box({0.062f, 0.12f, 0.004f}), {0.f, 0.f, -0.011f}, Identity(),
               Color(0.35f, 0.6f, 1.f, 1.f), Vector4(4.f, 0.f, 0.f, 0.f));
  Transform* flash = joint(phone, PublicoScript::kFlashName, {0.02f, 0.05f, 0.012f});
  body.AddPart(flash, MeshShape::Sphere(0.022f), Vector3(0.f), Identity(), Color(1.f, 1.f, 0.9f, 1.f),
               Vector4(4.f, 0.f, 0.f, 0.f));
  flash->SetLocalScale(Vector3(0.f));
  phone->SetLocalScale(Vector3(0.f));
}

void AddRig(GameObject& root) {
  GameObject* rigGo = GameObject::Create("Rig", root.transform());
  rigGo->AddComponent<Rig>();
  Transform* t = root.transform();
  auto* head = GameObject::Create("HeadAim", rigGo->transform())->AddComponent<MultiAimConstraint>();
  head->data.constrainedObject = t->Find(PublicoScript::kHeadPath);
  head->data.aimAxis = Vec3::back;
  head->data.maxAngle = 60.f;
  head->weight = 0.75f;
  auto* torso = GameObject::Create("TorsoAim", rigGo->transform())->AddComponent<MultiAimConstraint>();
  torso->data.constrainedObject = t->Find(Humanoid::kChest);
  torso->data.aimAxis = Vec3::back;
  torso->data.maxAngle = 30.f;
  torso->data.constrainedXAxis = false;
  torso->weight = 0.4f;
  auto* arm = GameObject::Create("ArmIK", rigGo->transform())->AddComponent<TwoBoneIKConstraint>();
  arm->data.root = t->Find(Humanoid::kRightArm);
  arm->data.mid = t->Find(Humanoid::kRightForeArm);
  arm->data.tip = t->Find(Humanoid::kRightHand);
  arm->weight = 0.f;
  auto* phone = GameObject::Create("PhoneAim", rigGo->transform())->AddComponent<MultiAimConstraint>();
  phone->data.constrainedObject = t->Find(PublicoScript::kPhonePath);
  phone->data.aimAxis = Vec3::forward;
  phone->weight = 0.f;
  root.AddComponent<RigBuilder>();
}

void BuildSpectator(GameObject& root, const HumanoidLook& look, bool woman) {
  // Child 1 of the root is the body renderer: made first, moved behind the skeleton after.
  GameObject* bodyGo = GameObject::Create("Body", root.transform());
  auto* body = bodyGo->AddComponent<SkinnedMeshRenderer>();
  body->stretchCapsules = true;
  Material m("Crowd");
  m.customShader = BodyShader();
  m.SetFloat("_Smoothness", 0.25f);
  body->SetMaterial(m);
  HumanoidOptions options;
  options.ragdoll = false;
  options.characterController = false;
  options.pegHeight = 0.f;
  options.body = body;
  BuildHumanoid(root, look, options);
  if (Transform* skeleton = root.transform()->Find(Humanoid::kRoot)) skeleton->SetSiblingIndex(0);
  AddFace(root, *body, 0.15f * look.headSize);
  AddRig(root);
  auto* anim = root.GetComponent<Animator>();
  anim->SetController(Controller());
  // Decoration: each spectator writes its pose (and aims its rig) every other frame, half the
  // crowd in each frame; what it plays and when stays frame-exact.
  anim->poseInterval = 2;
  // Out of the camera's sight, body and shadow, a spectator holds its pose; it poses again in the
  // frame it may be seen. Its bounds reach the raised hands of a jump, at the tallest body.
  anim->poseOnlyWhenSeen = true;
  anim->bounds = {{0.f, 1.3f, 0.f}, 1.4f};
  // The humanoid's fall sound is the rider's; a spectator has no use for it.
  if (auto* sound = root.GetComponent<AudioSource>()) Destroy(sound);
  auto* script = root.AddComponent<PublicoScript>();
  script->isWoman = woman;
  root.AddComponent<Public>();
}
}  // namespace

std::shared_ptr<const CustomShader> BodyShader() {
  static const std::shared_ptr<const CustomShader> shader = std::make_shared<CustomShader>(
      "Crowd",
      std::vector<CustomShader::Property>{{"_Hair_Color", true},
                                          {"_Skin_Color", true},
                                          {"_Clothes_Color", true},
                                          {"_Height", false},
                                          {"_KG", false},
                                          {"_Muscle", false}},
      CustomShader::Hooks{
          // Weight widens what PART.y says, muscle thickens what PART.z says (across the part).
          "float heavy = clamp((_KG - 100.0) / 150.0, -0.4, 1.0);\n"
          "float widen = 1.0 + PART.y * heavy * 0.55 + PART.z * _Muscle * 0.45;\n"
          "return vec3(p.x * widen, p.y, p.z * widen);",
          // Height scales the whole body about its feet (172 cm is the model's own height).
          "float s = _Height > 0.0 ? 1.0 + (_Height - 172.0) / 172.0 * 1.5 : 1.0;\n"
          "return ANCHOR + (wp - ANCHOR) * s;",
          "int slot = int(PART.x + 0.5);\n"
          "if (slot == 1) albedo.rgb = _Hair_Color.rgb;\n"
          "else if (slot == 2) albedo.rgb = _Skin_Color.rgb;\n"
          "else if (slot == 3) albedo.rgb = _Clothes_Color.rgb;\n"
          "else if (slot == 4) emission += albedo.rgb * 1.2;",
          // Widening at most doubles a part across, and heights of 160..184 cm scale a body by
          // 0.9..1.1 about its feet: no vertex moves more than this.
          0.75f});
  return shader;
}

std::shared_ptr<const AnimatorController> Controller() {
  static const std::shared_ptr<const AnimatorController> ctrl = Build();
  return ctrl;
}

void Register() {
  if (Resources::Load(kMan)) return;
  Resources::Register(kMan, [](GameObject& root) {
    HumanoidLook look;
    look.pants = Color(0.22f, 0.26f, 0.4f, 1.f);
    look.hairStyle = HairStyle::Short;
    BuildSpectator(root, look, false);
  });
  Resources::Register(kWoman, [](GameObject& root) {
    HumanoidLook look;
    look.pants = Color(0.3f, 0.22f, 0.35f, 1.f);
    look.hairStyle = HairStyle::Bob;
    look.girth = 0.9f;
    look.height = 0.95f;
    BuildSpectator(root, look, true);
  });
  Resources::Register(kCap, [](GameObject& root) {
    HumanoidLook look;
    look.pants = Color(0.35f, 0.3f, 0.22f, 1.f);
    look.accent = Color(0.95f, 0.95f, 0.95f, 1.f);
    look.hairStyle = HairStyle::Cap;
    BuildSpectator(root, look, false);
  });
}

std::vector<GameObject*> PlaceCrowd(Transform* parent, const std::vector<Row>& rows, Vector3 lookAt) {
  Register();
  const Template* templates[3] = {Resources::Load(kMan), Resources::Load(kWoman), Resources::Load(kCap)};
  std::vector<GameObject*> out;
  int n = 0;
  for (const Row& row : rows)
    for (int i = 0; i < row.count; ++i) {
      const float f = row.count > 1 ? float(i) / float(row.count - 1) : 0.5f;
      const Vector3 feet = row.from + (row.to - row.from) * f;
      Vector3 toward = lookAt - feet;
      toward.y = 0.f;
      // A spectator faces -z: its forward axis points away from what it watches.
      const Quaternion rot = glm::length(toward) > 1e-4f ? LookRotation(-glm::normalize(toward)) : Identity();
      const Template* t = templates[(n * 7 + n / 3) % (row.hatless ? 2 : 3)];
      GameObject* go = Instantiate(*t, feet, rot, parent);
      go->SetName("Spectator");
      out.push_back(go);
      ++n;
    }
  return out;
}

}  // namespace Spectators
