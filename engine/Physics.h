// Rigid bodies, colliders, joints and the physics world, on Bullet.
//
// A Rigidbody simulates its object; every collider in its subtree (down to the next Rigidbody)
// joins its shape. Colliders without a body are static. Kinematic bodies travel to their
// transforms during each step (with the speed that takes, so jointed and touching bodies follow),
// dynamic bodies write their pose back after it. A kinematic body below a dynamic one keeps its
// place on it through the step, and a body on a ball joint to a kinematic one stays on the
// joint. Contacts and
// trigger overlaps are reported to the components of the collider's object and of its body's
// object, after the step, when it is safe to change anything.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/Engine.h"
#include "engine/Math.h"
#include "engine/Object.h"

class btRigidBody;
class btCompoundShape;
class btCollisionShape;
class btCollisionObject;
class btTypedConstraint;
class btTransform;

namespace engine {

class Rigidbody;
class Collider;
class Joint;
class PhysicsWorld;

enum class ForceMode {
  Force,           // newtons, over the step (mass matters)
  Acceleration,    // m/s², over the step (mass ignored)
  Impulse,         // N·s, at once (mass matters)
  VelocityChange,  // m/s, at once (mass ignored)
};

// Per-axis freezing of a body, in world axes.
enum class RigidbodyConstraints : uint32_t {
  None = 0,
  FreezePositionX = 1u << 1,
  FreezePositionY = 1u << 2,
  FreezePositionZ = 1u << 3,
  FreezeRotationX = 1u << 4,
  FreezeRotationY = 1u << 5,
  FreezeRotationZ = 1u << 6,
  FreezePosition = (1u << 1) | (1u << 2) | (1u << 3),
  FreezeRotation = (1u << 4) | (1u << 5) | (1u << 6),
  FreezeAll = (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 6),
};
constexpr RigidbodyConstraints operator|(RigidbodyConstraints a, RigidbodyConstraints b) {
  return RigidbodyConstraints(uint32_t(a) | uint32_t(b));
}
constexpr RigidbodyConstraints operator&(RigidbodyConstraints a, RigidbodyConstraints b) {
  return RigidbodyConstraints(uint32_t(a) & uint32_t(b));
}
constexpr RigidbodyConstraints operator~(RigidbodyConstraints a) {
  return RigidbodyConstraints(~uint32_t(a) & uint32_t(RigidbodyConstraints::FreezeAll));
}
constexpr bool HasFlag(RigidbodyConstraints set, RigidbodyConstraints f) { return (uint32_t(set) & uint32_t(f)) != 0; }

// One point of a contact, seen from the side that receives the notification.
struct ContactPoint {
  Vector3 point{0.f};
  Vector3 normal{0.f};   // points away from the other collider, towards this one
  float separation = 0;  // negative while the shapes overlap
  Collider* thisCollider = nullptr;
  Collider* otherCollider = nullptr;
};

// What a contact notification tells the receiver about the other side. The pointers are valid
// for the duration of the call.
class Collision {
 public:
  Collider* collider = nullptr;    // the other collider
  Rigidbody* rigidbody = nullptr;  // the other collider's body, or null for a static collider
  GameObject* gameObject = nullptr;  // the other collider's object
  Transform* transform = nullptr;    // the other collider's transform
  std::vector<ContactPoint> contacts;  // empty for the end of a contact
  Vector3 relativeVelocity{0.f};       // velocity of this side minus the other's, before the step
  Vector3 impulse{0.f};                // total impulse the solver applied to this side

  int contactCount() const { return int(contacts.size()); }
  const ContactPoint& GetContact(int i) const { return contacts.at(size_t(i)); }
};

struct RaycastHit {
  Vector3 point{0.f};
  Vector3 normal{0.f};
  float distance = 0;
  Collider* collider = nullptr;
  Rigidbody* rigidbody = nullptr;
  Transform* transform = nullptr;
};

// ---------------------------------------------------------------------------------------------

class Rigidbody : public Component {
 public:
  Rigidbody();
  ~Rigidbody() override;

  float mass() const { return mass_; }
  void SetMass(float m);
  bool isKinematic() const { return kinematic_; }
  void SetIsKinematic(bool on);
  bool useGravity() const { return useGravity_; }
  void SetUseGravity(bool on);
  bool detectCollisions() const { return detectCollisions_; }
  void SetDetectCollisions(bool on);

  // Linear drag and angular drag: every step v ← v · max(0, 1 − drag · dt).
  float drag() const { return drag_; }
  void SetDrag(float d) { drag_ = std::max(0.f, d); }
  float angularDrag() const { return angularDrag_; }
  void SetAngularDrag(float d) { angularDrag_ = std::max(0.f, d); }
  // Angular speed is clamped to this (rad/s) after every step.
  float maxAngularVelocity() const { return maxAngularVelocity_; }
  void SetMaxAngularVelocity(float w) { maxAngularVelocity_ = std::max(0.f, w); }

  Vector3 velocity() const;
  void SetVelocity(const Vector3& v);
  Vector3 angularVelocity() const;  // rad/s, world axes
  void SetAngularVelocity(const Vector3& w);

  // Centre of mass in the transform's local frame (unscaled). Computed from the colliders
  // unless set.
  Vector3 centerOfMass() const;
  void SetCenterOfMass(const Vector3& c);
  void ResetCenterOfMass();
  Vector3 worldCenterOfMass() const;
  // Principal moments (kg·m²) about the body's local axes. Computed from the colliders unless set.
  Vector3 inertiaTensor() const;
  void SetInertiaTensor(const Vector3& i);
  void ResetInertiaTensor();

  RigidbodyConstraints constraints() const { return constraints_; }
  void SetConstraints(RigidbodyConstraints c);

  void AddForce(const Vector3& f, ForceMode mode = ForceMode::Force);
  void AddRelativeForce(const Vector3& f, ForceMode mode = ForceMode::Force);
  void AddTorque(const Vector3& t, ForceMode mode = ForceMode::Force);
  void AddRelativeTorque(const Vector3& t, ForceMode mode = ForceMode::Force);
  void AddForceAtPosition(const Vector3& f, const Vector3& worldPoint, ForceMode mode = ForceMode::Force);

  // Pose of the body (its transform's frame) as the physics world sees it.
  Vector3 position() const;
  Quaternion rotation() const;
  // Teleports body and transform at once.
  void SetPosition(const Vector3& p);
  void SetRotation(const Quaternion& q);
  // Kinematic moves: the body travels to the target during the next step (pushing what is in
  // the way). On a dynamic body they teleport.
  void MovePosition(const Vector3& p);
  void MoveRotation(const Quaternion& q);

  // Bodies never fall asleep by themselves; Sleep puts one to rest until something wakes it.
  void WakeUp();
  void Sleep();
  bool IsSleeping() const;

  // The colliders that form this body's shape (valid until the next change of the hierarchy).
  const std::vector<Collider*>& attachedColliders() const { return colliders_; }

  void OnEnable() override;
  void OnDisable() override;

 private:
  friend class PhysicsWorld;
  friend class Joint;
  friend struct PhysicsWorldImpl;
  void ApplyMassProps();
  void ApplyFactors();
  void ApplyGravity();
  void WakeIfAsleep();
  Vector3 linearFactor() const;
  Vector3 angularFactor() const;

  // What the world's step asks of every body first, side by side: a body it skips costs it one
  // cache line.
  bool kinematic_ = false;
  bool inWorld_ = false;
  // Kinematic move targets for the next step.
  bool hasMovePos_ = false, hasMoveRot_ = false;
  float mass_ = 1.f;
  bool useGravity_ = true;
  bool detectCollisions_ = true;
  float drag_ = 0.f;
  float angularDrag_ = 0.05f;
  float maxAngularVelocity_ = 50.f;
  RigidbodyConstraints constraints_ = RigidbodyConstraints::None;
  bool autoCenter_ = true;
  bool autoInertia_ = true;
  Vector3 center_{0.f};
  Vector3 inertia_{1.f};
  bool sleepRequested_ = false;

  Vector3 movePos_{0.f};
  Quaternion moveRot_{1.f, 0.f, 0.f, 0.f};
  // Accelerations (mass-independent) collected for the next step.
  Vector3 pendingLinearAccel_{0.f};
  Vector3 pendingAngularAccel_{0.f};

  // Bookkeeping of the world.
  std::unique_ptr<btRigidBody> body_;
  std::unique_ptr<btCompoundShape> compound_;
  std::unique_ptr<btCollisionShape> placeholder_;  // the shape of a body without solid colliders
  std::vector<Collider*> colliders_;  // solid and trigger colliders attached to this body
  std::vector<Collider*> solids_;     // the solid ones, by child index of the compound
  std::vector<Joint*> joints_;        // joints that use this body (either side)
  PhysicsWorld* world_ = nullptr;
  bool shapeDirty_ = true;
  int addedLayer_ = 0;
  uint64_t serial_ = 0;
  Vector3 lastPos_{0.f};      // transform pose last written or read by the world
  Quaternion lastRot_{1.f, 0.f, 0.f, 0.f};
  Vector3 preStepVelocity_{0.f};
  int depth_ = 0;
  // The nearest body above this one in the hierarchy (found when the structure changes).
  Rigidbody* parentBody_ = nullptr;
};

// ---------------------------------------------------------------------------------------------

class Collider : public Component {
 public:
  Collider();
  ~Collider() override;

  bool isTrigger() const { return isTrigger_; }
  void SetIsTrigger(bool on);
  // Offset of the shape in the object's local space (scaled by the transform).
  const Vector3& center() const { return center_; }
  void SetCenter(const Vector3& c);
  float friction() const { return friction_; }
  float bounciness() const { return bounciness_; }
  void SetMaterial(float friction, float bounciness);

  // The nearest Rigidbody on this object or its parents, or null.
  Rigidbody* attachedRigidbody() const;

  void OnEnable() override;
  void OnDisable() override;

 protected:
  // The shape for the given world scale, and its volume (for mass distribution).
  virtual std::unique_ptr<btCollisionShape> CreateShape(const Vector3& scale) const = 0;
  virtual float Volume(const Vector3& scale) const = 0;
  // Called by the shape setters of the derived colliders.
  void ShapeChanged();

 private:
  friend class PhysicsWorld;
  friend struct PhysicsWorldImpl;
  friend class Rigidbody;
  bool isTrigger_ = false;
  Vector3 center_{0.f};
  float friction_ = 0.6f;
  float bounciness_ = 0.f;

  std::unique_ptr<btCollisionShape> shape_;
  std::unique_ptr<btCollisionObject> object_;  // own object when static or a trigger
  Rigidbody* body_ = nullptr;                  // body it is attached to
  int childIndex_ = -1;                        // index in the body's compound (solid only)
  PhysicsWorld* world_ = nullptr;
  bool objectInWorld_ = false;
  bool shapeDirty_ = true;
  int addedLayer_ = 0;
  uint64_t serial_ = 0;
  Vector3 lastPos_{0.f};
  Quaternion lastRot_{1.f, 0.f, 0.f, 0.f};
  bool hasLastPose_ = false;
  uint32_t contactEpoch_ = 0;  // counts the times it left the world: its contacts then ended
};

class BoxCollider : public Collider {
 public:
  const Vector3& size() const { return size_; }
  void SetSize(const Vector3& s);

 protected:
  std::unique_ptr<btCollisionShape> CreateShape(const Vector3& scale) const override;
  float Volume(const Vector3& scale) const override;

 private:
  Vector3 size_{1.f};
};

class SphereCollider : public Collider {
 public:
  float radius() const { return radius_; }
  void SetRadius(float r);

 protected:
  std::unique_ptr<btCollisionShape> CreateShape(const Vector3& scale) const override;
  float Volume(const Vector3& scale) const override;

 private:
  float radius_ = 0.5f;
};

class CapsuleCollider : public Collider {
 public:
  float radius() const { return radius_; }
  void SetRadius(float r);
  // Total height, caps included.
  float height() const { return height_; }
  void SetHeight(float h);
  // Axis of the capsule: 0 = x, 1 = y, 2 = z.
  int direction() const { return direction_; }
  void SetDirection(int axis);

 protected:
  std::unique_ptr<btCollisionShape> CreateShape(const Vector3& scale) const override;
  float Volume(const Vector3& scale) const override;

 private:
  float radius_ = 0.5f;
  float height_ = 2.f;
  int direction_ = 1;
};

// ---------------------------------------------------------------------------------------------

// An angular or linear limit; the angle in degrees (distance in metres for linear limits).
struct SoftJointLimit {
  float limit = 0.f;
  float bounciness = 0.f;
  float contactDistance = 0.f;
};

// Base of the joints: sits on the object of the child body and ties it to `connectedBody` (or to
// the world when that is empty). Built when both bodies are in the world; the anchor and axes
// are in the local space of this object's transform.
class Joint : public Component {
 public:
  Joint();
  ~Joint() override;

  Rigidbody* connectedBody() const { return connectedBody_.get(); }
  void SetConnectedBody(Rigidbody* rb);
  const Vector3& anchor() const { return anchor_; }
  void SetAnchor(const Vector3& a);
  const Vector3& axis() const { return axis_; }
  void SetAxis(const Vector3& a);
  bool enableCollision() const { return enableCollision_; }
  void SetEnableCollision(bool on);
  // Breaks (and destroys) the joint when its constraint impulse exceeds breakForce · dt.
  float breakForce() const { return breakForce_; }
  void SetBreakForce(float f);
  bool isBuilt() const { return constraint_ != nullptr; }

  void OnEnable() override;
  void OnDisable() override;

 protected:
  // Builds the Bullet constraint between the bodies from the two joint frames (joint-local to
  // body-local, Bullet body frames).
  virtual std::unique_ptr<btTypedConstraint> Build(btRigidBody& own, btRigidBody* other,
                                                   const btTransform& frameA, const btTransform& frameB) = 0;
  // Pushes the limits to the live constraint.
  virtual void ApplyLimits() = 0;
  // Whether the joint holds its two anchors on one point (no linear freedom).
  virtual bool KeepsAnchorsTogether() const { return false; }
  // Frame change: the constraint is rebuilt at the next step.
  void Rebuild();
  btTypedConstraint* constraint() const { return constraint_.get(); }

  Vector3 anchor_{0.f};
  Vector3 axis_{1.f, 0.f, 0.f};
  // The joint frames in the two Bullet body frames as last built (B in world space when the
  // joint holds on to the world).
  Vector3 frameAPos_{0.f}, frameBPos_{0.f};
  Quaternion frameARot_{1.f, 0.f, 0.f, 0.f}, frameBRot_{1.f, 0.f, 0.f, 0.f};
  // The joint's basis in its transform's local space: x, y, z axes as columns.
  virtual Quaternion LocalBasis() const = 0;

 private:
  friend class PhysicsWorld;
  friend struct PhysicsWorldImpl;
  Handle<Rigidbody> connectedBody_;
  bool connectedSet_ = false;  // a connected body was given (a destroyed one leaves the joint inert)
  bool enableCollision_ = false;
  float breakForce_ = 0.f;  // 0: unbreakable

  std::unique_ptr<btTypedConstraint> constraint_;
  Rigidbody* ownBody_ = nullptr;
  Rigidbody* otherBody_ = nullptr;
  PhysicsWorld* world_ = nullptr;
  bool restCaptured_ = false;
  // Pose of this body's frame in the connected body's frame (or in the world) when the joint
  // was first built: later rebuilds keep the bodies' rest relation.
  Vector3 restPos_{0.f};
  Quaternion restRot_{1.f, 0.f, 0.f, 0.f};
  uint64_t serial_ = 0;
};

// A ball-and-socket joint with a twist limit about `axis` and two swing limits: swing 1 about
// `swingAxis`, swing 2 about axis × swingAxis.
class CharacterJoint : public Joint {
 public:
  const Vector3& swingAxis() const { return swingAxis_; }
  void SetSwingAxis(const Vector3& a);
  const SoftJointLimit& lowTwistLimit() const { return lowTwist_; }
  const SoftJointLimit& highTwistLimit() const { return highTwist_; }
  const SoftJointLimit& swing1Limit() const { return swing1_; }
  const SoftJointLimit& swing2Limit() const { return swing2_; }
  void SetLowTwistLimit(const SoftJointLimit& l);
  void SetHighTwistLimit(const SoftJointLimit& l);
  void SetSwing1Limit(const SoftJointLimit& l);
  void SetSwing2Limit(const SoftJointLimit& l);

 protected:
  std::unique_ptr<btTypedConstraint> Build(btRigidBody& own, btRigidBody* other, const btTransform& frameA,
                                           const btTransform& frameB) override;
  void ApplyLimits() override;
  bool KeepsAnchorsTogether() const override { return true; }
  Quaternion LocalBasis() const override;

 private:
  Vector3 swingAxis_{0.f, 1.f, 0.f};
  SoftJointLimit lowTwist_{-20.f};
  SoftJointLimit highTwist_{70.f};
  SoftJointLimit swing1_{40.f};
  SoftJointLimit swing2_{40.f};
};

enum class ConfigurableJointMotion { Locked, Limited, Free };

// A six-degree joint: each linear and angular axis locked, limited or free. The joint frame has
// x along `axis`, y along `secondaryAxis`.
class ConfigurableJoint : public Joint {
 public:
  const Vector3& secondaryAxis() const { return secondaryAxis_; }
  void SetSecondaryAxis(const Vector3& a);
  ConfigurableJointMotion xMotion() const { return motion_[0]; }
  ConfigurableJointMotion yMotion() const { return motion_[1]; }
  ConfigurableJointMotion zMotion() const { return motion_[2]; }
  ConfigurableJointMotion angularXMotion() const { return motion_[3]; }
  ConfigurableJointMotion angularYMotion() const { return motion_[4]; }
  ConfigurableJointMotion angularZMotion() const { return motion_[5]; }
  void SetXMotion(ConfigurableJointMotion m) { SetMotion(0, m); }
  void SetYMotion(ConfigurableJointMotion m) { SetMotion(1, m); }
  void SetZMotion(ConfigurableJointMotion m) { SetMotion(2, m); }
  void SetAngularXMotion(ConfigurableJointMotion m) { SetMotion(3, m); }
  void SetAngularYMotion(ConfigurableJointMotion m) { SetMotion(4, m); }
  void SetAngularZMotion(ConfigurableJointMotion m) { SetMotion(5, m); }
  // Linear limit: distance from the anchor along each limited axis.
  const SoftJointLimit& linearLimit() const { return linearLimit_; }
  void SetLinearLimit(const SoftJointLimit& l);
  const SoftJointLimit& lowAngularXLimit() const { return lowAngularX_; }
  const SoftJointLimit& highAngularXLimit() const { return highAngularX_; }
  const SoftJointLimit& angularYLimit() const { return angularY_; }
  const SoftJointLimit& angularZLimit() const { return angularZ_; }
  void SetLowAngularXLimit(const SoftJointLimit& l);
  void SetHighAngularXLimit(const SoftJointLimit& l);
  void SetAngularYLimit(const SoftJointLimit& l);
  void SetAngularZLimit(const SoftJointLimit& l);

 protected:
  std::unique_ptr<btTypedConstraint> Build(btRigidBody& own, btRigidBody* other, const btTransform& frameA,
                                           const btTransform& frameB) override;
  void ApplyLimits() override;
  bool KeepsAnchorsTogether() const override {
    return motion_[0] == ConfigurableJointMotion::Locked && motion_[1] == ConfigurableJointMotion::Locked &&
           motion_[2] == ConfigurableJointMotion::Locked;
  }
  Quaternion LocalBasis() const override;

 private:
  void SetMotion(int i, ConfigurableJointMotion m);
  Vector3 secondaryAxis_{0.f, 1.f, 0.f};
  ConfigurableJointMotion motion_[6] = {ConfigurableJointMotion::Free, ConfigurableJointMotion::Free,
                                        ConfigurableJointMotion::Free, ConfigurableJointMotion::Free,
                                        ConfigurableJointMotion::Free, ConfigurableJointMotion::Free};
  SoftJointLimit linearLimit_{0.f};
  SoftJointLimit lowAngularX_{0.f};
  SoftJointLimit highAngularX_{0.f};
  SoftJointLimit angularY_{0.f};
  SoftJointLimit angularZ_{0.f};
};

// ---------------------------------------------------------------------------------------------

struct PhysicsWorldImpl;

// The physics system: one Bullet world per engine, made on first use (Engine::GetSystem).
class PhysicsWorld final : public System {
 public:
  static PhysicsWorld& Get();
  // The world of the running engine if one was created, else null (never creates one).
  static PhysicsWorld* TryGet();

  PhysicsWorld();
  ~PhysicsWorld() override;

  Vector3 gravity() const { return gravity_; }
  void SetGravity(const Vector3& g);
  void IgnoreLayerCollision(int a, int b, bool ignore = true);
  bool GetIgnoreLayerCollision(int a, int b) const;
  bool Raycast(const Vector3& origin, const Vector3& direction, float maxDistance, RaycastHit* hit,
               uint32_t layerMask, bool hitTriggers);

  // Contact points farther apart than this do not begin a contact.
  static constexpr float kContactThreshold = 0.01f;

  void FixedStep(float dt) override;
  int Order() const override { return -100; }

  // --- used by the physics components -----------------------------------------------------------
  void Register(Rigidbody* rb);
  void Unregister(Rigidbody* rb);
  void Register(Collider* c);
  void Unregister(Collider* c);
  void Register(Joint* j);
  void Unregister(Joint* j);
  void BodyChanged(Rigidbody* rb);     // flags changed: re-add to the world
  void ShapeChanged(Collider* c);      // shape, trigger flag or material changed
  void ShapeChanged(Rigidbody* rb);    // centre of mass or inertia mode changed
  void JointChanged(Joint* j);         // frames changed: rebuild the constraint
  // Brings the Bullet side up to date with the components (done before every step).
  void Sync();
  int bodyCount() const;
  // The bodies and joints Bullet steps (kinematic bodies nothing can touch or hangs from stay out).
  int simulatedBodyCount() const;
  int simulatedJointCount() const;
  int colliderCount() const;
  int contactPairCount() const;

 private:
  friend struct PhysicsWorldImpl;
  std::unique_ptr<PhysicsWorldImpl> impl_;
  Vector3 gravity_{0.f, -9.81f, 0.f};
  uint32_t ignore_[32] = {};
};

// The physics world's settings and queries: gravity, the layer collision matrix and ray casts.
namespace Physics {
Vector3 gravity();
void SetGravity(const Vector3& g);
void IgnoreLayerCollision(int a, int b, bool ignore = true);
bool GetIgnoreLayerCollision(int a, int b);
inline constexpr uint32_t AllLayers = 0xffffffffu;
// The nearest hit along the ray within maxDistance, on the layers of layerMask.
bool Raycast(const Vector3& origin, const Vector3& direction, float maxDistance, RaycastHit& hit,
             uint32_t layerMask = AllLayers, bool hitTriggers = true);
bool Raycast(const Vector3& origin, const Vector3& direction, RaycastHit& hit, float maxDistance = 1e30f,
             uint32_t layerMask = AllLayers, bool hitTriggers = true);
bool Raycast(const Vector3& origin, const Vector3& direction, float maxDistance = 1e30f,
             uint32_t layerMask = AllLayers);
}  // namespace Physics

}  // namespace engine
