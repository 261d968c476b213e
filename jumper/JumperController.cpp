/*
 * Switches the stick's physics between ridden and released; a stick without a body still gets its
 * colliders back.
 */
#include "jumper/JumperController.h"

using namespace engine;

void JumperController::Awake() {
  for (auto& c : colliders)
    if (Collider* col = c.get()) col->SetEnabled(false);
}

void JumperController::SetRigidbodyNonKinematic() {
  if (Rigidbody* rb = rigidbody.get()) rb->SetIsKinematic(false);
  for (auto& c : colliders)
    if (Collider* col = c.get()) col->SetEnabled(true);
}
