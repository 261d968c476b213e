// Animation rigging: constraints that adjust the animated pose after the animator has written it.
//
//   root object: Animator + RigBuilder (layers: the rigs, evaluated in order)
//     rig object: Rig (weight)
//       child: MultiAimConstraint (turns a bone toward weighted sources)
//       child: TwoBoneIKConstraint (root, mid, tip reach for a target)
//
// Constraints work from the pose of this frame: a bone the animator does not write goes back to
// the pose it had before the constraint moved it, so a constraint never winds up over frames and
// a weight of 0 leaves the animated pose untouched.
#pragma once

#include <vector>

#include "engine/Math.h"
#include "engine/Animator.h"
#include "engine/Object.h"

namespace engine {

namespace rig_detail {
// A rotation's Euler angles (about z, then x, then y: q = qy * qx * qz) as the cosines and sines
// of their halves.
struct HalfAngles {
  float cx, sx, cy, sy, cz, sz;
};
}  // namespace rig_detail

struct WeightedTransform {
  Handle<Transform> transform;
  float weight = 1.f;
};

// Base of the constraints a Rig collects from its hierarchy.
class RigConstraint : public Component {
 public:
  float weight = 1.f;  // 0..1, multiplied by the rig's weight
  // Checks the set-up; false (with a logged reason) leaves the constraint idle until the next Build.
  virtual bool Validate() { return true; }
  virtual void Evaluate(float rigWeight) = 0;

 protected:
  friend class Rig;
  // Set by Evaluate when it left the pose alone and has nothing of its own on its bones: at weight
  // 0 the next Evaluate would do nothing either, so the rig passes it by.
  bool resting_ = false;
  // A bone this constraint writes: remembers the pose under the constraint's own change.
  struct DrivenBone {
    Handle<Transform> bone;
    Quaternion base = Identity();
    Quaternion written = Identity();
    Quaternion baseSet = Identity();  // base as the bone stores it (normalised), while baseSetValid
    bool baseSetValid = false;
    bool has = false;
    // Takes the bone's pose of this frame (undoing last frame's change if nobody wrote since).
    Transform* Begin(Transform* t);
    void End();
    // The pose Begin would leave on the bone, without writing it: `pending` says last frame's
    // change is still on the bone, to be replaced by setting `base` (or the constraint's own write).
    Quaternion Take(Transform* t, bool& pending);
    // After the constraint wrote the bone `t` it took.
    void Wrote(const Transform* t) {
      written = t->localRotation();
      has = true;
    }
    // For a frame the constraint changes nothing: undoes last frame's change as Begin does, and
    // then has nothing of its own on the bone, so later idle frames need not call it (has false).
    void Release(Transform* t);
  };
};

class MultiAimConstraint final : public RigConstraint {
 public:
  enum class WorldUpType { None, SceneUp, Vector };
  struct Data {
    Handle<Transform> constrainedObject;
    std::vector<WeightedTransform> sourceObjects;
    Vector3 aimAxis = Vec3::forward;  // in the constrained bone's own axes
    Vector3 upAxis = Vec3::up;        // used with a world up other than None
    WorldUpType worldUpType = WorldUpType::None;
    Vector3 worldUpAxis = Vec3::up;   // with WorldUpType::Vector
    Vector3 offset{0.f};              // Euler degrees, applied in the bone's axes after aiming
    float maxAngle = 180.f;           // the aim turns the bone by at most this many degrees
    bool constrainedXAxis = true, constrainedYAxis = true, constrainedZAxis = true;  // local Euler axes driven
  };
  Data data;

  bool Validate() override;
  void Evaluate(float rigWeight) override;

 private:
  DrivenBone driven_;
  // Cosine and sine of half of maxAngle, for the value they were taken for.
  float limitFor_ = -1.f, limitCos_ = 1.f, limitSin_ = 0.f;
  // The aim axis made unit length, for the axis it was made from.
  Vector3 aimAxisFor_{0.f}, aimAxis_{0.f, 0.f, 1.f};
  // With an axis left out: the half-angle cosines and sines of the Euler angles of the pose under
  // the aim, for the rotation they were read from.
  bool keptValid_ = false;
  Quaternion keptFor_ = Identity();
  rig_detail::HalfAngles kept_{};
};

class TwoBoneIKConstraint final : public RigConstraint {
 public:
  struct Data {
    Handle<Transform> root, mid, tip;  // tip below mid below root
    Handle<Transform> target;
    Handle<Transform> hint;            // optional: the side the middle joint bends toward
    float targetPositionWeight = 1.f;
    float targetRotationWeight = 0.f;  // the tip takes the target's rotation by this much
    float hintWeight = 1.f;
  };
  Data data;

  bool Validate() override;
  void Evaluate(float rigWeight) override;

 private:
  DrivenBone rootBone_, midBone_, tipBone_;
};

// A group of constraints with an overall weight; its constraints are the RigConstraint components
// on its object and below, in hierarchy order (collected by Build).
class Rig final : public Component {
 public:
  float weight = 1.f;
  void Build();
  void Evaluate();
  const std::vector<Handle<RigConstraint>>& constraints() const { return constraints_; }

 private:
  std::vector<Handle<RigConstraint>> constraints_;
  std::vector<char> valid_;
};

// Evaluates its rigs, in order, in the animation pass after every animator. Build() collects the
// rigs and their constraints again (after constraints, sources or targets were changed). When the
// animator on its object skipped writing the pose (see Animator::poseInterval), the rigs keep
// the pose they adjusted and wait too.
class RigBuilder final : public Component {
 public:
  struct RigLayer {
    Handle<Rig> rig;
    bool active = true;
  };
  // Left empty, Build() fills it with every Rig below this object.
  std::vector<RigLayer> layers;

  void Build();
  void Evaluate();

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  ~RigBuilder() override;

 private:
  bool built_ = false;
  bool registered_ = false;
  Handle<Animator> animator_;
};

}  // namespace engine
