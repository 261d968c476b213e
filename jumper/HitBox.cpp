#include "jumper/HitBox.h"

#include "engine/Physics.h"
#include "jumper/RagDoll.h"

using namespace engine;

void HitBox::OnTriggerEnter(Collider* other) {
  RagDoll* rd = ragDollScript.get();
  if (!rd || rd->enabledRagdoll || !detectHits) return;
  // The jumper's own pieces (other triggers riding on it, such as an item picker) cannot touch
  // its hit box; anything else counts, whatever its tag or layer.
  if (other && other->transform()->root() == transform()->root()) return;
  // Only the entering collider's own object says why; a marker above or below it does not count.
  HitCollider::HitContext context = HitCollider::HitContext::None;
  if (other)
    if (HitCollider* marker = other->gameObject()->GetComponent<HitCollider>()) context = marker->hitContext;
  StartCoroutine(Rag());
  if (!OnFailedJump.Empty()) OnFailedJump.Invoke(context);
  detectHits = false;
}

Routine HitBox::Rag() {
  // Every listener of the failure sees the character still animated; the ragdoll takes over
  // after this frame is drawn.
  co_await WaitForEndOfFrame{};
  if (RagDoll* rd = ragDollScript.get()) rd->EnableRagdoll();
}
