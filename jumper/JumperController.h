// The pogo stick's body and colliders: dormant while the character rides it, released to fall
// and tumble on its own when a jump fails.
#pragma once

#include <vector>

#include "engine/Object.h"
#include "engine/Physics.h"

class JumperController : public engine::Component {
 public:
  engine::Handle<engine::Rigidbody> rigidbody;             // kinematic while ridden
  std::vector<engine::Handle<engine::Collider>> colliders;  // off while ridden
  engine::Handle<engine::ConfigurableJoint> joint;          // model data; nothing here touches it

  // Makes the body dynamic and switches every collider on.
  void SetRigidbodyNonKinematic();

  // The stick never collides while it is ridden: every collider goes off when it is created.
  void Awake() override;
};
