// The trigger volume around the parts of the character that must not touch anything (head and
// torso). The first touch while armed turns the character into a ragdoll at the end of the frame
// and announces the failed jump with its reason. Anything counts (ground, props, hazards) except
// the jumper's own pieces: colliders under the same root as the hit box (an item picker riding on
// the jumper, say) can never fail the jump.
#pragma once

#include "engine/Callback.h"
#include "engine/Object.h"
#include "engine/Routine.h"
#include "jumper/HitCollider.h"

class RagDoll;

class HitBox : public engine::Component {
 public:
  // The ragdoll of the current character; set by the game flow on every character load.
  engine::Handle<RagDoll> ragDollScript;
  // Raised once per failed jump, with the reason.
  static inline engine::Callback<HitCollider::HitContext> OnFailedJump;
  // Armed: a touch fails the jump only while this is true.
  bool detectHits = false;

  void SetEnable(bool enable) { detectHits = enable; }
  // Waits for the end of the frame, then switches the ragdoll on.
  engine::Routine Rag();

  void OnTriggerEnter(engine::Collider* other) override;
};
