/*
 * Passes the events of a run on to the character's animator and to the pogo stick bound to it.
 * Awake subscribes to the take-off and failure callbacks: a take-off sets the "hit" trigger, and a
 * failure releases the stick that BindJumper stored. Empty handles are skipped, so a character
 * without an animator still releases its stick.
 */
#include "jumper/CharacterController.h"

#include "engine/Log.h"
#include "engine/Operations.h"
#include "jumper/HitBox.h"
#include "jumper/JumperController.h"
#include "jumper/Launch.h"

using namespace engine;

BOUNDLE_OPERATION(CharacterController, OnEndSelectAnimation);
BOUNDLE_OPERATION(CharacterController, PlaySelectAnimation);
BOUNDLE_OPERATION(CharacterController, StartJumping);
BOUNDLE_OPERATION(CharacterController, HitGround);

void CharacterController::Awake() {
  if (subscribed_) return;
  // Both callbacks belong to their classes, not to one jumper, so they can outlive this component;
  // OnDestroy has to take it out again.
  Launch::OnPerformedJump.Add(this, &CharacterController::HitGround);
  HitBox::OnFailedJump.Add(this, &CharacterController::HandleOnFailedJump);
  subscribed_ = true;
}

void CharacterController::OnDestroy() {
  if (!subscribed_) return;
  Launch::OnPerformedJump.Remove(this, &CharacterController::HitGround);
  HitBox::OnFailedJump.Remove(this, &CharacterController::HandleOnFailedJump);
  subscribed_ = false;
}

void CharacterController::PlaySelectAnimation() {
  if (Animator* a = anim.get()) a->SetTrigger("select");
}

void CharacterController::OnEndSelectAnimation() {
  if (!Event_OnEndSelectAnimation.Empty()) Event_OnEndSelectAnimation.Invoke();
}

void CharacterController::BindJumper(Transform* jumper) {
  if (!jumper) return;
  if (Transform* parent = jumperParent.get()) {
    jumper->SetParent(parent, false);
  } else {
    Log::Error("CharacterController on '{}' has no jumper parent: the pogo stays where it is", gameObject()->name());
  }
  // The local pose is set after the parent, so it counts from jumperParent.
  jumper->SetLocalPosition(Vec3::zero);
  jumper->SetLocalRotation(Identity());
  jumper->SetLocalScale(Vec3::one);
  // Binding another stick replaces the one that HandleOnFailedJump will release.
  jumperController = jumper->gameObject()->GetComponentInChildren<JumperController>(true);
}

void CharacterController::StartJumping() {
  if (Animator* a = anim.get()) a->SetTrigger("start");
}

void CharacterController::HitGround() {
  if (Animator* a = anim.get()) a->SetTrigger("hit");
}

void CharacterController::HandleOnFailedJump(HitCollider::HitContext) {
  if (JumperController* j = jumperController.get()) j->SetRigidbodyNonKinematic();
}

// Launch passes false for both while the pointer is up; while it is held, a spin of exactly 0
// counts as backwards.
void CharacterController::SetRotationAnimations(bool forward, bool backwards) {
  Animator* a = anim.get();
  if (!a) return;
  a->SetBool("forward", forward);
  a->SetBool("backwards", backwards);
}
