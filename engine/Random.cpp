#include "engine/Random.h"

#include <algorithm>
#include <random>
#include <utility>

namespace engine::Random {

namespace {

struct State {
  uint64_t seed = kDefaultSeed;
  std::mt19937_64 engine{kDefaultSeed};
};

State& Get() {
  static State state;
  return state;
}

}  // namespace

void Seed(uint64_t seed) {
  Get().seed = seed;
  Get().engine.seed(seed);
}

uint64_t CurrentSeed() { return Get().seed; }

uint64_t NextBits() { return Get().engine(); }

int32_t Range(int32_t lo, int32_t hi) {
  if (lo > hi) std::swap(lo, hi);
  const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(hi) - static_cast<int64_t>(lo)) + 1;  // <= 2^32
  // Reject the top sliver of draws that would make some values more likely than others.
  const uint64_t bound = (UINT64_MAX / span) * span;  // draws below bound map evenly
  uint64_t bits;
  do {
    bits = NextBits();
  } while (bits >= bound);
  return static_cast<int32_t>(static_cast<int64_t>(lo) + static_cast<int64_t>(bits % span));
}

float UnitFromBits(uint64_t bits) {
  constexpr uint32_t kMax = (1u << 24) - 1;  // every k / kMax is an exact float step away from its neighbours
  const uint32_t k = static_cast<uint32_t>(bits >> 40);
  return static_cast<float>(static_cast<double>(k) / static_cast<double>(kMax));
}

float Lerp(float lo, float hi, float unit) {
  if (lo > hi) std::swap(lo, hi);
  if (unit <= 0.0f) return lo;
  if (unit >= 1.0f) return hi;
  // In double so hi - lo cannot overflow for huge ranges.
  const double value = static_cast<double>(lo) * (1.0 - unit) + static_cast<double>(hi) * unit;
  return std::clamp(static_cast<float>(value), lo, hi);
}

float Value() { return UnitFromBits(NextBits()); }

float Range(float lo, float hi) { return Lerp(lo, hi, Value()); }

}  // namespace engine::Random
