/*
 * Gives one spectator a random look and keeps it moving. Awake finds the joints by path and points
 * the rig's constraints at the player; Start draws colours, build, glasses and mouth, then starts
 * endless coroutines for blinking, mouth, phone flash and animation choice. Parts are shown or
 * hidden by scaling their joints, and missing ones are skipped. The order matters: the player is
 * looked up before the rig is set up, the material before the look is written to it, and the
 * weight before the first animation, whose speed depends on it.
 */
#include "scenery/PublicoScript.h"

#include "engine/Log.h"
#include "engine/Operations.h"
#include "engine/Random.h"

using namespace engine;

BOUNDLE_OPERATION(PublicoScript, Blink);
BOUNDLE_OPERATION(PublicoScript, Mouth);
BOUNDLE_OPERATION(PublicoScript, FlashPhone);
BOUNDLE_OPERATION(PublicoScript, Mobile);

namespace {
// Scale 0 hides a joint together with everything below it; a null joint is ignored, so callers
// need no check of their own.
void ScaleTo(Transform* t, float s) {
  if (t) t->SetLocalScale(Vector3(s));
}
}  // namespace

// --- creation --------------------------------------------------------------------------------------

void PublicoScript::Awake() {
  GetSunglasses();
  GetSmileMouth();
  GetScreamMouth();
  GetEyeJoint();
  GetPhone();
  GetAnimator();
  GetPlayer();
  if (transform()->childCount() > 2) rig = transform()->GetChild(2)->gameObject()->GetComponent<Rig>();
  SetUpRig();
}

void PublicoScript::GetSunglasses() { sunGlasses_jnt = transform()->Find(kSunglassesPath); }
void PublicoScript::GetSmileMouth() { mouthSmile_jnt = transform()->Find(kSmilePath); }
void PublicoScript::GetScreamMouth() { mouthScream_jnt = transform()->Find(kScreamPath); }
void PublicoScript::GetMouthExpressions() {
  GetSmileMouth();
  GetScreamMouth();
}
void PublicoScript::GetEyeJoint() { eye_jnt = transform()->Find(kEyesPath); }
// The flash is searched below the phone, so it shrinks away with it, and without a phone there is
// no flash either.
void PublicoScript::GetPhone() {
  phone_jnt = transform()->Find(kPhonePath);
  phoneFlash_jnt = phone_jnt ? phone_jnt->Find(kFlashName) : nullptr;
}
void PublicoScript::GetAnimator() { publicAnimator = GetComponent<Animator>(); }

void PublicoScript::GetPlayer() {
  // A source that is already set is kept, and only otherwise is the scene searched by tag.
  if (source) return;
  if (GameObject* player = GameObject::FindWithTag("Player")) source = player;
  else Log::Error("Player has no \"Player\" TAG");
}

// Constraints are found by their position under the third child: 0 head, 1 torso, 2 arm, 3 phone.
// Reordering those children in the scene would give the wrong constraint to a role. A missing
// child or component leaves that role without a constraint.
void PublicoScript::SetUpRig() {
  rigs = GetComponent<RigBuilder>();
  Transform* rigT = transform()->childCount() > 2 ? transform()->GetChild(2) : nullptr;
  auto constraintAt = [&](int i) -> GameObject* {
    return rigT && rigT->childCount() > i ? rigT->GetChild(i)->gameObject() : nullptr;
  };
  if (GameObject* go = constraintAt(0)) aimHead = go->GetComponent<MultiAimConstraint>();
  if (GameObject* go = constraintAt(1)) aimTorso = go->GetComponent<MultiAimConstraint>();
  if (GameObject* go = constraintAt(2)) ikArm = go->GetComponent<TwoBoneIKConstraint>();
  if (GameObject* go = constraintAt(3)) aimPhone = go->GetComponent<MultiAimConstraint>();
  SetRigHead();
  SetRigTorso();
  SetRigPhone();
  SetRigArm();
  // Build comes last because the rig is built from the constraint data filled in above.
  if (rigs) rigs->Build();
}

namespace {
void PointAt(MultiAimConstraint* c, GameObject* source) {
  if (!c) return;
  // Clearing first keeps a repeated call from adding a second source. Without a player the single
  // entry stays, with a null transform.
  c->data.sourceObjects.clear();
  c->data.sourceObjects.push_back({source ? source->transform() : nullptr, 1.f});
}
}  // namespace

void PublicoScript::SetRigHead() { PointAt(aimHead.get(), source.get()); }
void PublicoScript::SetRigTorso() { PointAt(aimTorso.get(), source.get()); }
void PublicoScript::SetRigPhone() { PointAt(aimPhone.get(), source.get()); }
void PublicoScript::SetRigArm() {
  if (ikArm) ikArm->data.target = source ? source->transform() : nullptr;
}

// --- start -----------------------------------------------------------------------------------------

void PublicoScript::Start() {
  if (rig) rig->weight = 1.f;
  if (transform()->childCount() > 1) {
    GameObject* body = transform()->GetChild(1)->gameObject();
    // The body is expected as the second child. Without a renderer there, publicMat is not
    // assigned here, and the setters below still draw their values but write a colour or number
    // only when a material is set.
    if (auto* s = body->GetComponent<SkinnedMeshRenderer>()) publicMat = s->material();
    else if (auto* r = body->GetComponent<MeshRenderer>()) publicMat = r->material();
  }
  SetVertexTint();
  SetHeight();
  SetWeight();
  SetMuscle();
  SetSunGlasses();
  SetMouth();
  StartCoroutine(MouthSwap());
  StartCoroutine(Blinking());
  SetPhone();
  ManageAnimations();
}

void PublicoScript::SetVertexTint() {
  SetHairColor();
  SetSkinColor();
  SetClothColor();
}

void PublicoScript::SetHairColor() {
  colorHair = {Color(1.f, 0.85f, 0.f, 1.f), Color(0.41f, 0.03f, 0.f, 1.f), Color(0.f, 0.f, 0.f, 1.f),
               Color(0.6f, 0.6f, 0.6f, 1.f), Color(1.f, 0.f, 0.f, 1.f)};
  // The draw is used as an index without a check, so its bounds and the length of the list have to
  // be changed together. The same goes for skin and clothes.
  randomHairColor = Random::Range(0, 4);
  if (publicMat) publicMat->SetColor("_Hair_Color", colorHair[size_t(randomHairColor)]);
}

void PublicoScript::SetSkinColor() {
  colorSkin = {Color(0.98f, 0.66f, 0.66f, 1.f), Color(0.98f, 0.55f, 0.36f, 1.f), Color(0.68f, 0.23f, 0.03f, 1.f),
               Color(0.6f, 0.22f, 0.09f, 1.f)};
  randomSkinColor = Random::Range(0, 3);
  if (publicMat) publicMat->SetColor("_Skin_Color", colorSkin[size_t(randomSkinColor)]);
}

void PublicoScript::SetClothColor() {
  colorCloth = {Color(1.f, 0.f, 0.f, 1.f),   Color(1.f, 0.74f, 0.f, 1.f), Color(1.f, 0.3f, 0.f, 1.f),
                Color(0.74f, 1.f, 0.f, 0.f), Color(0.f, 1.f, 0.f, 1.f),   Color(0.f, 1.f, 0.92f, 1.f),
                Color(0.f, 0.41f, 1.f, 1.f)};
  randomClothColor = Random::Range(0, 6);
  if (publicMat) publicMat->SetColor("_Clothes_Color", colorCloth[size_t(randomClothColor)]);
}

void PublicoScript::SetHeight() {
  height = float(Random::Range(160, 184));
  if (publicMat) publicMat->SetFloat("_Height", height);
}

void PublicoScript::SetWeight() {
  kg = Random::Range(50.f, 250.f);
  if (publicMat) publicMat->SetFloat("_KG", kg);
}

void PublicoScript::SetMuscle() {
  muscle = Random::Range(0.f, 1.f);
  // Halving narrows the range from 0..1 to 0..0.5.
  if (isWoman) muscle *= 0.5f;
  if (publicMat) publicMat->SetFloat("_Muscle", muscle);
}

void PublicoScript::SetSunGlasses() {
  sunGlasses = KeepsSunglasses(Random::Range(0.f, 1.f));
  // Only hiding is done here; a spectator who keeps the glasses leaves the joint at the scale it
  // already has.
  if (!sunGlasses) ScaleTo(sunGlasses_jnt.get(), 0.f);
}

// Each case sets both joints, so nothing stays visible from the previous choice: 0 shows neither,
// 1 the smile, and any other value the scream.
void PublicoScript::ApplyMouth(int choice) {
  switch (choice) {
    case 0:
      ScaleTo(mouthSmile_jnt.get(), 0.f);
      ScaleTo(mouthScream_jnt.get(), 0.f);
      break;
    case 1:
      ScaleTo(mouthSmile_jnt.get(), 1.f);
      ScaleTo(mouthScream_jnt.get(), 0.f);
      break;
    default:
      ScaleTo(mouthSmile_jnt.get(), 0.f);
      ScaleTo(mouthScream_jnt.get(), 1.01f);
      break;
  }
}

void PublicoScript::SetMouth() { ApplyMouth(Random::Range(0, 2)); }

// Arm and phone aim change together, so the arm is raised towards its target only while the phone
// is out.
void PublicoScript::SetPhoneWeights(float w) {
  if (ikArm) ikArm->weight = w;
  if (aimPhone) aimPhone->weight = w;
}

void PublicoScript::SetPhone() {
  ScaleTo(phone_jnt.get(), 0.f);
  SetPhoneWeights(0.f);
  // ManageAnimations calls this over and over, and the flag keeps each call from starting another
  // endless flash loop. The loop runs on while the phone is hidden, but its joint lies under the
  // phone's zero scale.
  if (!flashStarted_) {
    flashStarted_ = true;
    StartCoroutine(Flash());
  }
}

// Undoes SetPhone's hiding: both weights go to 1 and the phone returns to full size. It leaves the
// animator's speed alone, so ManageAnimations sets that beforehand.
void PublicoScript::Mobile() {
  if (publicAnimator) publicAnimator->SetTrigger("mobile");
  SetPhoneWeights(1.f);
  ScaleTo(phone_jnt.get(), 1.f);
}

void PublicoScript::ManageAnimations() {
  const int32_t draw = Random::Range(0, 8);
  Animator* a = publicAnimator.get();
  // Heavier spectators move more slowly: 50 kg gives speed 2, 200 kg gives 0.5. The two jumps
  // ignore this and play at 1. A weight of 0 or less falls back to 1 instead of dividing by it.
  const float byWeight = kg > 0.f ? 100.f / kg : 1.f;
  auto play = [&](const char* trigger, float speed) {
    if (!a) return;
    a->SetTrigger(trigger);
    a->speed = speed;
  };
  // Every choice except 0 puts the phone away, so a spectator who was filming stops as soon as
  // another animation is drawn.
  switch (draw) {
    case 0:
      if (a) a->speed = byWeight;
      Mobile();
      break;
    case 1: play("jump", 1.f); SetPhone(); break;
    case 2: play("anim", byWeight); SetPhone(); break;
    case 3: play("smallJump", 1.f); SetPhone(); break;
    case 4: play("animPublic", byWeight); SetPhone(); break;
    case 5: play("scream", byWeight); SetPhone(); break;
    case 6: play("idleLow", byWeight); SetPhone(); break;
    case 7:
      play("idle", byWeight);
      SetPhone();
      if (rig) rig->weight = 1.f;
      break;
    default: play("applause", byWeight); SetPhone(); break;
  }
  // Animations calls back into this method, so without the flag each pass would start one more
  // loop, and the loops would multiply.
  if (!animationsStarted_) {
    animationsStarted_ = true;
    StartCoroutine(Animations());
  }
}

void PublicoScript::Blink() { StartCoroutine(Blinking()); }
void PublicoScript::Mouth() { StartCoroutine(MouthSwap()); }
void PublicoScript::FlashPhone() { StartCoroutine(Flash()); }

// Each routine runs its cycle over and over: one copy per routine, as if every cycle started a
// fresh one, without making a new routine every few seconds.
Routine PublicoScript::Blinking() {
  while (true) {
    // The pause is drawn anew on each pass, so spectators do not blink in unison; the eye joint is
    // then at full size for 0.4 s and at 0 the rest of the time.
    co_await WaitForSeconds{float(Random::Range(2, 4))};
    ScaleTo(eye_jnt.get(), 1.f);
    co_await WaitForSeconds{0.4f};
    ScaleTo(eye_jnt.get(), 0.f);
  }
}

Routine PublicoScript::MouthSwap() {
  while (true) {
    co_await WaitForSeconds{float(Random::Range(2, 4))};
    SetMouth();
  }
}

Routine PublicoScript::Flash() {
  ++flashRoutines_;
  while (true) {
    // A random dark gap of 0.2 to 1 s, then a 0.1 s flash at double size.
    co_await WaitForSeconds{Random::Range(0.2f, 1.f)};
    ScaleTo(phoneFlash_jnt.get(), 2.f);
    co_await WaitForSeconds{0.1f};
    ScaleTo(phoneFlash_jnt.get(), 0.f);
  }
}

Routine PublicoScript::Animations() {
  while (true) {
    // The wait comes first because ManageAnimations has just chosen an animation when it starts
    // this loop.
    co_await WaitForSeconds{float(Random::Range(3, 4))};
    ManageAnimations();
  }
}
