// The character's front towards the game: drives its animator, holds its ragdoll and binds the
// chosen pogo stick to its attachment point.
#pragma once

#include "engine/Animator.h"
#include "engine/Callback.h"
#include "engine/Object.h"
#include "engine/Physics.h"
#include "jumper/HitCollider.h"

class RagDoll;
class JumperController;

class CharacterController : public engine::Component {
 public:
  // Raised when the character's select animation ends (an animation event calls
  // OnEndSelectAnimation).
  static inline engine::Callback<> Event_OnEndSelectAnimation;

  engine::Handle<engine::Animator> anim;
  engine::Handle<RagDoll> ragDoll;
  engine::Handle<JumperController> jumperController;  // set by BindJumper
  engine::Handle<engine::Transform> jumperParent;     // where the pogo stick is placed
  engine::Handle<engine::Rigidbody> ponytailRigidbody;  // optional loose hair part

  void PlaySelectAnimation();   // trigger "select"
  void OnEndSelectAnimation();  // called by the select animation's last event
  // Places a fresh pogo stick under jumperParent at the local origin and takes its controller.
  void BindJumper(engine::Transform* jumper);
  void StartJumping();  // trigger "start"
  void HitGround();     // trigger "hit", on every performed jump
  // Releases the pogo stick; the context is not used.
  void HandleOnFailedJump(HitCollider::HitContext hitContext);
  // Bools "forward" and "backwards".
  void SetRotationAnimations(bool forward, bool backwards);

  void Awake() override;      // subscribes to the jump and failure callbacks
  void OnDestroy() override;  // unsubscribes

 private:
  bool subscribed_ = false;
};
