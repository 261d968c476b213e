// Four floats in one register: sums and products lane by lane, each lane rounded as the single
// number would be, in one instruction where the processor has one.
#pragma once

#include <cmath>
#include <cstring>

#include "engine/Math.h"

namespace engine::lanes {

using Lanes = float __attribute__((vector_size(16)));

inline Lanes Load(const Vector4& v) {
  Lanes l;
  std::memcpy(&l, &v, sizeof l);
  return l;
}
inline void Store(Vector4& v, Lanes l) { std::memcpy(&v, &l, sizeof l); }
inline Lanes Splat(float f) { return Lanes{f, f, f, f}; }

// A quaternion in the lanes as it is stored: x y z w.
inline Lanes Load(const Quaternion& q) {
  Lanes l;
  std::memcpy(&l, &q, sizeof l);
  return l;
}
inline Quaternion ToQuaternion(Lanes l) {
  Quaternion q;
  std::memcpy(&q, &l, sizeof q);
  return q;
}

// The product p q with the products and sums of the scalar formula, in its order:
//   x = ((pw qx + px qw) + py qz) - pz qy      y = ((pw qy + py qw) + pz qx) - px qz
//   z = ((pw qz + pz qw) + px qy) - py qx      w = ((pw qw - px qx) - py qy) - pz qz
// where w's second and third terms are added negated (a - b and a + -b are the same sum).
[[gnu::always_inline]] inline Lanes Product(Lanes p, Lanes q) {
  const Lanes flipW{1.f, 1.f, 1.f, -1.f};
  const Lanes t1 = __builtin_shufflevector(p, p, 3, 3, 3, 3) * q;
  const Lanes t2 = __builtin_shufflevector(p, p, 0, 1, 2, 0) * __builtin_shufflevector(q, q, 3, 3, 3, 0) * flipW;
  const Lanes t3 = __builtin_shufflevector(p, p, 1, 2, 0, 1) * __builtin_shufflevector(q, q, 2, 0, 1, 1) * flipW;
  const Lanes t4 = __builtin_shufflevector(p, p, 2, 0, 1, 2) * __builtin_shufflevector(q, q, 1, 2, 0, 2);
  return ((t1 + t2) + t3) - t4;
}

// The quaternion made unit length, its length from the squares summed as (w² + x²) + (y² + z²);
// the identity for a quaternion of no length.
[[gnu::always_inline]] inline Quaternion Unit(Lanes q) {
  const Lanes sq = q * q;
  const float len = std::sqrt((sq[3] + sq[0]) + (sq[1] + sq[2]));
  if (len <= 0.f) return Identity();
  return ToQuaternion(q * Splat(1.f / len));
}

}  // namespace engine::lanes
