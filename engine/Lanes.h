// Four floats in one register: sums and products lane by lane, each lane rounded as the single
// number would be, in one instruction where the processor has one.
#pragma once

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

}  // namespace engine::lanes
