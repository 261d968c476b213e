// The marker a hazard's collider carries to say what kind of failure touching it causes.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/Object.h"

class HitCollider : public engine::Component {
 public:
  // Why a jump failed.
  enum class HitContext : int32_t { None = 0, Burn = 1 };

  HitContext hitContext = HitContext::None;


  // The member name of a context ("None", "Burn"); "Unknown" for any other stored value.
  static std::string_view ToString(HitContext c);
};
