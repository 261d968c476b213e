// The jump controller on the jumper's root: every touch-down on the ground throws the jumper up
// along its own up axis, holding the pointer flips it about the world z axis, every take-off
// counts as a performed jump, and the body is held still while the character is a ragdoll.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/Audio.h"
#include "engine/Callback.h"
#include "engine/Math.h"
#include "engine/Object.h"
#include "engine/Physics.h"
#include "engine/Routine.h"

class CharacterController;
class HitBox;
class RagDoll;

class Launch : public engine::Component {
 public:
  engine::Handle<CharacterController> character;  // the character riding; set by the game flow
  engine::Handle<HitBox> hitbox;                  // this jumper's failure trigger (scene data)
  engine::Handle<engine::Rigidbody> playerRigidBody;  // taken from this object when first enabled
  engine::Handle<engine::Collider> playerCollider;    // main collider; off while the ragdoll is on
  engine::Handle<engine::GameObject> jumper;          // the bound pogo stick; not read here
  bool playing = false;         // left the ground once: the player has control
  bool enabledControl = true;   // false while the tutorial takes control away
  engine::Vector3 forceDirection{0.f, 1.f, 0.f};  // world direction of the next bounce
  float forceAmmount = 6.f;                       // bounce impulse (N·s)
  float firstJumpMultiplier = 0.5f;               // on forceAmmount for the release jump
  float torqueAmmount = 1.8f;                     // flip torque at the start of a run (N·m)
  // The flip torque eases with the angular drag: when the drag schedule has reached its final
  // drag the torque is torqueAmmount × finalTorqueMultiplier, in between in the same proportion.
  // Late in a run a flip is then quick to overshoot (little drag) yet slow to start (less
  // torque), so both the moment to press and the moment to let go get narrower.
  float finalTorqueMultiplier = 1.f;
  // The torque fades as the jumper spins faster its way, to nothing at this spin (rad/s; 0: it
  // never fades). A hold brings the flip up to a steady speed instead of winding it up for ever.
  float flipTopSpeed = 0.f;
  engine::Vector3 torqueDirection{0.f, 0.f, 1.f};  // (0, 0, ±1)
  engine::Handle<engine::AudioSource> jumpSound;
  std::vector<std::shared_ptr<engine::AudioClip>> clips;  // 0: bounce, 1: take-off
  engine::Callback<> OnWiredPerformedJump;                // listeners wired in the scene data
  static inline engine::Callback<> OnPerformedJump;       // every performed jump
  bool jumpedThisFrame = false;  // a bounce happened since the last tick of the flag timer
  int32_t internalJumpCounter = 0;
  float correctionPower = -0.5f;  // sideways drift correction factor
  // The spin a release gives the jumper, rad/s about z: a seeded draw of this size in either
  // direction, so a jumper left alone tips over within a few bounces instead of bouncing upright
  // on the spot for ever.
  float releaseSpinMin = 0.f;
  float releaseSpinMax = 0.f;

  // The current character's ragdoll, or null.
  RagDoll* GetRagDoll() const;

  // Releases the jumper with the first (reduced) jump.
  void EnablePlay();
  // Gives the body the release spin (a draw from the seeded random source).
  void GiveReleaseSpin();
  void SetCharacter(CharacterController* c);
  // Re-reads the difficulty table: angular drag, the torque that goes with it, drift correction.
  void SetPhysicsParameters();
  // The size of the flip torque (N·m) a hold applies now, at a spin of `spin` rad/s in the
  // torque's own direction (negative when the jumper turns the other way).
  float FlipTorque(float spin) const;

  void Start() override;
  void OnEnable() override;
  void OnDestroy() override;
  void FixedUpdate() override;
  void OnCollisionEnter(const engine::Collision& collision) override;
  void OnCollisionExit(const engine::Collision& collision) override;

 private:
  engine::Routine FlagTimer();
  engine::Coroutine flagTimer_;
  // The spin-direction checks due 0.2 s after a bounce (run at the start of each physics step).
  void CheckSpinDirection();
  // The spin-direction waits of recent bounces, as times of game time (no routine per bounce,
  // so a bouncing jumper allocates nothing).
  static constexpr int kSpinSlots = 4;
  float spinCheckAt_[kSpinSlots] = {};
  int spinPending_ = 0;
  float torqueScale_ = 1.f;  // on torqueAmmount, along the drag schedule
  bool started_ = false;
  bool subscribed_ = false;
};
