#include "jumper/Launch.h"

#include <cmath>

#include "content/Progression.h"
#include "engine/Input.h"
#include "engine/Log.h"
#include "engine/Operations.h"
#include "engine/Random.h"
#include "engine/Time.h"
#include "game/GameParameters.h"
#include "jumper/CharacterController.h"
#include "jumper/RagDoll.h"

using namespace engine;

BOUNDLE_OPERATION(Launch, EnablePlay);
BOUNDLE_OPERATION(Launch, SetPhysicsParameters);

RagDoll* Launch::GetRagDoll() const {
  CharacterController* c = character.get();
  return c ? c->ragDoll.get() : nullptr;
}

void Launch::SetCharacter(CharacterController* c) { character = c; }

void Launch::Start() {
  started_ = true;
  playing = false;
  if (!playerRigidBody) playerRigidBody = GetComponent<Rigidbody>();
  forceDirection = Vec3::up;
  torqueDirection = Vec3::forward;
  if (Rigidbody* rb = playerRigidBody.get()) {
    // Hangs still until the run releases it.
    rb->SetIsKinematic(true);
    rb->SetUseGravity(false);
  } else {
    Log::Error("Launch on '{}' has no rigid body: the jumper cannot bounce", gameObject()->name());
  }
  if (!subscribed_) {
    GameParameters::OnChanged.Add(this, &Launch::SetPhysicsParameters);
    subscribed_ = true;
  }
  SetPhysicsParameters();
  flagTimer_ = StartCoroutine(FlagTimer());
}

void Launch::OnEnable() {
  // The flag timer ends with a deactivation and runs again when the jumper comes back; switching
  // only the component off and on leaves it running, and a second one would clear the flag twice
  // a second.
  if (started_ && !flagTimer_.running()) flagTimer_ = StartCoroutine(FlagTimer());
}

void Launch::OnDestroy() {
  if (subscribed_) GameParameters::OnChanged.Remove(this, &Launch::SetPhysicsParameters);
  subscribed_ = false;
}

// Runs at the start and again on a parameter change, even in mid-run. It puts the torque scale
// back to 1 but leaves internalJumpCounter alone, so with variableAngularDrag on the next take-off
// works out drag and torque from the full count.
void Launch::SetPhysicsParameters() {
  if (Rigidbody* rb = playerRigidBody.get())
    rb->SetAngularDrag(Progression::IsTutorialCompleted() ? GameParameters::initialAngularDrag : 3.0f);
  torqueScale_ = 1.f;
  correctionPower = GameParameters::easyModeActivated ? GameParameters::correctionPowerEasy
                                                      : GameParameters::correctionPower;
}

Routine Launch::FlagTimer() {
  // Runs freely: a bounce is blocked for anything between 0 and 1 s after it.
  while (true) {
    // The ticks are not tied to the bounce: one that comes 0.3 s after a tick blocks the next for
    // 0.7 s.
    co_await WaitForSeconds{1.f};
    jumpedThisFrame = false;
  }
}

void Launch::EnablePlay() {
  Rigidbody* rb = playerRigidBody.get();
  if (!rb) return;
  // A kinematic body does not answer to forces, so this must come before the impulse. With the
  // tuning defaults (force 6, multiplier 0.5, mass 1) the jumper leaves at 3 m/s.
  rb->SetIsKinematic(false);
  rb->SetUseGravity(true);
  rb->AddForce(forceDirection * forceAmmount * firstJumpMultiplier, ForceMode::Impulse);
  GiveReleaseSpin();
}

void Launch::GiveReleaseSpin() {
  Rigidbody* rb = playerRigidBody.get();
  if (!rb || releaseSpinMax <= 0.f) return;
  // The min keeps the range in order: a smallest of 8 with a largest of 5 gives 5.
  const float size = engine::Random::Range(std::min(releaseSpinMin, releaseSpinMax), releaseSpinMax);
  const float sign = engine::Random::Range(0, 1) == 0 ? -1.f : 1.f;
  rb->SetAngularVelocity(rb->angularVelocity() + engine::Vector3(0.f, 0.f, sign * size));
}

void Launch::OnCollisionEnter(const Collision& collision) {
  if (jumpedThisFrame) return;
  if (!collision.gameObject || !collision.gameObject->CompareTag("ground")) return;
  Rigidbody* rb = playerRigidBody.get();
  if (!rb) return;
  // Clearing the fall speed first makes the bounce equally strong from any height; with force 6
  // and mass 1 it leaves at 6 m/s. The spin is not touched.
  rb->SetVelocity(Vec3::zero);
  // The push follows the pogo's own axis, so a tilted landing sends the jumper sideways.
  forceDirection = transform()->up();
  if (AudioSource* s = jumpSound.get(); s && !clips.empty()) {
    s->clip = clips[0];
    s->Play();
  }
  // The spin-direction wait: 0.2 s of game time, then the torque follows the spin.
  if (spinPending_ < kSpinSlots) spinCheckAt_[spinPending_++] = Time::fixedTime() + 0.2f;
  rb->AddForce(forceAmmount * forceDirection, ForceMode::Impulse);
  jumpedThisFrame = true;
}

// Due checks are made at the physics step whose time reaches them, so the torque turns the same
// way at every frame rate.
void Launch::CheckSpinDirection() {
  if (spinPending_ == 0) return;
  const float now = Time::fixedTime();
  int kept = 0;
  for (int i = 0; i < spinPending_; ++i) {
    // The small margin keeps float rounding from putting a due check off by a whole physics step.
    if (now + 1e-6f >= spinCheckAt_[i]) {
      // Holding after a bounce speeds up the spin the jumper already has; with no spin at all
      // the torque turns towards negative z.
      if (Rigidbody* rb = playerRigidBody.get())
        torqueDirection = rb->angularVelocity().z > 0.f ? Vec3::forward : Vec3::back;
    } else {
      // Waiting checks move to the front in place; kept is at most i, so no unread entry is
      // overwritten.
      spinCheckAt_[kept++] = spinCheckAt_[i];
    }
  }
  spinPending_ = kept;
}

// The spin is measured along the torque's direction, so a spin against it is negative and gets the
// full torque. With torque 1.8, scale 1 and top speed 10, a spin of 4 gives 1.08 and a spin of 10
// or more gives 0.
float Launch::FlipTorque(float spin) const {
  const float full = torqueAmmount * torqueScale_;
  if (flipTopSpeed <= 0.f) return full;
  return full * Mathf::Clamp01(1.f - std::max(0.f, spin) / flipTopSpeed);
}

void Launch::OnCollisionExit(const Collision& collision) {
  if (!collision.gameObject || !collision.gameObject->CompareTag("ground")) return;
  // Listeners run before the counter and the drag move on, so they still see the values from
  // before this jump.
  OnPerformedJump.Invoke();
  OnWiredPerformedJump.Invoke();
  ++internalJumpCounter;
  if (GameParameters::variableAngularDrag) {
    const bool easy = GameParameters::easyModeActivated;
    const float from = easy ? GameParameters::initialAngularDragEasy : GameParameters::initialAngularDrag;
    const float to = easy ? GameParameters::finalAngularDragEasy : GameParameters::finalAngularDrag;
    const int last = easy ? GameParameters::finalJumpforAngularDragEasy : GameParameters::finalJumpforAngularDrag;
    // A last jump of 0 would divide by zero, so the schedule then counts as finished. With last =
    // 20, jump 5 gives t = 0.25, and a final multiplier of 2 makes the torque scale 1.25.
    const float t = last > 0 ? Mathf::Clamp01(float(internalJumpCounter) / float(last)) : 1.f;
    if (Rigidbody* rb = playerRigidBody.get()) rb->SetAngularDrag(Mathf::LerpUnclamped(from, to, t));
    torqueScale_ = Mathf::LerpUnclamped(1.f, finalTorqueMultiplier, t);
  }
  if (AudioSource* s = jumpSound.get(); s && clips.size() > 1) {
    s->clip = clips[1];
    s->pitch = Random::Range(0.9f, 1.2f);
    s->Play();
  }
  // Flip control opens with the first take-off from the ground, not with EnablePlay.
  playing = true;
}

void Launch::FixedUpdate() {
  // Comes first so that the torque below already uses a direction that falls due in this step.
  CheckSpinDirection();
  Rigidbody* rb = playerRigidBody.get();
  if (!rb) return;
  CharacterController* ch = character.get();
  if (playing && enabledControl && ch) {
    if (Input::GetPointer()) {
      rb->AddTorque(FlipTorque(rb->angularVelocity().z * torqueDirection.z) * torqueDirection, ForceMode::Force);
      const Vector3 w = rb->angularVelocity();
      ch->SetRotationAnimations(w.z > 0.f, w.z <= 0.f);
      const Vector3 v = rb->velocity();
      // Grows with the sideways speed and ignores mass: at 2 m/s a power of -0.5 gives -1 m/s². At
      // 0.5 m/s or less the drift is left alone.
      if (std::fabs(v.x) > 0.5f) rb->AddForce(Vector3(v.x * correctionPower, 0.f, 0.f), ForceMode::Acceleration);
    } else {
      ch->SetRotationAnimations(false, false);
    }
  }
  if (ch) {
    RagDoll* rd = ch->ragDoll.get();
    if (rd && rd->enabledRagdoll) {
      // Frozen while the character is a ragdoll.
      rb->SetVelocity(Vec3::zero);
      // This block runs at each step while the ragdoll is on; the two tests limit the switches to
      // the first time.
      if (!rb->isKinematic()) rb->SetIsKinematic(true);
      if (Collider* c = playerCollider.get(); c && c->enabled()) c->SetEnabled(false);
    }
  }
}
