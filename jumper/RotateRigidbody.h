// A spinning pick-up prop that vanishes when the player touches it.
#pragma once

#include "engine/Math.h"
#include "engine/Object.h"
#include "engine/Physics.h"

class RotateRigidbody : public engine::Component {
 public:
  engine::Handle<engine::Rigidbody> rb;  // taken from this object when first enabled
  float rotSpeed = 0.f;                  // model data; the spin does not use it
  engine::Vector3 m_EulerAngleVelocity{0.f, 100.f, 0.f};  // degrees per second

  void OnEnable() override;
  void FixedUpdate() override;
  void OnTriggerEnter(engine::Collider* other) override;

 private:
  bool firstEnabled_ = false;
};
