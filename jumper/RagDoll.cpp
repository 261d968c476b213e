/*
 * Moves the listed bone bodies and colliders together between two states, with enabledRagdoll as
 * the record of which one holds. Awake puts them in the off state, and EnableRagdoll then acts
 * once until DisableRagdoll clears the flag. The joints are widened separately, at the first
 * enable.
 */
#include "jumper/RagDoll.h"

#include <string>

#include "engine/Operations.h"
#include "engine/Random.h"

using namespace engine;

BOUNDLE_OPERATION(RagDoll, EnableRagdoll);
BOUNDLE_OPERATION(RagDoll, DisableRagdoll);

void RagDoll::Awake() { DisableRagdoll(); }

void RagDoll::OnEnable() {
  // The limits are raised by adding to their current values, so a second pass would widen them by
  // another 60.
  if (jointsFixed_) return;
  jointsFixed_ = true;
  if (fixCharacterJoints) LoosenJoints(*gameObject());
}

void RagDoll::LoosenJoints(GameObject& root) {
  for (CharacterJoint* j : root.GetComponentsInChildren<CharacterJoint>(true)) {
    const std::string& name = j->gameObject()->name();
    if (name.find("Head") != std::string::npos) continue;
    SoftJointLimit s2 = j->swing2Limit();
    s2.limit += 60.f;
    j->SetSwing2Limit(s2);
    if (name.find("Knee") != std::string::npos) {
      j->SetSwingAxis(Vector3(0.f, 0.f, 1.f));
      SoftJointLimit s1 = j->swing1Limit();
      s1.limit += 60.f;
      j->SetSwing1Limit(s1);
      SoftJointLimit low = j->lowTwistLimit();
      low.limit = 0.f;
      j->SetLowTwistLimit(low);
    }
  }
}

void RagDoll::DisableRagdoll() {
  enabledRagdoll = false;
  for (auto& b : _ragdollRigidbodies)
    if (Rigidbody* rb = b.get()) rb->SetIsKinematic(true);
  for (auto& c : _ragdollColliders)
    if (Collider* col = c.get()) col->SetEnabled(false);
  if (AudioSource* s = audioSource.get()) s->Stop();
}

void RagDoll::EnableRagdoll() {
  if (enabledRagdoll) return;
  if (Animator* a = anim.get()) a->SetEnabled(false);
  for (auto& b : _ragdollRigidbodies)
    if (Rigidbody* rb = b.get()) rb->SetIsKinematic(false);
  for (auto& c : _ragdollColliders)
    if (Collider* col = c.get()) col->SetEnabled(true);
  enabledRagdoll = true;
  if (AudioSource* s = audioSource.get(); s && !clips.empty()) {
    // The empty check above matters here: with no clips the upper bound would be -1 and there
    // would be nothing to index.
    s->clip = clips[size_t(Random::Range(0, int32_t(clips.size()) - 1))];
    s->pitch = Random::Range(0.9f, 1.1f);
    s->Play();
  }
}
