// Why a jump failed, as the game states receive it. The failure detection (jumper/HitCollider.h)
// owns the type; until it exists the STAND-IN below declares the same enumeration.
#pragma once

#if __has_include("jumper/HitCollider.h")
#include "jumper/HitCollider.h"
#else
#include <cstdint>
class HitCollider {
 public:
  enum class HitContext : int32_t { None = 0, Burn = 1 };
};
#endif
