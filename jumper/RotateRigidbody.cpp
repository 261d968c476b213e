/*
 * Turns the body about its own y axis each physics step, 2 degrees at a 0.02 s step, until a
 * collider tagged "Player" enters and the object is destroyed.
 */
#include "jumper/RotateRigidbody.h"

#include "engine/Time.h"

using namespace engine;

void RotateRigidbody::OnEnable() {
  if (firstEnabled_) return;
  firstEnabled_ = true;
  rb = GetComponent<Rigidbody>();
  m_EulerAngleVelocity = Vector3(0.f, 100.f, 0.f);
}

void RotateRigidbody::FixedUpdate() {
  Rigidbody* body = rb.get();
  if (!body) return;
  const Quaternion delta = Euler(m_EulerAngleVelocity * Time::fixedDeltaTime());
  body->MoveRotation(body->rotation() * delta);
}

void RotateRigidbody::OnTriggerEnter(Collider* other) {
  if (other && other->CompareTag("Player")) Destroy(gameObject());
}
