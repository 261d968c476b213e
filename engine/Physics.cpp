// The physics world: keeps Bullet in step with the components, steps it, and reports contacts.
#include "engine/Physics.h"

#include <LinearMath/btTransformUtil.h>

#include <algorithm>
#include <cmath>

#include "engine/ListCopy.h"
#include "engine/Log.h"
#include "engine/PhysicsInternal.h"
#include "engine/Time.h"

namespace engine {

namespace {

int Depth(const Transform* t) {
  int d = 0;
  for (const Transform* p = t->parent(); p; p = p->parent()) ++d;
  return d;
}

template <class T>
void EraseValue(std::vector<T*>& v, const T* x) {
  v.erase(std::remove(v.begin(), v.end(), x), v.end());
}

// Counts a level of nesting for as long as it lives (handlers may throw).
struct DepthScope {
  explicit DepthScope(size_t& d) : depth(d) { ++depth; }
  ~DepthScope() { --depth; }
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;
  size_t& depth;
};
}  // namespace

void ColliderWorldPose(const Collider* c, Vector3& pos, Quaternion& rot) {
  const Transform* t = c->transform();
  rot = t->rotation();
  pos = t->position() + rot * (c->center() * t->lossyScale());
}

bool PairFilter::needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const {
  return impl->NeedsPair(static_cast<const btCollisionObject*>(p0->m_clientObject),
                                 static_cast<const btCollisionObject*>(p1->m_clientObject));
}

// --- the singleton -----------------------------------------------------------------------------

PhysicsWorld* PhysicsWorld::TryGet() { return Engine::TryGetSystem<PhysicsWorld>(); }

PhysicsWorld& PhysicsWorld::Get() { return Engine::Get().GetSystem<PhysicsWorld>(); }

PhysicsWorldImpl::PhysicsWorldImpl(PhysicsWorld* w)
    : owner((InstallPhysicsHeap(), w)), dispatcher(&config), world(&dispatcher, &broadphase, &solver, &config) {
  filter.impl = this;
  world.getPairCache()->setOverlapFilterCallback(&filter);
  world.setGravity(ToBt(w->gravity()));
  world.getSolverInfo().m_numIterations = 20;
  world.setInternalTickCallback(&PhysicsWorldImpl::StartOfTick, this, true);
  // Room for a busy scene's contacts from the start, so play does not grow the storage (it still
  // grows past these, once, and keeps the size).
  pairs.reserve(64);
  nextPairs.reserve(64);
  rawPoints.reserve(512);
  enters.reserve(32);
  kinematicMoves.reserve(32);
  batches.push_back(std::make_unique<ContactBatch>());
  batches.back()->events.reserve(64);
  batches.back()->points.reserve(256);
  collisions.push_back(std::make_unique<Collision>());
  collisions.back()->contacts.reserve(64);
  targetLists.push_back(std::make_unique<std::vector<Handle<Component>>>());
  targetLists.back()->reserve(16);
}

PhysicsWorldImpl::~PhysicsWorldImpl() = default;

PhysicsWorld::PhysicsWorld() : impl_(std::make_unique<PhysicsWorldImpl>(this)) {}

PhysicsWorld::~PhysicsWorld() {
  // Components that outlive the world (they should not) are left detached, never dangling.
  auto& I = *impl_;
  for (Joint* j : std::vector<Joint*>(I.joints)) {
    I.RemoveJoint(j);
    j->world_ = nullptr;
  }
  for (Rigidbody* rb : std::vector<Rigidbody*>(I.bodies)) {
    I.ClearCompound(rb);
    rb->colliders_.clear();
    rb->world_ = nullptr;
  }
  for (Collider* c : std::vector<Collider*>(I.colliders)) {
    I.RemoveColliderObject(c);
    c->body_ = nullptr;
    c->world_ = nullptr;
  }
  I.joints.clear();
  I.bodies.clear();
  I.colliders.clear();
  I.pairs.clear();
  I.nextPairs.clear();
  if (Engine* e = Engine::TryGet()) e->RemoveSystem(this);
}

void PhysicsWorld::SetGravity(const Vector3& g) {
  gravity_ = g;
  impl_->world.setGravity(ToBt(g));
  for (Rigidbody* rb : impl_->bodies) rb->ApplyGravity();
}

void PhysicsWorld::IgnoreLayerCollision(int a, int b, bool ignore) {
  if (a < 0 || a >= 32 || b < 0 || b >= 32) {
    Log::Error("IgnoreLayerCollision: layer out of range ({}, {})", a, b);
    return;
  }
  if (ignore) {
    ignore_[a] |= 1u << b;
    ignore_[b] |= 1u << a;
  } else {
    ignore_[a] &= ~(1u << b);
    ignore_[b] &= ~(1u << a);
  }
  impl_->layersDirty = true;
}

bool PhysicsWorld::GetIgnoreLayerCollision(int a, int b) const {
  if (a < 0 || a >= 32 || b < 0 || b >= 32) return false;
  return (ignore_[a] >> b) & 1u;
}

int PhysicsWorld::bodyCount() const { return int(impl_->bodies.size()); }
int PhysicsWorld::simulatedBodyCount() const {
  return int(std::count_if(impl_->bodies.begin(), impl_->bodies.end(), [](const Rigidbody* rb) { return rb->inWorld_; }));
}
int PhysicsWorld::simulatedJointCount() const { return impl_->world.getNumConstraints(); }
int PhysicsWorld::colliderCount() const { return int(impl_->colliders.size()); }
int PhysicsWorld::contactPairCount() const { return int(impl_->pairs.size()); }

// --- registration ------------------------------------------------------------------------------

namespace {
uint64_t g_serial = 0;
}

void PhysicsWorld::Register(Rigidbody* rb) {
  if (rb->world_ == this) return;
  rb->world_ = this;
  if (!rb->serial_) rb->serial_ = ++g_serial;
  impl_->bodies.push_back(rb);
  rb->shapeDirty_ = true;
  rb->ApplyGravity();
  impl_->structureDirty = true;
}

void PhysicsWorld::Unregister(Rigidbody* rb) {
  if (rb->world_ != this) return;
  auto& I = *impl_;
  I.ClearCompound(rb);
  for (Collider* c : rb->colliders_) {
    c->body_ = nullptr;
    c->childIndex_ = -1;
    c->shapeDirty_ = true;
  }
  rb->colliders_.clear();
  EraseValue(I.bodies, rb);
  rb->world_ = nullptr;
  I.structureDirty = true;
}

void PhysicsWorld::Register(Collider* c) {
  if (c->world_ == this) return;
  c->world_ = this;
  if (!c->serial_) c->serial_ = ++g_serial;
  impl_->colliders.push_back(c);
  c->shapeDirty_ = true;
  c->hasLastPose_ = false;
  impl_->structureDirty = true;
}

void PhysicsWorld::Unregister(Collider* c) {
  if (c->world_ != this) return;
  auto& I = *impl_;
  I.EndPairsOf(c);
  ++c->contactEpoch_;
  if (Rigidbody* rb = c->body_) {
    if (!c->isTrigger_) I.ClearCompound(rb);
    EraseValue(rb->colliders_, c);
    rb->shapeDirty_ = true;
    c->body_ = nullptr;
  }
  I.RemoveColliderObject(c);
  c->childIndex_ = -1;
  EraseValue(I.colliders, c);
  c->world_ = nullptr;
  I.structureDirty = true;
}

void PhysicsWorld::Register(Joint* j) {
  if (j->world_ == this) return;
  j->world_ = this;
  if (!j->serial_) j->serial_ = ++g_serial;
  impl_->joints.push_back(j);
  impl_->structureDirty = true;
}

void PhysicsWorld::Unregister(Joint* j) {
  if (j->world_ != this) return;
  impl_->RemoveJoint(j);
  EraseValue(impl_->joints, j);
  j->world_ = nullptr;
}

void PhysicsWorld::BodyChanged(Rigidbody* rb) {
  auto& I = *impl_;
  if (rb->world_ != this) return;
  const bool was = rb->inWorld_;
  I.RemoveBody(rb);
  if (!rb->shapeDirty_ && I.TakesPart(rb)) I.AddBody(rb);
  if (was && rb->inWorld_) I.BuildJoints();
  // The far ends of its joints may join or leave Bullet with it: the next sync sees to them.
  I.structureDirty = true;
  // Triggers riding on the body take part in the pair filter with the body's flags.
  for (Collider* c : rb->colliders_)
    if (c->objectInWorld_) I.world.refreshBroadphaseProxy(c->object_.get());
}

void PhysicsWorld::ShapeChanged(Collider* c) {
  if (c->world_ != this) return;
  c->shapeDirty_ = true;
  impl_->structureDirty = true;
}

void PhysicsWorld::ShapeChanged(Rigidbody* rb) {
  if (rb->world_ != this) return;
  rb->shapeDirty_ = true;
  impl_->structureDirty = true;
}

void PhysicsWorld::JointChanged(Joint* j) {
  if (j->world_ != this) return;
  impl_->RemoveJoint(j);
  impl_->structureDirty = true;
}

// --- structure ---------------------------------------------------------------------------------

Rigidbody* PhysicsWorldImpl::FindBody(const Collider* c) const {
  for (const Transform* t = c->transform(); t; t = t->parent())
    for (auto& comp : t->gameObject()->components())
      if (auto* rb = dynamic_cast<Rigidbody*>(comp.get()); rb && rb->world_ == owner) return rb;
  return nullptr;
}

void PhysicsWorldImpl::ResolveAttachments() {
  for (Collider* c : colliders) {
    Rigidbody* nb = FindBody(c);
    if (nb == c->body_) continue;
    if (Rigidbody* old = c->body_) {
      if (!c->isTrigger_) ClearCompound(old);
      EraseValue(old->colliders_, c);
      old->shapeDirty_ = true;
    }
    c->body_ = nb;
    c->childIndex_ = -1;
    if (nb) {
      nb->colliders_.push_back(c);
      nb->shapeDirty_ = true;
    }
    c->shapeDirty_ = true;
  }
}

void PhysicsWorldImpl::RemoveColliderObject(Collider* c) {
  if (c->objectInWorld_) {
    world.removeCollisionObject(c->object_.get());
    c->objectInWorld_ = false;
  }
}

void PhysicsWorldImpl::RebuildColliderObject(Collider* c) {
  c->shapeDirty_ = false;
  RemoveColliderObject(c);
  const Vector3 scale = glm::abs(c->transform()->lossyScale());
  if (c->body_ && !c->isTrigger_) {
    // A solid part of a body: its shape joins the body's compound.
    ClearCompound(c->body_);
    c->object_.reset();
    c->shape_ = c->CreateShape(scale);
    c->body_->shapeDirty_ = true;
    return;
  }
  if (c->object_) c->object_->setCollisionShape(nullptr);
  c->shape_ = c->CreateShape(scale);
  if (!c->object_) c->object_ = std::make_unique<btCollisionObject>();
  btCollisionObject* o = c->object_.get();
  o->setCollisionShape(c->shape_.get());
  o->setUserPointer(c);
  o->setUserIndex(int(PhysicsObjectKind::Collider));
  int flags = o->getCollisionFlags() &
              ~(btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_KINEMATIC_OBJECT |
                btCollisionObject::CF_NO_CONTACT_RESPONSE);
  flags |= c->body_ ? btCollisionObject::CF_KINEMATIC_OBJECT : btCollisionObject::CF_STATIC_OBJECT;
  if (c->isTrigger_) flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
  o->setCollisionFlags(flags);
  o->setFriction(c->friction_);
  o->setRestitution(c->bounciness_);
  Vector3 p;
  Quaternion q;
  ColliderWorldPose(c, p, q);
  o->setWorldTransform(ToBt(p, q));
  o->setInterpolationWorldTransform(ToBt(p, q));
  c->lastPos_ = p;
  c->lastRot_ = q;
  c->hasLastPose_ = true;
  o->forceActivationState(c->body_ ? DISABLE_DEACTIVATION : ISLAND_SLEEPING);
  c->addedLayer_ = c->gameObject()->layer();
  world.addCollisionObject(o, btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter);
  c->objectInWorld_ = true;
}

void PhysicsWorldImpl::ClearCompound(Rigidbody* rb) {
  RemoveBody(rb);
  rb->body_->setCollisionShape(rb->placeholder_.get());
  rb->compound_ = std::make_unique<btCompoundShape>(false);
  for (Collider* c : rb->solids_) c->childIndex_ = -1;
  rb->solids_.clear();
  rb->shapeDirty_ = true;
  structureDirty = true;
}

void PhysicsWorldImpl::RebuildBody(Rigidbody* rb) {
  ClearCompound(rb);
  rb->shapeDirty_ = false;
  Transform* t = rb->transform();
  const Vector3 bp = t->position();
  const Quaternion bq = t->rotation();
  const Quaternion inv = glm::inverse(bq);

  struct Child {
    Collider* c;
    Vector3 pos;
    Quaternion rot;
    float volume;
  };
  std::vector<Child> kids;
  float totalVolume = 0.f;
  Vector3 weighted(0.f);
  for (Collider* c : rb->colliders_) {
    if (c->isTrigger_) continue;
    const Vector3 scale = glm::abs(c->transform()->lossyScale());
    if (!c->shape_ || c->shapeDirty_) {
      c->shape_ = c->CreateShape(scale);
      c->shapeDirty_ = false;
    }
    Vector3 p;
    Quaternion q;
    ColliderWorldPose(c, p, q);
    Child k{c, inv * (p - bp), glm::normalize(inv * q), std::max(0.f, c->Volume(scale))};
    totalVolume += k.volume;
    weighted += k.pos * k.volume;
    kids.push_back(k);
  }
  if (rb->autoCenter_) rb->center_ = totalVolume > 0.f ? weighted / totalVolume : Vector3(0.f);
  const Vector3 com = rb->center_;

  if (rb->autoInertia_) {
    // Sum of the parts' tensors about the centre of mass; the principal moments are taken as the
    // diagonal (the body's axes are its transform's).
    glm::mat3 I(0.f);
    if (totalVolume > 0.f) {
      for (const Child& k : kids) {
        float m = rb->mass_ * k.volume / totalVolume;
        btVector3 li(0, 0, 0);
        k.c->shape_->calculateLocalInertia(m, li);
        glm::mat3 R = glm::mat3_cast(k.rot);
        glm::mat3 D(0.f);
        D[0][0] = li.x();
        D[1][1] = li.y();
        D[2][2] = li.z();
        glm::mat3 Ic = R * D * glm::transpose(R);
        Vector3 d = k.pos - com;
        Ic += m * (glm::dot(d, d) * glm::mat3(1.f) - glm::outerProduct(d, d));
        I += Ic;
      }
      rb->inertia_ = glm::max(Vector3(I[0][0], I[1][1], I[2][2]), Vector3(1e-7f));
    } else {
      rb->inertia_ = Vector3(rb->mass_ / 6.f);
    }
  }

  for (const Child& k : kids) {
    k.c->childIndex_ = int(rb->solids_.size());
    rb->solids_.push_back(k.c);
    rb->compound_->addChildShape(ToBt(k.pos - com, k.rot), k.c->shape_.get());
  }
  rb->body_->setCollisionShape(rb->solids_.empty() ? rb->placeholder_.get()
                                                   : static_cast<btCollisionShape*>(rb->compound_.get()));
  if (!rb->solids_.empty()) {
    rb->body_->setFriction(rb->solids_.front()->friction_);
    rb->body_->setRestitution(rb->solids_.front()->bounciness_);
  }
  if (TakesPart(rb)) AddBody(rb);
}

Rigidbody* PhysicsWorldImpl::OwnBodyOf(const Joint* j) const {
  for (auto& comp : j->gameObject()->components())
    if (auto* rb = dynamic_cast<Rigidbody*>(comp.get()); rb && rb->world_ == owner) return rb;
  return nullptr;
}

bool PhysicsWorldImpl::TakesPart(const Rigidbody* rb) const {
  if (!rb->kinematic_) return true;
  if (rb->detectCollisions_)
    for (const Collider* c : rb->colliders_)
      if (!c->isTrigger_) return true;
  for (const Joint* j : joints) {
    if (j->IsDestroyRequested()) continue;
    const Rigidbody* own = OwnBodyOf(j);
    const Rigidbody* other = j->connectedBody_.get();
    if (!own || !other || other->world_ != owner || own == other) continue;
    if ((own == rb && !other->kinematic_) || (other == rb && !own->kinematic_)) return true;
  }
  return false;
}

void PhysicsWorldImpl::AddBody(Rigidbody* rb) {
  if (rb->inWorld_) return;
  btRigidBody* b = rb->body_.get();
  if (rb->kinematic_) {
    b->setMassProps(0.f, btVector3(0, 0, 0));
    b->setCollisionFlags((b->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT) &
                         ~btCollisionObject::CF_NO_CONTACT_RESPONSE);
  } else {
    b->setCollisionFlags(b->getCollisionFlags() & ~(btCollisionObject::CF_KINEMATIC_OBJECT |
                                                    btCollisionObject::CF_NO_CONTACT_RESPONSE));
    b->setMassProps(rb->mass_, ToBt(rb->inertia_));
  }
  b->updateInertiaTensor();
  rb->ApplyGravity();
  rb->ApplyFactors();
  b->setDamping(0.f, 0.f);
  Transform* t = rb->transform();
  const Vector3 p = t->position();
  const Quaternion q = t->rotation();
  const btTransform wt = ToBt(p + q * rb->center_, q);
  b->setWorldTransform(wt);
  b->setInterpolationWorldTransform(wt);
  b->setInterpolationLinearVelocity(b->getLinearVelocity());
  b->setInterpolationAngularVelocity(b->getAngularVelocity());
  b->updateInertiaTensor();
  world.addRigidBody(b, btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter);
  // addRigidBody gives every body the world's gravity; ours may have it off.
  rb->ApplyGravity();
  b->forceActivationState(rb->sleepRequested_ ? ISLAND_SLEEPING : DISABLE_DEACTIVATION);
  rb->inWorld_ = true;
  rb->addedLayer_ = rb->gameObject()->layer();
  rb->lastPos_ = p;
  rb->lastRot_ = q;
  rb->depth_ = Depth(t);
}

void PhysicsWorldImpl::RemoveBody(Rigidbody* rb) {
  if (!rb->inWorld_) return;
  for (Joint* j : std::vector<Joint*>(rb->joints_)) RemoveJoint(j);
  world.removeRigidBody(rb->body_.get());
  rb->inWorld_ = false;
}

void PhysicsWorld::Sync() {
  auto& I = *impl_;
  if (I.layersDirty) {
    I.layersDirty = false;
    for (Rigidbody* rb : I.bodies)
      if (rb->inWorld_) I.world.refreshBroadphaseProxy(rb->body_.get());
    for (Collider* c : I.colliders)
      if (c->objectInWorld_) I.world.refreshBroadphaseProxy(c->object_.get());
  }
  if (!I.structureDirty) return;
  I.ResolveAttachments();
  for (Collider* c : I.colliders)
    if (c->shapeDirty_) I.RebuildColliderObject(c);
  for (Rigidbody* rb : I.bodies) rb->depth_ = Depth(rb->transform());
  // Parents before children, keeping the order within a depth: an insertion sort, stable with no
  // buffer of its own and quick on the list as the last sync left it.
  for (size_t i = 1; i < I.bodies.size(); ++i) {
    Rigidbody* rb = I.bodies[i];
    size_t j = i;
    for (; j > 0 && I.bodies[j - 1]->depth_ > rb->depth_; --j) I.bodies[j] = I.bodies[j - 1];
    I.bodies[j] = rb;
  }
  for (Rigidbody* rb : I.bodies) {
    rb->parentBody_ = nullptr;
    for (const Transform* t = rb->transform()->parent(); t && !rb->parentBody_; t = t->parent())
      for (auto& comp : t->gameObject()->components())
        if (auto* up = dynamic_cast<Rigidbody*>(comp.get()); up && up->world_ == this) {
          rb->parentBody_ = up;
          break;
        }
  }
  for (Rigidbody* rb : I.bodies) {
    if (rb->shapeDirty_) I.RebuildBody(rb);
    else if (I.TakesPart(rb)) I.AddBody(rb);
    else I.RemoveBody(rb);
  }
  I.BuildJoints();
  I.structureDirty = false;
}

// --- the pair filter ---------------------------------------------------------------------------

bool PhysicsWorldImpl::NeedsPair(const btCollisionObject* o0, const btCollisionObject* o1) const {
  // Asked for every overlap the broad phase finds, every step: the cheap answers come first, and
  // each side is looked at only as far as the answer needs.
  struct Info {
    const Rigidbody* body = nullptr;
    const GameObject* go = nullptr;
    bool trigger = false;
  };
  // False when the object takes part in no pair at all.
  auto describe = [](const btCollisionObject* o, Info& i) {
    if (!o) return false;
    switch (PhysicsObjectKind(o->getUserIndex())) {
      case PhysicsObjectKind::Body: {
        auto* rb = static_cast<const Rigidbody*>(o->getUserPointer());
        i.body = rb;
        i.go = rb->gameObject();
        return rb->detectCollisions_ && !rb->solids_.empty();
      }
      case PhysicsObjectKind::Collider: {
        auto* c = static_cast<const Collider*>(o->getUserPointer());
        i.body = c->body_;
        i.go = c->gameObject();
        i.trigger = c->isTrigger_;
        return !c->body_ || c->body_->detectCollisions_;
      }
      default: return false;
    }
  };
  Info a, b;
  if (!describe(o0, a) || !describe(o1, b)) return false;
  if (!a.body && !b.body) return false;
  if (a.body && a.body == b.body) return false;
  const bool dynamic = (a.body && !a.body->kinematic_) || (b.body && !b.body->kinematic_);
  if (!dynamic && !a.trigger && !b.trigger) return false;
  return !owner->GetIgnoreLayerCollision(a.go->layer(), b.go->layer());
}

Collider* PhysicsWorldImpl::ColliderOf(const btCollisionObject* o, int childIndex) {
  switch (PhysicsObjectKind(o->getUserIndex())) {
    case PhysicsObjectKind::Collider: return static_cast<Collider*>(o->getUserPointer());
    case PhysicsObjectKind::Body: {
      auto* rb = static_cast<Rigidbody*>(o->getUserPointer());
      if (rb->solids_.empty()) return nullptr;
      if (childIndex >= 0 && childIndex < int(rb->solids_.size())) return rb->solids_[size_t(childIndex)];
      return rb->solids_.front();
    }
    default: return nullptr;
  }
}

// --- stepping ----------------------------------------------------------------------------------

void PhysicsWorld::FixedStep(float dt) {
  if (dt <= 0.f) return;
  Sync();
  impl_->PreStep(dt);
  // One Bullet step of exactly dt: no substeps, no interpolation, the same result every run.
  impl_->world.stepSimulation(dt, 0, dt);
  impl_->PostStep(dt);
  // A handler may step the world again: every level of nesting has its own batch.
  auto& I = *impl_;
  if (I.stepDepth == I.batches.size()) I.batches.push_back(std::make_unique<ContactBatch>());
  ContactBatch& batch = *I.batches[I.stepDepth];
  DepthScope scope(I.stepDepth);
  I.CollectContacts(batch);
  I.Deliver(batch);
}

btTransform PhysicsWorldImpl::PredictedPose(const Rigidbody* rb, float dt) {
  const btRigidBody* b = rb->body_.get();
  if (b->getActivationState() == ISLAND_SLEEPING) return b->getWorldTransform();
  // Bullet adds gravity to the velocity and then moves the body with it; our forces are already
  // in the velocity and its own damping is off.
  const btVector3 v = b->getLinearVelocity() + b->getGravity() * b->getLinearFactor() * dt;
  btTransform next;
  btTransformUtil::integrateTransform(b->getWorldTransform(), v, b->getAngularVelocity(), dt, next);
  return next;
}

void PhysicsWorldImpl::StartOfTick(btDynamicsWorld* w, btScalar) {
  // Bullet has taken each kinematic body's speed from its move; the body itself starts the step
  // where it was, like every other body, and reaches its end pose when the step is done. (Left at
  // its end pose, what hangs from it would be pulled there and then move on with its speed: one
  // step ahead.)
  auto* self = static_cast<PhysicsWorldImpl*>(w->getWorldUserInfo());
  for (const KinematicMove& m : self->kinematicMoves) m.body->setWorldTransform(m.start);
}

void PhysicsWorldImpl::PreStep(float dt) {
  kinematicMoves.clear();  // keeps its storage
  for (Rigidbody* rb : bodies) {
    if (!rb->inWorld_) continue;
    btRigidBody* b = rb->body_.get();
    if (rb->gameObject()->layer() != rb->addedLayer_) {
      rb->addedLayer_ = rb->gameObject()->layer();
      world.refreshBroadphaseProxy(b);
    }
    Transform* t = rb->transform();
    const Vector3 tp = t->position();
    const Quaternion tq = t->rotation();
    const Vector3 com = rb->center_;
    if (rb->kinematic_) {
      // Kinematic bodies travel to their transforms (or to a kinematic move's target): the step
      // sees the speed of the move, so what hangs from them on a joint, or lies on them, follows
      // instead of being left behind by a jump. Rigidbody::SetPosition and SetRotation, and a
      // body entering the world, start from rest at the new pose.
      KinematicMove& m = kinematicMoves.emplace_back();
      m.body = b;
      m.start = b->getInterpolationWorldTransform();
      const Rigidbody* carrier = rb->parentBody_;
      while (carrier && carrier->kinematic_) carrier = carrier->parentBody_;
      if (rb->hasMovePos_ || rb->hasMoveRot_) {
        const Vector3 p = rb->hasMovePos_ ? rb->movePos_ : tp;
        const Quaternion q = rb->hasMoveRot_ ? rb->moveRot_ : tq;
        m.end = ToBt(p + q * com, q);
      } else if (carrier && carrier->inWorld_) {
        // Below a dynamic body it keeps its place on that body, which moves during this step:
        // it travels to where that place will be at the end of the step, not where it is now.
        m.carrier = carrier;
        m.carried = carrier->body_->getWorldTransform().inverse() * ToBt(tp + tq * com, tq);
        m.end = PredictedPose(carrier, dt) * m.carried;
      } else {
        m.end = ToBt(tp + tq * com, tq);
      }
      b->setWorldTransform(m.end);
      rb->pendingLinearAccel_ = Vector3(0.f);
      rb->pendingAngularAccel_ = Vector3(0.f);
    } else {
      if (tp != rb->lastPos_ || tq != rb->lastRot_) {
        // Someone moved the transform: the body follows, keeping its velocity.
        const btTransform wt = ToBt(tp + tq * com, tq);
        b->setWorldTransform(wt);
        b->setInterpolationWorldTransform(wt);
        rb->lastPos_ = tp;
        rb->lastRot_ = tq;
      }
      if (rb->pendingLinearAccel_ != Vector3(0.f)) {
        b->setLinearVelocity(b->getLinearVelocity() + ToBt(rb->pendingLinearAccel_ * dt * rb->linearFactor()));
        rb->pendingLinearAccel_ = Vector3(0.f);
      }
      if (rb->pendingAngularAccel_ != Vector3(0.f)) {
        b->setAngularVelocity(b->getAngularVelocity() +
                              ToBt(rb->pendingAngularAccel_ * dt * rb->angularFactor()));
        rb->pendingAngularAccel_ = Vector3(0.f);
      }
    }
    // Bodies never fall asleep by themselves; one put to sleep stays so until touched.
    const int st = b->getActivationState();
    if (rb->sleepRequested_) {
      if (st != ISLAND_SLEEPING) {
        rb->sleepRequested_ = false;
        b->forceActivationState(DISABLE_DEACTIVATION);
      }
    } else if (st != DISABLE_DEACTIVATION) {
      b->forceActivationState(DISABLE_DEACTIVATION);
    }
    rb->preStepVelocity_ = FromBt(b->getLinearVelocity());
  }
  for (Collider* c : colliders) {
    if (!c->objectInWorld_) continue;
    btCollisionObject* o = c->object_.get();
    if (c->gameObject()->layer() != c->addedLayer_) {
      c->addedLayer_ = c->gameObject()->layer();
      world.refreshBroadphaseProxy(o);
    }
    Vector3 p;
    Quaternion q;
    ColliderWorldPose(c, p, q);
    if (!c->hasLastPose_ || p != c->lastPos_ || q != c->lastRot_) {
      o->setWorldTransform(ToBt(p, q));
      o->setInterpolationWorldTransform(ToBt(p, q));
      c->lastPos_ = p;
      c->lastRot_ = q;
      c->hasLastPose_ = true;
    }
  }
}

void PhysicsWorldImpl::PostStep(float dt) {
  for (KinematicMove& m : kinematicMoves) {
    // What touched the carrier during the step (a bounce) is in its pose now, not in the
    // prediction: the carried body ends where its place on the carrier really is.
    if (m.carrier) m.end = m.carrier->body_->getWorldTransform() * m.carried;
    m.body->setWorldTransform(m.end);
    m.body->setInterpolationWorldTransform(m.end);
  }
  kinematicMoves.clear();
  ProjectHangingBodies();
  for (Rigidbody* rb : bodies) {  // parents before children
    if (rb->kinematic_) {  // in Bullet or not, a kinematic move ends at its target
      if (rb->hasMovePos_ || rb->hasMoveRot_) {
        Transform* t = rb->transform();
        if (rb->hasMovePos_ && rb->hasMoveRot_) t->SetPositionAndRotation(rb->movePos_, rb->moveRot_);
        else if (rb->hasMovePos_) t->SetPosition(rb->movePos_);
        else t->SetRotation(rb->moveRot_);
        rb->hasMovePos_ = rb->hasMoveRot_ = false;
      }
      // A kinematic body's last pose is not kept: it follows its transform every step, and
      // turning dynamic puts it back in the world, which takes the pose afresh.
      continue;
    }
    if (!rb->inWorld_) continue;
    btRigidBody* b = rb->body_.get();
    if (b->getActivationState() == ISLAND_SLEEPING) continue;
    Transform* t = rb->transform();
    // The drag law: v ← v · max(0, 1 − drag · dt), for both velocities.
    Vector3 v = FromBt(b->getLinearVelocity()) * std::max(0.f, 1.f - rb->drag_ * dt);
    Vector3 w = FromBt(b->getAngularVelocity()) * std::max(0.f, 1.f - rb->angularDrag_ * dt);
    const float speed = glm::length(w);
    if (speed > rb->maxAngularVelocity_ && speed > 0.f) w *= rb->maxAngularVelocity_ / speed;
    v *= rb->linearFactor();
    w *= rb->angularFactor();
    b->setLinearVelocity(ToBt(v));
    b->setAngularVelocity(ToBt(w));
    const btTransform& wt = b->getWorldTransform();
    const Quaternion q = glm::normalize(FromBt(wt.getRotation()));
    const Vector3 p = FromBt(wt.getOrigin()) - q * rb->center_;
    t->SetPositionAndRotation(p, q);
    rb->lastPos_ = t->position();
    rb->lastRot_ = t->rotation();
  }
  // Broken joints go away with their component (the list is copied only when one broke).
  const bool broken = std::any_of(joints.begin(), joints.end(), [](const Joint* j) {
    return j->constraint_ && !j->constraint_->isEnabled();
  });
  if (!broken) return;
  for (Joint* j : std::vector<Joint*>(joints)) {
    if (j->constraint_ && !j->constraint_->isEnabled()) {
      RemoveJoint(j);
      if (!j->IsDestroyRequested()) Destroy(j);
    }
  }
}

// A body on a ball joint to a kinematic body hangs from a point of infinite mass: the solver
// pulls it there only part of the way each step (at a flip's speed it trails by centimetres per
// step, and a bounce the carrier took during the step is not in the kinematic body's speed). After
// the step it is put back on the point, keeping its speed and turn.
void PhysicsWorldImpl::ProjectHangingBodies() {
  for (Joint* j : joints) {
    if (!j->constraint_ || !j->constraint_->isEnabled() || !j->KeepsAnchorsTogether()) continue;
    Rigidbody* own = j->ownBody_;
    Rigidbody* other = j->otherBody_;
    if (!own || !other || own->kinematic_ == other->kinematic_) continue;
    const btVector3 a = own->body_->getWorldTransform() * ToBt(j->frameAPos_);
    const btVector3 b = other->body_->getWorldTransform() * ToBt(j->frameBPos_);
    Rigidbody* hanging = own->kinematic_ ? other : own;
    const btVector3 shift = own->kinematic_ ? a - b : b - a;
    if (shift.length2() < 1e-8f) continue;
    btTransform wt = hanging->body_->getWorldTransform();
    wt.setOrigin(wt.getOrigin() + shift);
    hanging->body_->setWorldTransform(wt);
    hanging->body_->setInterpolationWorldTransform(wt);
  }
}

// --- joints ------------------------------------------------------------------------------------

void PhysicsWorldImpl::BuildJoints() {
  // Building a joint may add or remove joints: walk a copy.
  for (Joint* j : ListCopy<Joint*, 64>(joints))
    if (!j->constraint_ && !j->IsDestroyRequested()) BuildJoint(j);
}

void PhysicsWorldImpl::CaptureRest(Joint* j, const Rigidbody* own, const Rigidbody* other) {
  if (j->restCaptured_) return;
  const Transform* t = own->transform();
  Vector3 op(0.f);
  Quaternion oq = Identity();
  if (other) {
    op = other->transform()->position();
    oq = other->transform()->rotation();
  }
  const Quaternion oinv = glm::inverse(oq);
  j->restRot_ = glm::normalize(oinv * t->rotation());
  j->restPos_ = oinv * (t->position() - op);
  j->restCaptured_ = true;
}

bool PhysicsWorldImpl::BuildJoint(Joint* j) {
  Rigidbody* own = OwnBodyOf(j);
  if (!own) return false;
  Rigidbody* other = j->connectedBody_.get();
  if (j->connectedSet_ && !other) return false;  // its body is gone: the joint holds nothing
  if (other && (other->world_ != owner || other == own)) return false;
  if (!j->restCaptured_ && !own->shapeDirty_ && (!other || !other->shapeDirty_)) CaptureRest(j, own, other);
  // Both ends must be in Bullet (a joint between two kinematic bodies waits outside).
  if (!own->inWorld_ || (other && !other->inWorld_)) return false;
  CaptureRest(j, own, other);

  Transform* t = own->transform();
  const Vector3 a = j->anchor_ * t->lossyScale();
  const Quaternion basis = j->LocalBasis();
  j->frameAPos_ = a - own->center_;
  j->frameARot_ = basis;
  j->frameBPos_ = j->restPos_ + j->restRot_ * a - (other ? other->center_ : Vector3(0.f));
  j->frameBRot_ = glm::normalize(j->restRot_ * basis);
  auto c = j->Build(*own->body_, other ? other->body_.get() : nullptr, ToBt(j->frameAPos_, j->frameARot_),
                    ToBt(j->frameBPos_, j->frameBRot_));
  if (!c) return false;
  if (j->breakForce_ > 0.f) c->setBreakingImpulseThreshold(j->breakForce_ * Time::fixedDeltaTime());
  world.addConstraint(c.get(), !j->enableCollision_);
  j->constraint_ = std::move(c);
  j->ownBody_ = own;
  j->otherBody_ = other;
  own->joints_.push_back(j);
  if (other) other->joints_.push_back(j);
  j->ApplyLimits();
  return true;
}

void PhysicsWorldImpl::RemoveJoint(Joint* j) {
  if (j->constraint_) {
    world.removeConstraint(j->constraint_.get());
    j->constraint_.reset();
  }
  if (j->ownBody_) EraseValue(j->ownBody_->joints_, j);
  if (j->otherBody_) EraseValue(j->otherBody_->joints_, j);
  j->ownBody_ = j->otherBody_ = nullptr;
}

// --- contacts ----------------------------------------------------------------------------------

// A collider leaving the world (disabled, deactivated or destroyed) ends its contacts silently:
// no exit goes to either side, and the pair is forgotten, so coming back while touching begins
// a fresh contact.
void PhysicsWorldImpl::EndPairsOf(const Collider* c) {
  std::erase_if(pairs, [c](const PairState& p) { return p.a.get() == c || p.b.get() == c; });
}

namespace {
ContactEvent::Type ExitType(bool trigger) {
  return trigger ? ContactEvent::Type::TriggerExit : ContactEvent::Type::CollisionExit;
}
}  // namespace

uint32_t PhysicsWorldImpl::EpochOf(const Handle<Collider>& h) {
  const Collider* c = h.get();
  return c ? c->contactEpoch_ : 0;
}

bool PhysicsWorldImpl::Stands(const ContactEvent& e) {
  const Collider* a = e.a.get();
  const Collider* b = e.b.get();
  return a && b && a->contactEpoch_ == e.epochA && b->contactEpoch_ == e.epochB;
}

void PhysicsWorldImpl::CollectContacts(ContactBatch& out) {
  out.events.clear();
  out.points.clear();
  enters.clear();
  nextPairs.clear();

  // Every touching point of this step, grouped by pair below.
  rawPoints.clear();
  uint32_t order = 0;
  const int n = dispatcher.getNumManifolds();
  for (int i = 0; i < n; ++i) {
    btPersistentManifold* m = dispatcher.getManifoldByIndexInternal(i);
    const int np = m->getNumContacts();
    if (np == 0) continue;
    const btCollisionObject* o0 = m->getBody0();
    const btCollisionObject* o1 = m->getBody1();
    for (int k = 0; k < np; ++k) {
      const btManifoldPoint& pt = m->getContactPoint(k);
      Collider* c0 = ColliderOf(o0, pt.m_index0);
      Collider* c1 = ColliderOf(o1, pt.m_index1);
      if (!c0 || !c1 || c0 == c1) continue;
      const bool swap = c0->serial_ > c1->serial_;
      RawPoint& r = rawPoints.emplace_back();
      r.key = {swap ? c1->serial_ : c0->serial_, swap ? c0->serial_ : c1->serial_};
      r.order = order++;
      r.a = swap ? c1 : c0;
      r.b = swap ? c0 : c1;
      // Bullet's normal points from body 1 towards body 0.
      const Vector3 n0 = FromBt(pt.m_normalWorldOnB);
      const Vector3 na = swap ? -n0 : n0;
      const Vector3 mid = 0.5f * (FromBt(pt.getPositionWorldOnA()) + FromBt(pt.getPositionWorldOnB()));
      r.point = ContactPoint{mid, na, pt.getDistance(), r.a, r.b};
      r.impulse = na * pt.getAppliedImpulse();
    }
  }
  std::sort(rawPoints.begin(), rawPoints.end(), [](const RawPoint& x, const RawPoint& y) {
    return x.key != y.key ? x.key < y.key : x.order < y.order;
  });

  // Walk this step's pairs and the ones in progress together, both in key order: a pair in
  // progress that is gone ends, a new close one begins, the rest go on.
  size_t known = 0;
  auto endKnown = [&] {
    const PairState& st = pairs[known++];
    ContactEvent& e = out.events.emplace_back();
    e.type = ExitType(st.trigger);
    e.a = st.a;
    e.b = st.b;
    e.bodyA = st.bodyA;
    e.bodyB = st.bodyB;
    e.epochA = EpochOf(st.a);
    e.epochB = EpochOf(st.b);
  };
  for (size_t i = 0; i < rawPoints.size();) {
    const PairKey key = rawPoints[i].key;
    size_t end = i;
    float minDistance = 1e30f;
    Vector3 impulse(0.f);
    for (; end < rawPoints.size() && rawPoints[end].key == key; ++end) {
      minDistance = std::min(minDistance, rawPoints[end].point.separation);
      impulse += rawPoints[end].impulse;
    }
    const size_t first = i;
    i = end;
    while (known < pairs.size() && pairs[known].key < key) endKnown();
    const bool inProgress = known < pairs.size() && pairs[known].key == key;
    Collider* a = rawPoints[first].a;
    Collider* b = rawPoints[first].b;
    const bool trigger = a->isTrigger_ || b->isTrigger_;
    Rigidbody* ba = a->body_;
    Rigidbody* bb = b->body_;
    const bool dynamic = (ba && !ba->kinematic_) || (bb && !bb->kinematic_);
    if (!trigger && !dynamic) {
      if (inProgress) endKnown();
      continue;
    }
    if (inProgress) {  // goes on while the manifold keeps any point
      nextPairs.push_back(pairs[known++]);
      continue;
    }
    if (minDistance > PhysicsWorld::kContactThreshold) continue;
    PairState& st = nextPairs.emplace_back();
    st.key = key;
    st.a = Handle<Collider>(a);
    st.b = Handle<Collider>(b);
    st.bodyA = Handle<Rigidbody>(ba);
    st.bodyB = Handle<Rigidbody>(bb);
    st.trigger = trigger;
    ContactEvent& e = enters.emplace_back();
    e.type = trigger ? ContactEvent::Type::TriggerEnter : ContactEvent::Type::CollisionEnter;
    e.a = st.a;
    e.b = st.b;
    e.bodyA = st.bodyA;
    e.bodyB = st.bodyB;
    e.epochA = a->contactEpoch_;
    e.epochB = b->contactEpoch_;
    if (!trigger) {
      e.firstPoint = uint32_t(out.points.size());
      e.pointCount = uint32_t(end - first);
      for (size_t k = first; k < end; ++k) out.points.push_back(rawPoints[k].point);
      e.impulse = impulse;
      e.relativeVelocity = (ba ? ba->preStepVelocity_ : Vector3(0.f)) - (bb ? bb->preStepVelocity_ : Vector3(0.f));
    }
  }
  while (known < pairs.size()) endKnown();
  pairs.swap(nextPairs);
  nextPairs.clear();  // lets go of the handles; the storage stays
  // This step's ends first, then its beginnings.
  out.events.insert(out.events.end(), enters.begin(), enters.end());
  enters.clear();
}

void PhysicsWorldImpl::Deliver(ContactBatch& batch) {
  for (const ContactEvent& e : batch.events) DeliverOne(e, batch.points);
  batch.events.clear();  // lets go of the handles; the storage stays
}

template <class F>
void PhysicsWorldImpl::Notify(GameObject* go, const char* handler, F&& call) {
  if (!go || go->IsDestroyRequested() || !go->activeInHierarchy()) return;
  if (notifyDepth == targetLists.size()) targetLists.push_back(std::make_unique<std::vector<Handle<Component>>>());
  std::vector<Handle<Component>>& targets = *targetLists[notifyDepth];
  DepthScope scope(notifyDepth);
  targets.clear();
  for (auto& c : go->components())
    if (!c->IsDestroyRequested()) targets.emplace_back(c.get());
  Engine* e = Engine::TryGet();
  for (auto& h : targets) {
    Component* c = h.get();
    if (!c || c->IsDestroyRequested() || go->IsDestroyRequested()) continue;
    if (e) e->Guard(c, handler, [&] { call(c); });
    else call(c);
  }
  targets.clear();
}

void PhysicsWorldImpl::DeliverOne(const ContactEvent& e, const std::vector<ContactPoint>& points) {
  using T = ContactEvent::Type;
  const char* names[] = {"OnCollisionEnter", "OnCollisionExit", "OnTriggerEnter", "OnTriggerExit"};
  const char* handler = names[int(e.type)];
  if (deliverDepth == collisions.size()) collisions.push_back(std::make_unique<Collision>());
  Collision& col = *collisions[deliverDepth];
  DepthScope scope(deliverDepth);
  for (int side = 0; side < 2; ++side) {
    // A destroyed or switched-off collider ends its contacts silently, even half-way through.
    if (!Stands(e)) return;
    Collider* self = side ? e.b.get() : e.a.get();
    Collider* other = side ? e.a.get() : e.b.get();
    Rigidbody* selfBody = side ? e.bodyB.get() : e.bodyA.get();
    Rigidbody* otherBody = side ? e.bodyA.get() : e.bodyB.get();
    GameObject* targets[2] = {self->gameObject(), nullptr};
    if (selfBody && selfBody->gameObject() != self->gameObject()) targets[1] = selfBody->gameObject();

    if (e.type == T::TriggerEnter || e.type == T::TriggerExit) {
      const bool enter = e.type == T::TriggerEnter;
      for (GameObject* go : targets)
        Notify(go, handler, [&](Component* c) {
          if (!Stands(e)) return;
          Collider* o = side ? e.a.get() : e.b.get();
          if (enter) c->OnTriggerEnter(o);
          else c->OnTriggerExit(o);
        });
      continue;
    }
    col.collider = other;
    col.rigidbody = otherBody;
    col.gameObject = other->gameObject();
    col.transform = other->transform();
    col.relativeVelocity = side ? -e.relativeVelocity : e.relativeVelocity;
    col.impulse = side ? -e.impulse : e.impulse;
    col.contacts.assign(points.begin() + e.firstPoint, points.begin() + e.firstPoint + e.pointCount);
    if (side)
      for (ContactPoint& p : col.contacts) {
        p.normal = -p.normal;
        std::swap(p.thisCollider, p.otherCollider);
      }
    const bool enter = e.type == T::CollisionEnter;
    for (GameObject* go : targets)
      Notify(go, handler, [&](Component* c) {
        if (!Stands(e)) return;
        if (enter) c->OnCollisionEnter(col);
        else c->OnCollisionExit(col);
      });
  }
  col.contacts.clear();
}

// --- queries -----------------------------------------------------------------------------------

bool PhysicsWorld::Raycast(const Vector3& origin, const Vector3& direction, float maxDistance, RaycastHit* hit,
                           uint32_t layerMask, bool hitTriggers) {
  const float len = glm::length(direction);
  if (!(len > 0.f) || !(maxDistance > 0.f)) return false;
  Sync();
  const float dist = std::min(maxDistance, 1e6f);
  const Vector3 dir = direction / len;
  const btVector3 from = ToBt(origin), to = ToBt(origin + dir * dist);

  struct Callback : btCollisionWorld::ClosestRayResultCallback {
    Callback(const btVector3& f, const btVector3& t) : ClosestRayResultCallback(f, t) {}
    uint32_t mask = 0;
    bool triggers = true;
    int child = -1;
    bool needsCollision(btBroadphaseProxy* proxy) const override {
      auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
      int layer = 0;
      switch (PhysicsObjectKind(o->getUserIndex())) {
        case PhysicsObjectKind::Body: {
          auto* rb = static_cast<const Rigidbody*>(o->getUserPointer());
          if (rb->solids_.empty() || !rb->detectCollisions_) return false;
          layer = rb->gameObject()->layer();
          break;
        }
        case PhysicsObjectKind::Collider: {
          auto* c = static_cast<const Collider*>(o->getUserPointer());
          if (c->isTrigger() && !triggers) return false;
          layer = c->gameObject()->layer();
          break;
        }
        default: return false;
      }
      return (mask >> layer) & 1u;
    }
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorldSpace) override {
      btScalar f = ClosestRayResultCallback::addSingleResult(r, normalInWorldSpace);
      child = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
      return f;
    }
  } cb(from, to);
  cb.mask = layerMask;
  cb.triggers = hitTriggers;
  impl_->world.rayTest(from, to, cb);
  if (!cb.hasHit()) return false;
  Collider* c = PhysicsWorldImpl::ColliderOf(cb.m_collisionObject, cb.child);
  if (!c) return false;
  if (hit) {
    hit->point = FromBt(cb.m_hitPointWorld);
    hit->normal = glm::normalize(FromBt(cb.m_hitNormalWorld));
    hit->distance = cb.m_closestHitFraction * dist;
    hit->collider = c;
    hit->rigidbody = c->body_;
    hit->transform = c->transform();
  }
  return true;
}

namespace Physics {
Vector3 gravity() { return PhysicsWorld::Get().gravity(); }
void SetGravity(const Vector3& g) { PhysicsWorld::Get().SetGravity(g); }
void IgnoreLayerCollision(int a, int b, bool ignore) { PhysicsWorld::Get().IgnoreLayerCollision(a, b, ignore); }
bool GetIgnoreLayerCollision(int a, int b) { return PhysicsWorld::Get().GetIgnoreLayerCollision(a, b); }
bool Raycast(const Vector3& origin, const Vector3& direction, float maxDistance, RaycastHit& hit,
             uint32_t layerMask, bool hitTriggers) {
  return PhysicsWorld::Get().Raycast(origin, direction, maxDistance, &hit, layerMask, hitTriggers);
}
bool Raycast(const Vector3& origin, const Vector3& direction, RaycastHit& hit, float maxDistance,
             uint32_t layerMask, bool hitTriggers) {
  return PhysicsWorld::Get().Raycast(origin, direction, maxDistance, &hit, layerMask, hitTriggers);
}
bool Raycast(const Vector3& origin, const Vector3& direction, float maxDistance, uint32_t layerMask) {
  return PhysicsWorld::Get().Raycast(origin, direction, maxDistance, nullptr, layerMask, true);
}
}  // namespace Physics

}  // namespace engine
