// A spectator of the crowd. At start it draws its own looks (hair, skin and clothes colours,
// height, weight, muscle, sunglasses, mouth) into its body's material, points its head, torso and
// phone at the jumper through its rig, and then lives on four endless routines: blinking, mouth
// changes, the phone's flash and a new animation every 3 or 4 s (one of which films the jumper).
// It listens to nothing in the game; everything it does is random and timed.
#pragma once

#include <vector>

#include "engine/Animator.h"
#include "engine/Math.h"
#include "engine/Object.h"
#include "engine/Render.h"
#include "engine/Rig.h"
#include "engine/Routine.h"
#include "jumper/BonePaths.h"

class PublicoScript : public engine::Component {
 public:
  engine::Handle<engine::Animator> publicAnimator;
  engine::Handle<engine::Rig> rig;
  engine::Material* publicMat = nullptr;
  float kg = 0.f;
  float height = 0.f;
  float muscle = 0.f;
  bool isWoman = false;
  std::vector<engine::Color> colorHair;
  int32_t randomHairColor = 0;
  std::vector<engine::Color> colorSkin;
  int32_t randomSkinColor = 0;
  std::vector<engine::Color> colorCloth;
  int32_t randomClothColor = 0;
  bool sunGlasses = false;
  engine::Handle<engine::Transform> sunGlasses_jnt;
  engine::Handle<engine::Transform> mouthSmile_jnt;
  engine::Handle<engine::Transform> mouthScream_jnt;
  engine::Handle<engine::Transform> eye_jnt;
  engine::Handle<engine::Transform> phone_jnt;
  engine::Handle<engine::Transform> phoneFlash_jnt;
  engine::Handle<engine::GameObject> source;
  engine::Handle<engine::MultiAimConstraint> aimHead;
  engine::Handle<engine::MultiAimConstraint> aimTorso;
  engine::Handle<engine::MultiAimConstraint> aimPhone;
  engine::Handle<engine::TwoBoneIKConstraint> ikArm;
  engine::Handle<engine::RigBuilder> rigs;

  // Joint paths from the spectator's root.
  static constexpr const char* kHeadPath = Humanoid::kHead;
  static constexpr const char* kSunglassesName = "gafas";
  static constexpr const char* kEyesName = "ojos";
  static constexpr const char* kSmileName = "smile_jnt";
  static constexpr const char* kScreamName = "scream_jnt";
  static constexpr const char* kPhoneName = "phone_jnt";
  static constexpr const char* kSunglassesPath = Humanoid::SubPath<Humanoid::kHead, kSunglassesName>::value;
  static constexpr const char* kEyesPath = Humanoid::SubPath<Humanoid::kHead, kEyesName>::value;
  static constexpr const char* kSmilePath = Humanoid::SubPath<Humanoid::kHead, kSmileName>::value;
  static constexpr const char* kScreamPath = Humanoid::SubPath<Humanoid::kHead, kScreamName>::value;
  static constexpr const char* kPhonePath = Humanoid::SubPath<Humanoid::kRightHand, kPhoneName>::value;
  static constexpr const char* kFlashName = "phone_flash_jnt";

  void Awake() override;
  void Start() override;

  // Each starter adds a copy of its routine beside the one already running.
  void Blink();
  void Mouth();
  void FlashPhone();
  // Phone out: the trigger "mobile", the arm and phone constraints on, the phone shown.
  void Mobile();

  void GetSunglasses();
  void GetSmileMouth();
  void GetScreamMouth();
  void GetMouthExpressions();
  void GetEyeJoint();
  void GetPhone();
  void GetAnimator();
  void GetPlayer();
  void SetUpRig();
  void SetRigHead();
  void SetRigTorso();
  void SetRigArm();
  void SetRigPhone();
  void SetVertexTint();
  void SetHairColor();
  void SetSkinColor();
  void SetClothColor();
  void SetHeight();
  void SetWeight();
  void SetMuscle();
  void SetSunGlasses();
  void SetMouth();
  // Phone away; the first call also starts the one Flash routine.
  void SetPhone();
  void ManageAnimations();
  // Whether a sunglasses draw keeps the sunglasses (only draws above one half do).
  static bool KeepsSunglasses(float draw) { return draw > 0.5f; }

  // Counts of the routines running now (one each, unless a starter added more).
  int flashRoutines() const { return flashRoutines_; }

 private:
  engine::Routine Blinking();
  engine::Routine MouthSwap();
  engine::Routine Flash();
  engine::Routine Animations();
  void ApplyMouth(int choice);
  void SetPhoneWeights(float w);
  bool flashStarted_ = false;
  bool animationsStarted_ = false;
  int flashRoutines_ = 0;
};
