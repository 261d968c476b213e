// The score rule on its own, with no engine behind it, so the score server computes a run's
// points with exactly the code the game uses.
#pragma once

#include <cmath>
#include <cstdint>

namespace score_rule {

inline constexpr int GLOBAL_MULTIPLIER = 100;
inline constexpr int TIER_1 = 10;
inline constexpr int TIER_2 = 20;
inline constexpr int TIER_3 = 30;
inline constexpr float TIER_1_MULT = 1.5f;
inline constexpr float TIER_2_MULT = 2.0f;
inline constexpr float TIER_3_MULT = 3.0f;

// Points for a run: whole tiers multiply the whole jump count, so the score leaps at 11, 21, 31.
inline int32_t CalculateScore(int32_t jumps) {
  if (jumps <= TIER_1) return jumps * GLOBAL_MULTIPLIER;
  float x = static_cast<float>(jumps);
  if (jumps <= TIER_2)
    x *= TIER_1_MULT;
  else if (jumps <= TIER_3)
    x *= TIER_2_MULT;
  else
    x *= TIER_3_MULT;
  // A run of millions of jumps scores the largest 32-bit number rather than a negative one.
  const double points = std::ceil(static_cast<double>(x)) * GLOBAL_MULTIPLIER;
  return points >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(points);
}

}  // namespace score_rule
