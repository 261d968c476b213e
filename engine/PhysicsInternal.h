// Shared between the physics sources: conversions to Bullet and the world's private state.
#pragma once

#include <btBulletDynamicsCommon.h>

#include <compare>
#include <memory>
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

// The two colliders of a contact, by serial, the lower first: orders pairs the same way every run.
struct PairKey {
  uint64_t a = 0, b = 0;
  friend auto operator<=>(const PairKey&, const PairKey&) = default;
};

// One contact notification waiting to be delivered.
struct ContactEvent {
  enum class Type { CollisionEnter, CollisionExit, TriggerEnter, TriggerExit };
  Type type = Type::CollisionEnter;
  Handle<Collider> a, b;
  Handle<Rigidbody> bodyA, bodyB;
  // The colliders' contact epochs when the event was found: a collider switched off since then
  // (and perhaps on again) hears no more of it, nor does the other side.
  uint32_t epochA = 0, epochB = 0;
  uint32_t firstPoint = 0, pointCount = 0;  // the points, seen from a, in the batch's point list
  Vector3 relativeVelocity{0.f};            // a minus b
  Vector3 impulse{0.f};                     // on a
};

// The notifications of one step with their contact points. Kept and reused from step to step.
struct ContactBatch {
  std::vector<ContactEvent> events;
  std::vector<ContactPoint> points;
};

// Gives Bullet the engine's block pool for its memory (engine/PhysicsHeap.cpp), so contacts that
// begin and end during play take nothing from the heap. Called before the first world is made.
void InstallPhysicsHeap();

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
    PairKey key;
    Handle<Collider> a, b;
    Handle<Rigidbody> bodyA, bodyB;
    bool trigger = false;
  };
  // Contacts and overlaps in progress, sorted by key. Rebuilt every step into nextPairs and
  // swapped, so the storage of both stays from step to step.
  std::vector<PairState> pairs, nextPairs;

  // A contact point found by this step, before the points are grouped by pair.
  struct RawPoint {
    PairKey key;
    uint32_t order = 0;  // in the order Bullet gave them: keeps the sort deterministic
    Collider* a = nullptr;
    Collider* b = nullptr;
    ContactPoint point;  // seen from a
    Vector3 impulse{0.f};  // on a
  };
  std::vector<RawPoint> rawPoints;
  std::vector<ContactEvent> enters;

  // The kinematic bodies of the step being taken: where each starts and where it ends. One
  // carried by a dynamic body ends where its place on that body ends up (`carried` in the
  // carrier's Bullet frame).
  struct KinematicMove {
    btRigidBody* body = nullptr;
    btTransform start, end;
    const Rigidbody* carrier = nullptr;
    btTransform carried;
  };
  std::vector<KinematicMove> kinematicMoves;

  // Scratch storage of the delivery, one of each per level of nesting (a handler may step the
  // world or raise contacts again): contact batches per step, Collisions per delivered event,
  // target lists per notification.
  std::vector<std::unique_ptr<ContactBatch>> batches;
  size_t stepDepth = 0;
  std::vector<std::unique_ptr<Collision>> collisions;
  size_t deliverDepth = 0;
  std::vector<std::unique_ptr<std::vector<Handle<Component>>>> targetLists;
  size_t notifyDepth = 0;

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
  // Whether the body takes part in Bullet's step: a dynamic body, a kinematic one something can
  // touch (solid colliders that detect collisions), or the kinematic end of a joint whose other
  // end is dynamic. The others stay out of Bullet and follow their transforms; they join the
  // moment they take part (turning dynamic, say).
  bool TakesPart(const Rigidbody* rb) const;
  // The body a joint sits on (on its own object), or null.
  Rigidbody* OwnBodyOf(const Joint* j) const;
  void AddBody(Rigidbody* rb);
  void RemoveBody(Rigidbody* rb);
  void ClearCompound(Rigidbody* rb);
  void BuildJoints();
  bool BuildJoint(Joint* j);
  // The joint's rest pose (the far body's frame to its own), taken once, from the transforms at
  // the first sync that finds both ends, whether or not they are in Bullet then.
  void CaptureRest(Joint* j, const Rigidbody* own, const Rigidbody* other);
  void RemoveJoint(Joint* j);
  void EndPairsOf(const Collider* c);
  static uint32_t EpochOf(const Handle<Collider>& h);
  // Whether the event still stands: both colliders alive and in the world since it was found.
  static bool Stands(const ContactEvent& e);

  // Stepping.
  void PreStep(float dt);
  // Bullet's hook at the start of its step, after it has taken the kinematic bodies' speeds.
  static void StartOfTick(btDynamicsWorld* w, btScalar dt);
  // Where a dynamic body will be after a step of dt with nothing touching it.
  static btTransform PredictedPose(const Rigidbody* rb, float dt);
  void PostStep(float dt);
  // Puts a dynamic body that hangs from a kinematic one back on its joint.
  void ProjectHangingBodies();
  void CollectContacts(ContactBatch& out);
  void Deliver(ContactBatch& batch);
  void DeliverOne(const ContactEvent& e, const std::vector<ContactPoint>& points);
  template <class F>
  void Notify(GameObject* go, const char* handler, F&& call);
};

}  // namespace engine
