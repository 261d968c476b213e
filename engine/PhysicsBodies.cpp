// Rigid bodies and colliders: the component side of the physics world.
#include <algorithm>
#include <cmath>

#include "engine/Physics.h"
#include "engine/PhysicsInternal.h"

namespace engine {

// --- Rigidbody ---------------------------------------------------------------------------------

Rigidbody::Rigidbody() {
  // The collision shape is a compound. The false argument tells Bullet to build no bounding-volume
  // tree for its children.
  compound_ = std::make_unique<btCompoundShape>(false);
  // btRigidBody is built around this tiny sphere, so the body exists before it has a collider.
  placeholder_ = std::make_unique<btSphereShape>(0.05f);
  // A solid unit cube has inertia m/6 on each axis, which gives a usable nonzero tensor from the
  // start.
  inertia_ = Vector3(mass_ / 6.f);
  // The motion state is null, so poses are read from and written to the Bullet body directly, as
  // position() and SetPosition() do.
  btRigidBody::btRigidBodyConstructionInfo info(mass_, nullptr, placeholder_.get(), ToBt(inertia_));
  info.m_linearDamping = 0.f;
  info.m_angularDamping = 0.f;
  body_ = std::make_unique<btRigidBody>(info);
  body_->setUserPointer(this);
  body_->setUserIndex(int(PhysicsObjectKind::Body));
  body_->setFlags(0);  // no gyroscopic term: a flip keeps turning about the axis it was given
  // Bullet never puts a body in this state to sleep by itself; Sleep() has to force it.
  body_->forceActivationState(DISABLE_DEACTIVATION);
}

Rigidbody::~Rigidbody() {
  if (world_) world_->Unregister(this);
}

void Rigidbody::OnEnable() { PhysicsWorld::Get().Register(this); }
void Rigidbody::OnDisable() {
  if (world_) world_->Unregister(this);
}

// The floor keeps the mass above zero, because Bullet treats zero mass as static and the next call
// divides by mass_. An automatic tensor scales with the mass, so going from 2 to 6 triples
// inertia_. A tensor set by hand stays as it is.
void Rigidbody::SetMass(float m) {
  m = std::max(m, 1e-7f);
  if (autoInertia_) inertia_ *= m / mass_;
  mass_ = m;
  ApplyMassProps();
}

void Rigidbody::ApplyMassProps() {
  if (kinematic_) return;  // a kinematic body has infinite mass in Bullet; ours applies when it turns dynamic
  body_->setMassProps(mass_, ToBt(inertia_));
  // setMassProps changes the local inverse inertia; the world-space tensor stays stale until this
  // call.
  body_->updateInertiaTensor();
  // Bullet stores gravity as a force, mass times acceleration, so it has to be set again after the
  // mass changes.
  ApplyGravity();
}

// Outside a world the default of -9.81 on Y is used. The flag stops Bullet's world from
// overwriting the body's own gravity, so the zero set in the else branch holds even when the body
// is added to a world.
void Rigidbody::ApplyGravity() {
  const Vector3 g = world_ ? world_->gravity() : Vector3(0.f, -9.81f, 0.f);
  if (useGravity_) {
    body_->setFlags(body_->getFlags() & ~BT_DISABLE_WORLD_GRAVITY);
    body_->setGravity(ToBt(g));
  } else {
    body_->setFlags(body_->getFlags() | BT_DISABLE_WORLD_GRAVITY);
    body_->setGravity(btVector3(0, 0, 0));
  }
}

void Rigidbody::SetIsKinematic(bool on) {
  if (kinematic_ == on) return;
  kinematic_ = on;
  // A body starts from rest either way: a kinematic body's velocity is only its last move.
  body_->setLinearVelocity(btVector3(0, 0, 0));
  body_->setAngularVelocity(btVector3(0, 0, 0));
  body_->clearForces();
  // Queued moves and accelerations belong to the old mode and must not carry over into the new
  // one.
  hasMovePos_ = hasMoveRot_ = false;
  pendingLinearAccel_ = pendingAngularAccel_ = Vector3(0.f);
  if (world_) world_->BodyChanged(this);
}

void Rigidbody::SetUseGravity(bool on) {
  useGravity_ = on;
  ApplyGravity();
}

void Rigidbody::SetDetectCollisions(bool on) {
  if (detectCollisions_ == on) return;
  detectCollisions_ = on;
  if (world_) world_->BodyChanged(this);
}

// Gives a per-axis mask: 0 for a frozen axis, 1 for a free one. Multiplying a world-space vector
// by it drops the frozen components.
Vector3 Rigidbody::linearFactor() const {
  return Vector3(HasFlag(constraints_, RigidbodyConstraints::FreezePositionX) ? 0.f : 1.f,
                 HasFlag(constraints_, RigidbodyConstraints::FreezePositionY) ? 0.f : 1.f,
                 HasFlag(constraints_, RigidbodyConstraints::FreezePositionZ) ? 0.f : 1.f);
}
Vector3 Rigidbody::angularFactor() const {
  return Vector3(HasFlag(constraints_, RigidbodyConstraints::FreezeRotationX) ? 0.f : 1.f,
                 HasFlag(constraints_, RigidbodyConstraints::FreezeRotationY) ? 0.f : 1.f,
                 HasFlag(constraints_, RigidbodyConstraints::FreezeRotationZ) ? 0.f : 1.f);
}

void Rigidbody::ApplyFactors() {
  body_->setLinearFactor(ToBt(linearFactor()));
  body_->setAngularFactor(ToBt(angularFactor()));
}

void Rigidbody::SetConstraints(RigidbodyConstraints c) {
  constraints_ = c;
  ApplyFactors();
  // Bullet's factors filter forces and impulses, not velocity the body already has. Without this a
  // body would keep drifting along a newly frozen axis: (3, 4, 0) with Y frozen becomes (3, 0, 0).
  body_->setLinearVelocity(body_->getLinearVelocity() * ToBt(linearFactor()));
  body_->setAngularVelocity(body_->getAngularVelocity() * ToBt(angularFactor()));
}

Vector3 Rigidbody::velocity() const { return FromBt(body_->getLinearVelocity()); }
// Writing velocity directly bypasses Bullet's linear factor, so the mask is applied by hand.
// Setting zero does not wake a sleeping body, and a kinematic body ignores the call.
void Rigidbody::SetVelocity(const Vector3& v) {
  if (kinematic_) return;
  body_->setLinearVelocity(ToBt(v * linearFactor()));
  if (v != Vector3(0.f)) WakeIfAsleep();
}
Vector3 Rigidbody::angularVelocity() const { return FromBt(body_->getAngularVelocity()); }
void Rigidbody::SetAngularVelocity(const Vector3& w) {
  if (kinematic_) return;
  body_->setAngularVelocity(ToBt(w * angularFactor()));
  if (w != Vector3(0.f)) WakeIfAsleep();
}

Vector3 Rigidbody::centerOfMass() const {
  if (world_) world_->Sync();
  return center_;
}
// Setting a centre by hand turns the automatic one off until ResetCenterOfMass(). The value is in
// the body's local frame and is rotated, but not scaled, when turned into a world point.
void Rigidbody::SetCenterOfMass(const Vector3& c) {
  autoCenter_ = false;
  center_ = c;
  shapeDirty_ = true;
  if (world_) {
    world_->ShapeChanged(this);
    world_->Sync();
  }
}
void Rigidbody::ResetCenterOfMass() {
  autoCenter_ = true;
  shapeDirty_ = true;
  if (world_) {
    world_->ShapeChanged(this);
    world_->Sync();
  }
}
Vector3 Rigidbody::worldCenterOfMass() const {
  if (world_) world_->Sync();
  // Bullet places a body's origin at its centre of mass, so no offset is needed here. The fallback
  // derives the same point from the transform.
  if (inWorld_) return FromBt(body_->getWorldTransform().getOrigin());
  return transform()->position() + transform()->rotation() * center_;
}
Vector3 Rigidbody::inertiaTensor() const {
  if (world_) world_->Sync();
  return inertia_;
}
// From here on SetMass() no longer scales the tensor. The floor matters because Bullet reads a
// zero component as infinite inertia, which would block rotation about that axis.
void Rigidbody::SetInertiaTensor(const Vector3& i) {
  autoInertia_ = false;
  inertia_ = glm::max(i, Vector3(1e-7f));
  ApplyMassProps();
}
void Rigidbody::ResetInertiaTensor() {
  autoInertia_ = true;
  shapeDirty_ = true;
  if (world_) {
    world_->ShapeChanged(this);
    world_->Sync();
  }
}

void Rigidbody::WakeIfAsleep() {
  if (sleepRequested_) WakeUp();
}

// Any call on a dynamic body wakes it, even with a zero vector. Force accumulates in Bullet until
// the step, Acceleration is summed in pendingLinearAccel_, and the other two change velocity at
// once. Impulse is divided by mass; VelocityChange is not, and needs the axis mask because it
// writes velocity directly.
void Rigidbody::AddForce(const Vector3& f, ForceMode mode) {
  if (kinematic_) return;
  WakeIfAsleep();
  switch (mode) {
    case ForceMode::Force: body_->applyCentralForce(ToBt(f)); break;
    case ForceMode::Acceleration: pendingLinearAccel_ += f; break;
    case ForceMode::Impulse: body_->applyCentralImpulse(ToBt(f)); break;
    case ForceMode::VelocityChange:
      body_->setLinearVelocity(body_->getLinearVelocity() + ToBt(f * linearFactor()));
      break;
  }
}

void Rigidbody::AddRelativeForce(const Vector3& f, ForceMode mode) { AddForce(rotation() * f, mode); }

void Rigidbody::AddTorque(const Vector3& t, ForceMode mode) {
  if (kinematic_) return;
  WakeIfAsleep();
  switch (mode) {
    case ForceMode::Force: body_->applyTorque(ToBt(t)); break;
    case ForceMode::Acceleration: pendingAngularAccel_ += t; break;
    case ForceMode::Impulse:
      // An impulse uses the inverse inertia immediately, so the world is synced first. A plain
      // torque is just accumulated here.
      if (world_) world_->Sync();
      body_->applyTorqueImpulse(ToBt(t));
      break;
    case ForceMode::VelocityChange:
      body_->setAngularVelocity(body_->getAngularVelocity() + ToBt(t * angularFactor()));
      break;
  }
}

void Rigidbody::AddRelativeTorque(const Vector3& t, ForceMode mode) { AddTorque(rotation() * t, mode); }

void Rigidbody::AddForceAtPosition(const Vector3& f, const Vector3& worldPoint, ForceMode mode) {
  if (kinematic_) return;
  WakeIfAsleep();
  // Bullet wants the lever arm relative to the centre of mass, not to the transform's origin.
  const btVector3 rel = ToBt(worldPoint - worldCenterOfMass());
  switch (mode) {
    case ForceMode::Force: body_->applyForce(ToBt(f), rel); break;
    // Multiplying by mass_ cancels Bullet's division by mass, here and for VelocityChange. With
    // mass 2 and f of 3, the impulse is 6 and the linear velocity changes by 3. The spin still
    // depends on the inertia tensor.
    case ForceMode::Acceleration: body_->applyForce(ToBt(f * mass_), rel); break;
    case ForceMode::Impulse: body_->applyImpulse(ToBt(f), rel); break;
    case ForceMode::VelocityChange: body_->applyImpulse(ToBt(f * mass_), rel); break;
  }
}

// A queued kinematic target is reported as soon as it is set. Otherwise the centre offset is taken
// back out of Bullet's origin: origin (0, 2, 0) with center_ (0, 0.5, 0) and no rotation gives (0,
// 1.5, 0).
Vector3 Rigidbody::position() const {
  if (hasMovePos_) return movePos_;
  if (!inWorld_) return transform()->position();
  const btTransform& wt = body_->getWorldTransform();
  return FromBt(wt.getOrigin()) - FromBt(wt.getRotation()) * center_;
}

Quaternion Rigidbody::rotation() const {
  if (hasMoveRot_) return moveRot_;
  if (!inWorld_) return transform()->rotation();
  return glm::normalize(FromBt(body_->getWorldTransform().getRotation()));
}

void Rigidbody::SetPosition(const Vector3& p) {
  Transform* t = transform();
  t->SetPosition(p);
  hasMovePos_ = false;
  if (!inWorld_) return;
  const Quaternion q = rotation();
  const btTransform wt = ToBt(t->position() + q * center_, q);
  body_->setWorldTransform(wt);
  // The interpolation pose moves too, so Bullet does not see the jump as motion from the old
  // place.
  body_->setInterpolationWorldTransform(wt);
  lastPos_ = t->position();
}

void Rigidbody::SetRotation(const Quaternion& q) {
  Transform* t = transform();
  t->SetRotation(q);
  hasMoveRot_ = false;
  if (!inWorld_) return;
  const Quaternion r = t->rotation();
  // position() must be read before the body's pose is overwritten, since it removes the offset
  // using the old rotation. The body therefore turns about its transform origin, not its centre of
  // mass: at the origin with center_ (1, 0, 0), a 90 degree turn about Y moves the mass centre to
  // (0, 0, -1).
  const btTransform wt = ToBt(position() + r * center_, r);
  body_->setWorldTransform(wt);
  body_->setInterpolationWorldTransform(wt);
  // The world-space inertia tensor depends on orientation, so it is refreshed with the new
  // rotation.
  body_->updateInertiaTensor();
  lastRot_ = r;
}

// A dynamic body is teleported at once. For a kinematic one the target is stored, and a later call
// replaces it.
void Rigidbody::MovePosition(const Vector3& p) {
  if (!kinematic_) {
    SetPosition(p);
    return;
  }
  hasMovePos_ = true;
  movePos_ = p;
}

void Rigidbody::MoveRotation(const Quaternion& q) {
  if (!kinematic_) {
    SetRotation(q);
    return;
  }
  hasMoveRot_ = true;
  moveRot_ = glm::normalize(q);
}

void Rigidbody::WakeUp() {
  sleepRequested_ = false;
  body_->forceActivationState(DISABLE_DEACTIVATION);
  body_->setDeactivationTime(0.f);
}

// The forced call is needed because Bullet's ordinary setter will not replace
// DISABLE_DEACTIVATION. sleepRequested_ lets later forces or nonzero velocities wake the body
// through WakeIfAsleep().
void Rigidbody::Sleep() {
  sleepRequested_ = true;
  body_->setLinearVelocity(btVector3(0, 0, 0));
  body_->setAngularVelocity(btVector3(0, 0, 0));
  body_->forceActivationState(ISLAND_SLEEPING);
}

// This reads Bullet's state rather than sleepRequested_. The two can differ, since Bullet may wake
// a sleeping body that touches an active one.
bool Rigidbody::IsSleeping() const { return body_->getActivationState() == ISLAND_SLEEPING; }

// --- colliders ---------------------------------------------------------------------------------

Collider::Collider() = default;

Collider::~Collider() {
  if (world_) world_->Unregister(this);
}

void Collider::OnEnable() { PhysicsWorld::Get().Register(this); }
void Collider::OnDisable() {
  if (world_) world_->Unregister(this);
}

void Collider::SetIsTrigger(bool on) {
  if (isTrigger_ == on) return;
  isTrigger_ = on;
  ShapeChanged();
}

void Collider::SetCenter(const Vector3& c) {
  center_ = c;
  ShapeChanged();
}

// Negative friction becomes 0 and bounciness is held to 0..1, so 1.5 is stored as 1. The change is
// reported to the world the same way as a change of geometry.
void Collider::SetMaterial(float friction, float bounciness) {
  friction_ = std::max(0.f, friction);
  bounciness_ = std::clamp(bounciness, 0.f, 1.f);
  ShapeChanged();
}

void Collider::ShapeChanged() {
  if (world_) world_->ShapeChanged(this);
}

// Uses the body already recorded in body_ if there is one, and otherwise searches the hierarchy
// for a Rigidbody.
Rigidbody* Collider::attachedRigidbody() const {
  if (body_) return body_;
  return GetComponentInParent<Rigidbody>();
}

namespace {
float MaxOf(float a, float b) { return a > b ? a : b; }
}  // namespace

void BoxCollider::SetSize(const Vector3& s) {
  size_ = glm::abs(s);
  ShapeChanged();
}
std::unique_ptr<btCollisionShape> BoxCollider::CreateShape(const Vector3& scale) const {
  // btBoxShape takes half extents, and the floor keeps a flat box from having zero thickness. A
  // size of (2, 0.02, 2) at unit scale gives a half height of 0.01, and so a margin of 0.005
  // instead of 0.04.
  Vector3 half = glm::max(0.5f * size_ * scale, Vector3(1e-4f));
  auto s = std::make_unique<btBoxShape>(ToBt(half));
  // Bullet keeps the margin inside a box's extents; a thin box needs a thinner margin.
  s->setMargin(std::min(0.04f, 0.5f * std::min({half.x, half.y, half.z})));
  return s;
}
float BoxCollider::Volume(const Vector3& scale) const {
  Vector3 e = size_ * scale;
  return e.x * e.y * e.z;
}

void SphereCollider::SetRadius(float r) {
  radius_ = std::fabs(r);
  ShapeChanged();
}
std::unique_ptr<btCollisionShape> SphereCollider::CreateShape(const Vector3& scale) const {
  // A sphere cannot be stretched, so the largest axis scale wins: radius 0.5 at scale (1, 2, 3)
  // becomes 1.5. Volume() uses the same rule.
  float s = MaxOf(scale.x, MaxOf(scale.y, scale.z));
  return std::make_unique<btSphereShape>(std::max(1e-4f, radius_ * s));
}
float SphereCollider::Volume(const Vector3& scale) const {
  float r = radius_ * MaxOf(scale.x, MaxOf(scale.y, scale.z));
  return 4.f / 3.f * Mathf::PI * r * r * r;
}

void CapsuleCollider::SetRadius(float r) {
  radius_ = std::fabs(r);
  ShapeChanged();
}
void CapsuleCollider::SetHeight(float h) {
  height_ = std::fabs(h);
  ShapeChanged();
}
void CapsuleCollider::SetDirection(int axis) {
  // The clamp keeps the axis a valid index into the scale vector in CapsuleDims().
  direction_ = std::clamp(axis, 0, 2);
  ShapeChanged();
}

namespace {
// Radius and cylinder length of a capsule after scaling.
void CapsuleDims(float radius, float height, int dir, const Vector3& scale, float& r, float& cyl) {
  float along = scale[dir];
  // The modulo picks the two axes other than dir; for dir 1 these are 2 and 0. The larger one
  // scales the radius, as for a sphere.
  float across = MaxOf(scale[(dir + 1) % 3], scale[(dir + 2) % 3]);
  r = std::max(1e-4f, radius * across);
  // height counts the round caps, while Bullet wants just the cylinder between them. Height 2 with
  // radius 0.5 leaves 1; height 0.8 would leave -0.2, so it becomes 0 and the capsule is a sphere.
  cyl = std::max(0.f, height * along - 2.f * r);
}
}  // namespace

std::unique_ptr<btCollisionShape> CapsuleCollider::CreateShape(const Vector3& scale) const {
  float r, cyl;
  CapsuleDims(radius_, height_, direction_, scale, r, cyl);
  switch (direction_) {
    case 0: return std::make_unique<btCapsuleShapeX>(r, cyl);
    case 2: return std::make_unique<btCapsuleShapeZ>(r, cyl);
    // btCapsuleShape itself lies along Y, which is direction 1.
    default: return std::make_unique<btCapsuleShape>(r, cyl);
  }
}
float CapsuleCollider::Volume(const Vector3& scale) const {
  float r, cyl;
  CapsuleDims(radius_, height_, direction_, scale, r, cyl);
  // The two caps together make one full sphere. With r 0.5 and cyl 1 this is about 0.785 + 0.524 =
  // 1.309.
  return Mathf::PI * r * r * cyl + 4.f / 3.f * Mathf::PI * r * r * r;
}

}  // namespace engine
