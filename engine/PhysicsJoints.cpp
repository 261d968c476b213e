// Joints: a character (cone-twist) joint and a configurable six-degree joint on Bullet.
#include <algorithm>
#include <cmath>

#include "engine/Physics.h"
#include "engine/PhysicsInternal.h"
#include "engine/Time.h"

namespace engine {

namespace {
float Rad(float deg) { return deg * Mathf::Deg2Rad; }

// An orthonormal basis with x along `primary` and y as near `secondary` as it can be.
glm::mat3 BasisFrom(Vector3 primary, Vector3 secondary) {
  Vector3 x = glm::length(primary) > 1e-6f ? glm::normalize(primary) : Vector3(1, 0, 0);
  Vector3 y = secondary - x * glm::dot(secondary, x);
  if (glm::length(y) < 1e-6f) {
    Vector3 any = std::fabs(x.x) < 0.9f ? Vector3(1, 0, 0) : Vector3(0, 1, 0);
    y = any - x * glm::dot(any, x);
  }
  y = glm::normalize(y);
  return glm::mat3(x, y, glm::cross(x, y));
}
}  // namespace

// --- Joint -------------------------------------------------------------------------------------

Joint::Joint() = default;

Joint::~Joint() {
  if (world_) world_->Unregister(this);
}

void Joint::OnEnable() { PhysicsWorld::Get().Register(this); }
void Joint::OnDisable() {
  if (world_) world_->Unregister(this);
}

void Joint::Rebuild() {
  if (world_) world_->JointChanged(this);
}

void Joint::SetConnectedBody(Rigidbody* rb) {
  connectedBody_.Reset(rb);
  connectedSet_ = rb != nullptr;
  restCaptured_ = false;
  Rebuild();
}

void Joint::SetAnchor(const Vector3& a) {
  anchor_ = a;
  Rebuild();
}

void Joint::SetAxis(const Vector3& a) {
  axis_ = a;
  Rebuild();
}

void Joint::SetEnableCollision(bool on) {
  if (enableCollision_ == on) return;
  enableCollision_ = on;
  Rebuild();
}

void Joint::SetBreakForce(float f) {
  breakForce_ = std::max(0.f, f);
  if (constraint_)
    constraint_->setBreakingImpulseThreshold(breakForce_ > 0.f ? breakForce_ * Time::fixedDeltaTime()
                                                               : SIMD_INFINITY);
}

// --- CharacterJoint ----------------------------------------------------------------------------

// Bullet's cone-twist frame: x is the twist axis, swing span 1 turns about z, span 2 about y.
// Our swing 1 turns about swingAxis, so the frame's z is swingAxis and y is z × x.
Quaternion CharacterJoint::LocalBasis() const {
  glm::mat3 b = BasisFrom(axis_, swingAxis_);  // x = axis, y = swingAxis, z = axis × swingAxis
  return glm::normalize(glm::quat_cast(glm::mat3(b[0], -b[2], b[1])));
}

void CharacterJoint::SetSwingAxis(const Vector3& a) {
  swingAxis_ = a;
  Rebuild();
}
void CharacterJoint::SetLowTwistLimit(const SoftJointLimit& l) {
  lowTwist_ = l;
  ApplyLimits();
}
void CharacterJoint::SetHighTwistLimit(const SoftJointLimit& l) {
  highTwist_ = l;
  ApplyLimits();
}
void CharacterJoint::SetSwing1Limit(const SoftJointLimit& l) {
  swing1_ = l;
  ApplyLimits();
}
void CharacterJoint::SetSwing2Limit(const SoftJointLimit& l) {
  swing2_ = l;
  ApplyLimits();
}

std::unique_ptr<btTypedConstraint> CharacterJoint::Build(btRigidBody& own, btRigidBody* other, const btTransform& a,
                                                         const btTransform& b) {
  auto c = std::make_unique<btConeTwistConstraint>(own, other ? *other : btTypedConstraint::getFixedBody(), a, b);
  return c;
}

void CharacterJoint::ApplyLimits() {
  auto* c = static_cast<btConeTwistConstraint*>(constraint());
  if (!c) return;
  float lo = std::clamp(lowTwist_.limit, -177.f, 177.f);
  float hi = std::clamp(highTwist_.limit, -177.f, 177.f);
  if (hi < lo) std::swap(lo, hi);
  // Bullet's twist limit is symmetric: turn frame A by the middle of the range so that the
  // range [lo, hi] becomes ±half of it.
  const float mid = 0.5f * (lo + hi);
  const float half = 0.5f * (hi - lo);
  const Quaternion twist = AngleAxis(-mid, Vector3(1, 0, 0));
  c->setFrames(ToBt(frameAPos_, glm::normalize(frameARot_ * twist)), ToBt(frameBPos_, frameBRot_));
  const float s1 = std::clamp(swing1_.limit, 0.f, 175.f);
  const float s2 = std::clamp(swing2_.limit, 0.f, 175.f);
  // Bullet's limits act once they are passed: a push of many times the limb's weight overshoots
  // for a step or two before the limit pulls it back.
  c->setLimit(Rad(s1), Rad(s2), Rad(half), 1.f, 0.3f, 1.f);
}

// --- ConfigurableJoint -------------------------------------------------------------------------

Quaternion ConfigurableJoint::LocalBasis() const {
  return glm::normalize(glm::quat_cast(BasisFrom(axis_, secondaryAxis_)));
}

void ConfigurableJoint::SetSecondaryAxis(const Vector3& a) {
  secondaryAxis_ = a;
  Rebuild();
}
void ConfigurableJoint::SetMotion(int i, ConfigurableJointMotion m) {
  motion_[i] = m;
  ApplyLimits();
}
void ConfigurableJoint::SetLinearLimit(const SoftJointLimit& l) {
  linearLimit_ = l;
  ApplyLimits();
}
void ConfigurableJoint::SetLowAngularXLimit(const SoftJointLimit& l) {
  lowAngularX_ = l;
  ApplyLimits();
}
void ConfigurableJoint::SetHighAngularXLimit(const SoftJointLimit& l) {
  highAngularX_ = l;
  ApplyLimits();
}
void ConfigurableJoint::SetAngularYLimit(const SoftJointLimit& l) {
  angularY_ = l;
  ApplyLimits();
}
void ConfigurableJoint::SetAngularZLimit(const SoftJointLimit& l) {
  angularZ_ = l;
  ApplyLimits();
}

std::unique_ptr<btTypedConstraint> ConfigurableJoint::Build(btRigidBody& own, btRigidBody* other,
                                                            const btTransform& a, const btTransform& b) {
  return std::make_unique<btGeneric6DofSpring2Constraint>(own, other ? *other : btTypedConstraint::getFixedBody(),
                                                          a, b, RO_XYZ);
}

void ConfigurableJoint::ApplyLimits() {
  auto* c = static_cast<btGeneric6DofSpring2Constraint*>(constraint());
  if (!c) return;
  const float lin = std::fabs(linearLimit_.limit);
  for (int i = 0; i < 3; ++i) {
    switch (motion_[i]) {
      case ConfigurableJointMotion::Locked: c->setLimit(i, 0.f, 0.f); break;
      case ConfigurableJointMotion::Limited: c->setLimit(i, -lin, lin); break;
      case ConfigurableJointMotion::Free: c->setLimit(i, 1.f, -1.f); break;  // lower above upper: free
    }
  }
  // The middle axis of the Euler decomposition must stay inside ±90°.
  const float lims[3][2] = {
      {std::clamp(lowAngularX_.limit, -177.f, 177.f), std::clamp(highAngularX_.limit, -177.f, 177.f)},
      {-std::clamp(std::fabs(angularY_.limit), 0.f, 89.f), std::clamp(std::fabs(angularY_.limit), 0.f, 89.f)},
      {-std::clamp(std::fabs(angularZ_.limit), 0.f, 177.f), std::clamp(std::fabs(angularZ_.limit), 0.f, 177.f)}};
  for (int i = 0; i < 3; ++i) {
    switch (motion_[3 + i]) {
      case ConfigurableJointMotion::Locked: c->setLimit(3 + i, 0.f, 0.f); break;
      case ConfigurableJointMotion::Limited:
        c->setLimit(3 + i, Rad(std::min(lims[i][0], lims[i][1])), Rad(std::max(lims[i][0], lims[i][1])));
        break;
      case ConfigurableJointMotion::Free: c->setLimit(3 + i, 1.f, -1.f); break;
    }
  }
}

}  // namespace engine
