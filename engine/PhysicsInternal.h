// Shared between the physics sources: conversions to Bullet and the world's private state.
#pragma once

#include <btBulletDynamicsCommon.h>

#include <map>
#include <utility>
#include <vector>

#include "engine/Physics.h"

namespace engine {

inline btVector3 ToBt(const Vector3& v) { return btVector3(v.x, v.y, v.z); }
inline btQuaternion ToBt(const Quaternion& q) { return btQuaternion(q.x, q.y, q.z, q.w); }
inline Vector3 FromBt(const btVector3& v) { return Vector3(v.x(), v.y(), v.z()); }
inline Quaternion FromBt(const btQuaternion& q) { return Quaternion(q.w(), q.x(), q.y(), q.z()); }
inline btTransform ToBt(const Vector3& p, const Quaternion& q) { return btTransform(ToBt(q), ToBt(p)); }

// What a btCollisionObject stands for (its user index).
enum class PhysicsObjectKind : int { None = 0, Body = 1, Collider = 2 };

// World pose of a collider's shape: its transform's pose with the scaled centre offset.
void ColliderWorldPose(const Collider* c, Vector3& pos, Quaternion& rot);

// One contact notification waiting to be delivered.
struct ContactEvent {
  enum class Type { CollisionEnter, CollisionExit, TriggerEnter, TriggerExit };
  Type type = Type::CollisionEnter;
  Handle<Collider> a, b;
  Handle<Rigidbody> bodyA, bodyB;
  std::vector<ContactPoint> contacts;  // seen from a
  Vector3 relativeVelocity{0.f};       // a minus b
  Vector3 impulse{0.f};                // on a
};

// The pair filter: the layer matrix, bodies never touch themselves, statics never touch
// statics, and a pair of non-dynamic solids is not worth testing (a trigger on either side is).
struct PhysicsWorldImpl;
struct PairFilter : public btOverlapFilterCallback {
  const PhysicsWorldImpl* impl = nullptr;
  bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override;
};

struct PhysicsWorldImpl {
  explicit PhysicsWorldImpl(PhysicsWorld* w);
  ~PhysicsWorldImpl();

  PhysicsWorld* owner;
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher;
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world;
  PairFilter filter;

  std::vector<Rigidbody*> bodies;  // registered, parents before children after a sync
  std::vector<Collider*> colliders;
  std::vector<Joint*> joints;
  bool structureDirty = true;
  bool layersDirty = false;
  uint64_t nextSerial = 1;

  struct PairState {
    Handle<Collider> a, b;
    Handle<Rigidbody> bodyA, bodyB;
    bool trigger = false;
  };
  std::map<std::pair<uint64_t, uint64_t>, PairState> pairs;  // contacts and overlaps in progress
  std::vector<ContactEvent> queued;  // ends caused by disabling, delivered with the next pass
  bool delivering = false;

  // The pair filter's rule (see PairFilter).
  bool NeedsPair(const btCollisionObject* o0, const btCollisionObject* o1) const;
  // The collider a contact point belongs to (child index for a body's compound).
  static Collider* ColliderOf(const btCollisionObject* o, int childIndex);

  // Structure.
  Rigidbody* FindBody(const Collider* c) const;
  void ResolveAttachments();
  void RebuildColliderObject(Collider* c);
  void RemoveColliderObject(Collider* c);
  void RebuildBody(Rigidbody* rb);
  void AddBody(Rigidbody* rb);
  void RemoveBody(Rigidbody* rb);
  void ClearCompound(Rigidbody* rb);
  void BuildJoints();
  bool BuildJoint(Joint* j);
  void RemoveJoint(Joint* j);
  void EndPairsOf(const Collider* c);

  // Stepping.
  void PreStep(float dt);
  void PostStep(float dt);
  void CollectContacts(std::vector<ContactEvent>& out);
  void Deliver(std::vector<ContactEvent>& events);
  void DeliverOne(const ContactEvent& e);
};

}  // namespace engine
