// Aim and two-bone IK constraints, rigs and the rig builder.
#include "engine/Rig.h"

#include <algorithm>
#include <cmath>

#include "engine/Animator.h"
#include "engine/Lanes.h"
#include "engine/Log.h"

namespace engine {

namespace {

constexpr float kEps = 1e-6f;

// Interior angle opposite side `a` of a triangle with sides a, b, c.
float TriangleAngle(float a, float b, float c) {
  float d = (b * b + c * c - a * a) / std::max(2.f * b * c, kEps);
  return std::acos(std::clamp(d, -1.f, 1.f));
}

Vector3 AnyPerpendicular(const Vector3& v) {
  Vector3 p = glm::cross(v, std::fabs(v.y) < 0.9f ? Vec3::up : Vec3::right);
  float l = glm::length(p);
  return l > kEps ? p / l : Vec3::forward;
}


// Quaternion and vector arithmetic four lanes at a time, each lane the same products and sums
// in the same order as glm's own (so the same bits). Quaternions sit in the lanes as stored,
// x y z w; a vector's fourth lane is left over.
using lanes::Lanes;
using lanes::Splat;

[[gnu::always_inline]] inline Lanes In(const Quaternion& q) { return lanes::Load(q); }
[[gnu::always_inline]] inline Lanes In(const Vector3& v) { return Lanes{v.x, v.y, v.z, 0.f}; }
[[gnu::always_inline]] inline Quaternion AsQuaternion(const Lanes& l) { return lanes::ToQuaternion(l); }
[[gnu::always_inline]] inline Vector3 AsVector(const Lanes& l) { return Vector3(l[0], l[1], l[2]); }

// The product p q and glm::normalize, as the transform works them out.
[[gnu::always_inline]] inline Quaternion Mul(const Quaternion& p, const Quaternion& q) {
  return AsQuaternion(lanes::Product(In(p), In(q)));
}
[[gnu::always_inline]] inline Quaternion Unit(const Quaternion& q) { return lanes::Unit(In(q)); }

// glm::inverse: the conjugate over q.q (summed as for the length).
[[gnu::always_inline]] inline Quaternion Inverse(const Quaternion& q) {
  const Lanes a = In(q);
  const Lanes sq = a * a;
  const float d = (sq[3] + sq[0]) + (sq[1] + sq[2]);
  return AsQuaternion((a * Lanes{-1.f, -1.f, -1.f, 1.f}) / Splat(d));
}

// glm's cross product: (a.y b.z - b.y a.z, a.z b.x - b.z a.x, a.x b.y - b.x a.y).
[[gnu::always_inline]] inline Lanes Cross(const Lanes& a, const Lanes& b) {
  return __builtin_shufflevector(a, a, 1, 2, 0, 3) * __builtin_shufflevector(b, b, 2, 0, 1, 3) -
         __builtin_shufflevector(b, b, 1, 2, 0, 3) * __builtin_shufflevector(a, a, 2, 0, 1, 3);
}

// q turning v, as glm does it: v + (uv w + uuv) 2 with uv = qv x v, uuv = qv x uv.
[[gnu::always_inline]] inline Vector3 Turn(const Quaternion& q, const Vector3& v) {
  const Lanes qv = In(q), l = In(v);
  const Lanes uv = Cross(qv, l);
  const Lanes uuv = Cross(qv, uv);
  return AsVector(l + ((uv * Splat(q.w)) + uuv) * Splat(2.f));
}

// The point p of a parent's local space in the world: its matrix's columns summed left to right,
// as glm's mat3 * vec3 followed by the translation.
[[gnu::always_inline]] inline Vector3 PointIn(const Matrix4& m, const Vector3& p) {
  using lanes::Load;
  return AsVector(((Load(m[0]) * Splat(p.x) + Load(m[1]) * Splat(p.y)) + Load(m[2]) * Splat(p.z)) + Load(m[3]));
}

// FromToRotation(from, to), identity when either is shorter than kEps. Worked out here as the
// engine and glm do it: each vector normalised as v (1 / sqrt(v.v)) with v.v = (x² + y²) + z²,
// identity when they nearly agree, the turn sqrt(2 (1 + d)) / 2 about f x t over sqrt(2 (1 + d))
// otherwise; nearly opposite vectors are left to FromToRotation itself.
Quaternion SafeFromTo(const Vector3& from, const Vector3& to) {
  const Lanes a = In(from), b = In(to);
  const Lanes aa = a * a, bb = b * b;
  const float la = (aa[0] + aa[1]) + aa[2], lb = (bb[0] + bb[1]) + bb[2];
  if (la < kEps * kEps || lb < kEps * kEps) return Identity();
  const Lanes f = a * Splat(1.f / std::sqrt(la)), t = b * Splat(1.f / std::sqrt(lb));
  const Lanes ft = f * t;
  const float d = (ft[0] + ft[1]) + ft[2];
  if (d >= 1.f - 1e-6f) return Identity();
  if (d <= -1.f + 1e-6f) return FromToRotation(from, to);
  const Lanes axis = Cross(f, t);
  const float sq = std::sqrt((1.f + d) * 2.f);
  const float inv = 1.f / sq;
  return Quaternion(sq * 0.5f, axis[0] * inv, axis[1] * inv, axis[2] * inv);
}

// Whether `t` is `b` or lies below it.
bool AtOrBelow(const Transform* t, const Transform* b) {
  for (; t; t = t->parent())
    if (t == b) return true;
  return false;
}

using rig_detail::HalfAngles;

// Cosine and sine of half the angle whose cosine and sine are c and s (c² + s² = 1), the half
// taken in (-90°, 90°]; each from the formula that keeps its precision.
void Halve(float c, float s, float& ch, float& sh) {
  if (c >= 0.f) {
    ch = std::sqrt(0.5f * (1.f + c));
    sh = s / (2.f * ch);
  } else {
    sh = std::copysign(std::sqrt(0.5f * (1.f - c)), s);
    ch = s / (2.f * sh);
  }
}

// The angle's direction (a, b) = r (sin, cos) made unit length; (0, 1) when it has none.
void Direction(float a, float b, float& c, float& s) {
  const float r = std::sqrt(a * a + b * b);
  if (r > 1e-12f) {
    c = b / r;
    s = a / r;
  } else {
    c = 1.f;
    s = 0.f;
  }
}

[[gnu::always_inline]] inline HalfAngles HalfEulerAngles(const Quaternion& q, bool withX = true) {
  // The same reading as EulerAngles: x from m[2][1], y and z from the column and row beside it,
  // everything in y near gimbal lock. Without x, its halves are left at 0 degrees.
  const glm::mat3 m = glm::mat3_cast(Unit(q));
  HalfAngles h{1.f, 0.f, 1.f, 0.f, 1.f, 0.f};
  const float sinX = std::clamp(-m[2][1], -1.f, 1.f);
  if (withX) Halve(std::sqrt(std::max(0.f, 1.f - sinX * sinX)), sinX, h.cx, h.sx);
  float c, s;
  if (std::fabs(sinX) < 0.99999f) {
    Direction(m[2][0], m[2][2], c, s);
    Halve(c, s, h.cy, h.sy);
    Direction(m[0][1], m[1][1], c, s);
    Halve(c, s, h.cz, h.sz);
  } else {
    Direction(-m[0][2], m[0][0], c, s);
    Halve(c, s, h.cy, h.sy);
    h.cz = 1.f;
    h.sz = 0.f;
  }
  return h;
}

// The rotation with the Euler angles of `driven` about the axes chosen and those of `kept` about
// the others (what Euler(EulerAngles(...)) mixed per axis gives, up to the sign of the quaternion).
Quaternion MixEulerAxes(const Quaternion& driven, const HalfAngles& k, bool x, bool y, bool z) {
  const HalfAngles d = HalfEulerAngles(driven, x);
  const Quaternion qx(x ? d.cx : k.cx, x ? d.sx : k.sx, 0.f, 0.f);
  const Quaternion qy(y ? d.cy : k.cy, 0.f, y ? d.sy : k.sy, 0.f);
  const Quaternion qz(z ? d.cz : k.cz, 0.f, 0.f, z ? d.sz : k.sz);
  return Mul(Mul(qy, qx), qz);
}

}  // namespace

Transform* RigConstraint::DrivenBone::Begin(Transform* t) {
  if (bone.get() != t) {
    bone.Reset(t);
    has = false;
  }
  if (!t) return nullptr;
  Quaternion cur = t->localRotation();
  if (has && cur == written) {
    t->SetLocalRotation(base);
  } else {
    base = cur;
    baseSetValid = false;
  }
  return t;
}

[[gnu::always_inline]] inline Quaternion RigConstraint::DrivenBone::Take(Transform* t, bool& pending) {
  if (bone.get() != t) {
    bone.Reset(t);
    has = false;
  }
  pending = false;
  if (!t) return Identity();
  const Quaternion cur = t->localRotation();
  if (has && cur == written) {
    pending = true;
    if (!baseSetValid) {
      baseSet = glm::normalize(base);  // what the bone holds once base is set on it
      baseSetValid = true;
    }
    return baseSet;
  }
  base = cur;
  baseSetValid = false;
  return cur;
}

void RigConstraint::DrivenBone::Release(Transform* t) {
  if (has && t && bone.get() == t && t->localRotation() == written) t->SetLocalRotation(base);
  bone.Reset(t);
  has = false;
}

void RigConstraint::DrivenBone::End() {
  if (Transform* t = bone.get()) {
    written = t->localRotation();
    has = true;
  }
}

// --- aim ---------------------------------------------------------------------------------------

bool MultiAimConstraint::Validate() {
  if (!data.constrainedObject) {
    Log::Warning("MultiAimConstraint on '{}' has no constrained object", gameObject()->name());
    return false;
  }
  if (glm::length(data.aimAxis) < kEps) {
    Log::Warning("MultiAimConstraint on '{}' has a zero aim axis", gameObject()->name());
    return false;
  }
  return true;
}

void MultiAimConstraint::Evaluate(float rigWeight) {
  const float w = std::clamp(weight, 0.f, 1.f) * std::clamp(rigWeight, 0.f, 1.f);
  if (w <= 0.f || data.sourceObjects.empty()) {
    if (driven_.has) driven_.Release(data.constrainedObject.get());
    resting_ = true;
    return;
  }
  resting_ = false;
  Transform* c = data.constrainedObject.get();
  // The pose under the aim. The bone is written once, at the end; last frame's change is undone on
  // it earlier only when something read before then depends on it (a source below the bone).
  bool pending = false;
  const Quaternion baseLocal = driven_.Take(c, pending);
  if (!c) return;

  // The bone's world pose from its parent's, worked out as the transform itself does (its own
  // cached pose is stale and about to be replaced, so it is not computed just to be thrown away).
  const Transform* p = c->parent();
  Vector3 pos;
  Quaternion parentRot, rot;
  if (p) {
    const Matrix4& m = p->localToWorldMatrix();
    pos = PointIn(m, c->localPosition());
    parentRot = p->rotation();
    rot = Unit(Mul(parentRot, baseLocal));
  } else {
    pos = c->localPosition();
    rot = baseLocal;
  }
  if (!SameBits(data.aimAxis, aimAxisFor_) && data.aimAxis != aimAxisFor_) {
    aimAxisFor_ = data.aimAxis;
    aimAxis_ = glm::normalize(data.aimAxis);
  }
  const Vector3 aimWorld = Turn(rot, aimAxis_);

  // Weighted average of the turns toward each source, from identity.
  Quaternion acc(0.f, 0.f, 0.f, 0.f);
  float total = 0.f;
  for (const WeightedTransform& s : data.sourceObjects) {
    Transform* src = s.transform.get();
    if (!src || s.weight <= 0.f) continue;
    if (pending && AtOrBelow(src, c)) {
      c->SetLocalRotation(driven_.base);
      pending = false;
    }
    Vector3 dir = src->position() - pos;
    if (glm::dot(dir, dir) < kEps * kEps) continue;
    Quaternion q = SafeFromTo(aimWorld, dir);
    if (data.worldUpType != WorldUpType::None) {
      Vector3 worldUp = data.worldUpType == WorldUpType::SceneUp ? Vec3::up : data.worldUpAxis;
      Vector3 d = glm::normalize(dir);
      Vector3 up = (q * rot) * data.upAxis;
      Vector3 upProj = up - d * glm::dot(up, d);
      Vector3 wantProj = worldUp - d * glm::dot(worldUp, d);
      if (glm::length(upProj) > 1e-4f && glm::length(wantProj) > 1e-4f) q = SafeFromTo(upProj, wantProj) * q;
    }
    if (q.w < 0.f) q = -q;
    acc.x += q.x * s.weight;
    acc.y += q.y * s.weight;
    acc.z += q.z * s.weight;
    acc.w += q.w * s.weight;
    total += s.weight;
  }
  if (total <= 0.f) {
    if (pending) c->SetLocalRotation(driven_.base);
    driven_.Wrote(c);
    return;
  }
  Quaternion delta = Unit(acc);
  if (total < 1.f) delta = Slerp(Identity(), delta, total);
  // A turn wider than the largest allowed keeps its axis and is cut to that angle (delta.w >= 0:
  // every turn was taken the short way).
  if (data.maxAngle < 180.f) {
    if (data.maxAngle != limitFor_) {
      limitFor_ = data.maxAngle;
      const float half = 0.5f * std::max(0.f, data.maxAngle) * Mathf::Deg2Rad;
      limitCos_ = std::cos(half);
      limitSin_ = std::sin(half);
    }
    if (delta.w < limitCos_) {
      const Vector3 axis(delta.x, delta.y, delta.z);
      const float len = glm::length(axis);
      const Vector3 v = len > kEps ? axis * (limitSin_ / len) : Vector3(0.f);
      delta = Quaternion(limitCos_, v.x, v.y, v.z);
    }
  }

  Quaternion targetWorld = Mul(delta, rot);
  if (!SameBits(data.offset, Vector3(0.f)) && data.offset != Vector3(0.f))
    targetWorld = Mul(targetWorld, Euler(data.offset));
  Quaternion targetLocal = p ? Unit(Mul(Inverse(parentRot), targetWorld)) : targetWorld;
  if (!(data.constrainedXAxis && data.constrainedYAxis && data.constrainedZAxis)) {
    // The pose under the aim is often held still by its animation: its angles are kept.
    if (!keptValid_ || !SameBits(keptFor_, baseLocal)) {
      keptFor_ = baseLocal;
      kept_ = HalfEulerAngles(baseLocal);
      keptValid_ = true;
    }
    targetLocal = MixEulerAxes(targetLocal, kept_, data.constrainedXAxis, data.constrainedYAxis, data.constrainedZAxis);
  }
  c->SetLocalRotation(w >= 1.f ? targetLocal : Slerp(baseLocal, targetLocal, w));
  driven_.Wrote(c);
}

// --- two-bone IK ---------------------------------------------------------------------------------

bool TwoBoneIKConstraint::Validate() {
  Transform* r = data.root.get();
  Transform* m = data.mid.get();
  Transform* t = data.tip.get();
  if (!r || !m || !t) {
    Log::Warning("TwoBoneIKConstraint on '{}' needs a root, a mid and a tip", gameObject()->name());
    return false;
  }
  if (!m->IsChildOf(r) || !t->IsChildOf(m) || m == r || t == m) {
    Log::Warning("TwoBoneIKConstraint on '{}': the tip must be below the mid and the mid below the root",
                 gameObject()->name());
    return false;
  }
  return true;
}

void TwoBoneIKConstraint::Evaluate(float rigWeight) {
  if (weight <= 0.f || rigWeight <= 0.f) {
    if (rootBone_.has) rootBone_.Release(data.root.get());
    if (midBone_.has) midBone_.Release(data.mid.get());
    if (tipBone_.has) tipBone_.Release(data.tip.get());
    resting_ = true;
    return;
  }
  resting_ = false;
  Transform* root = rootBone_.Begin(data.root.get());
  Transform* mid = midBone_.Begin(data.mid.get());
  Transform* tip = tipBone_.Begin(data.tip.get());
  auto end = [&] {
    rootBone_.End();
    midBone_.End();
    tipBone_.End();
  };
  Transform* target = data.target.get();
  float w = std::clamp(weight, 0.f, 1.f) * std::clamp(rigWeight, 0.f, 1.f);
  if (!root || !mid || !tip || !target || w <= 0.f) {
    end();
    return;
  }
  const Quaternion root0 = root->localRotation();
  const Quaternion mid0 = mid->localRotation();

  const Vector3 a = root->position();
  const Vector3 b = mid->position();
  const Vector3 c = tip->position();
  const Vector3 t = target->position();
  const Vector3 ab = b - a, bc = c - b, ac = c - a, at = t - a;
  const float abLen = glm::length(ab), bcLen = glm::length(bc), acLen = glm::length(ac);
  float atLen = glm::length(at);
  if (abLen < kEps || bcLen < kEps) {
    end();
    return;
  }
  // A target out of reach is pointed at with the chain straight; one too close, folded.
  atLen = std::clamp(atLen, std::fabs(abLen - bcLen), abLen + bcLen);

  // 1. Bend the middle joint so that root-to-tip spans the distance to the target.
  Transform* hint = data.hint.get();
  Vector3 axis = glm::cross(ab, bc);
  if (glm::length(axis) < 1e-5f * abLen * bcLen) {
    if (hint) axis = glm::cross(hint->position() - a, bc);
    if (glm::length(axis) < 1e-5f) axis = glm::cross(at, bc);
    if (glm::length(axis) < 1e-5f) axis = AnyPerpendicular(bc);
  }
  axis = glm::normalize(axis);
  float oldAngle = TriangleAngle(acLen, abLen, bcLen);
  float newAngle = TriangleAngle(atLen, abLen, bcLen);
  Quaternion bend = glm::angleAxis(oldAngle - newAngle, axis);
  mid->SetRotation(bend * mid->rotation());

  // 2. Swing the root so that the tip lies on the line to the target.
  Vector3 acNew = tip->position() - a;
  root->SetRotation(SafeFromTo(acNew, at) * root->rotation());

  // 3. Turn the chain about that line toward the hint.
  if (hint && data.hintWeight > 0.f) {
    Vector3 abNow = mid->position() - a;
    Vector3 acNow = tip->position() - a;
    float acL = glm::length(acNow);
    if (acL > kEps) {
      Vector3 n = acNow / acL;
      Vector3 ah = hint->position() - a;
      Vector3 abProj = abNow - n * glm::dot(abNow, n);
      Vector3 ahProj = ah - n * glm::dot(ah, n);
      if (glm::length(abProj) > 1e-5f && glm::length(ahProj) > 1e-5f) {
        Quaternion turn = Slerp(Identity(), SafeFromTo(abProj, ahProj), std::clamp(data.hintWeight, 0.f, 1.f));
        root->SetRotation(turn * root->rotation());
      }
    }
  }

  float pw = w * std::clamp(data.targetPositionWeight, 0.f, 1.f);
  if (pw < 1.f) {
    root->SetLocalRotation(Slerp(root0, root->localRotation(), pw));
    mid->SetLocalRotation(Slerp(mid0, mid->localRotation(), pw));
  }
  float rw = w * std::clamp(data.targetRotationWeight, 0.f, 1.f);
  if (rw > 0.f) tip->SetRotation(Slerp(tip->rotation(), target->rotation(), rw));
  end();
}

// --- rigs ----------------------------------------------------------------------------------------

void Rig::Build() {
  constraints_.clear();
  valid_.clear();
  for (RigConstraint* c : gameObject()->GetComponentsInChildren<RigConstraint>(true)) {
    constraints_.emplace_back(c);
    valid_.push_back(c->Validate() ? 1 : 0);
  }
}

void Rig::Evaluate() {
  float w = std::clamp(weight, 0.f, 1.f);
  for (size_t i = 0; i < constraints_.size(); ++i) {
    RigConstraint* c = constraints_[i].get();
    // A constraint at weight 0 with nothing of its own on its bones would do nothing (the rig's
    // weight w is a number here: a constraint's weight times NaN is not 0).
    if (!c || !valid_[i] || (c->weight <= 0.f && c->resting_ && w >= 0.f) || !c->isActiveAndEnabled()) continue;
    c->Evaluate(w);
  }
}

void RigBuilder::Build() {
  if (layers.empty())
    for (Rig* r : gameObject()->GetComponentsInChildren<Rig>(true)) layers.push_back(RigLayer{Handle<Rig>(r), true});
  for (auto& l : layers)
    if (Rig* r = l.rig.get()) r->Build();
  built_ = true;
}

void RigBuilder::Evaluate() {
  if (!built_) Build();
  const Animator* a = animator_.get();
  if (!a) {
    animator_ = GetComponent<Animator>();
    a = animator_.get();
  }
  if (a && !a->posedThisFrame() && a->isActiveAndEnabled()) return;
  for (auto& l : layers) {
    Rig* r = l.rig.get();
    if (!l.active || !r || !r->isActiveAndEnabled()) continue;
    r->Evaluate();
  }
}

void RigBuilder::Awake() { Build(); }

void RigBuilder::OnEnable() {
  if (registered_) return;
  AnimationSystem::Get().AddLate(this, [this] { Evaluate(); });
  registered_ = true;
}

void RigBuilder::OnDisable() {
  if (!registered_) return;
  if (auto* s = Engine::TryGetSystem<AnimationSystem>()) s->RemoveLate(this);
  registered_ = false;
}

RigBuilder::~RigBuilder() { OnDisable(); }

}  // namespace engine
