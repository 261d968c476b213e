#pragma once
// The game's random draws: one 64-bit Mersenne Twister shared by everything, so a run is repeatable
// for a given seed. Draws are mapped to ranges by our own code (not the standard distributions,
// whose results differ between library versions), so a seed gives the same sequence everywhere.
// Main thread only.

#include <cstdint>

namespace engine::Random {

// Until the first Seed call the generator runs from a fixed seed (kDefaultSeed); the application
// seeds it from --seed or the clock at start-up.
inline constexpr uint64_t kDefaultSeed = 5489u;

void Seed(uint64_t seed);
// The seed last given to Seed (kDefaultSeed before any).
uint64_t CurrentSeed();

// An integer in [lo, hi], both ends included, every value equally likely. lo > hi are swapped.
int32_t Range(int32_t lo, int32_t hi);
// A float in [lo, hi], both ends reachable. lo > hi are swapped.
float Range(float lo, float hi);
// A float in [0, 1], both ends reachable.
float Value();
// The raw 64 bits of the next draw.
uint64_t NextBits();

// The mappings used above, exposed so their ends can be checked without drawing 2^24 times.
// The top 24 bits of bits, scaled so all-zero gives 0 and all-one gives 1.
float UnitFromBits(uint64_t bits);
// lo .. hi for unit 0 .. 1, always inside [lo, hi].
float Lerp(float lo, float hi, float unit);

}  // namespace engine::Random
