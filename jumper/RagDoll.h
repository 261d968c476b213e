// Switches the character between animation and free physics, with a fall sound.
#pragma once

#include <memory>
#include <vector>

#include "engine/Animator.h"
#include "engine/Audio.h"
#include "engine/Object.h"
#include "engine/Physics.h"

class RagDoll : public engine::Component {
 public:
  std::vector<engine::Handle<engine::Rigidbody>> _ragdollRigidbodies;  // bone bodies
  std::vector<engine::Handle<engine::Collider>> _ragdollColliders;     // bone colliders
  engine::Handle<engine::Animator> anim;  // off while the ragdoll is on
  bool enabledRagdoll = false;
  engine::Handle<engine::AudioSource> audioSource;      // plays the fall sound
  std::vector<std::shared_ptr<engine::AudioClip>> clips;  // fall sounds, one picked at random
  // Loosen the character's joints when first enabled.
  bool fixCharacterJoints = true;

  // Off: bodies kinematic, colliders off, the sound stopped. The animator is left as it is.
  void DisableRagdoll();
  // On (once): animator off, bodies dynamic, colliders on, a fall sound at a random pitch.
  void EnableRagdoll();

  void Awake() override;     // starts with the ragdoll off
  void OnEnable() override;  // loosens the joints the first time

  // The loosening of the character joints below `root` (skips "Head", opens "Knee" joints).
  static void LoosenJoints(engine::GameObject& root);

 private:
  bool jointsFixed_ = false;
};
