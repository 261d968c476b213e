// Random draws: inclusive ranges and the same sequence for the same seed.

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstdint>
#include <map>
#include <vector>

#include "engine/Random.h"

namespace Random = engine::Random;

namespace {
// Each of the 50 rounds makes one int, one float and one Value() draw, so the list mixes all three
// kinds in one sequence. A double holds every int32_t and float exactly, so comparing two lists
// compares the draws bit for bit.
std::vector<double> Draws(uint64_t seed) {
  Random::Seed(seed);
  std::vector<double> out;
  for (int i = 0; i < 50; ++i) {
    out.push_back(Random::Range(-1000, 1000));
    out.push_back(Random::Range(-2.5f, 7.0f));
    out.push_back(Random::Value());
  }
  return out;
}
}  // namespace

TEST(Random, SameSeedSameSequence) {
  const auto first = Draws(42);
  EXPECT_EQ(Draws(42), first);
  EXPECT_NE(Draws(43), first);
  // The last call was Draws(43); its 150 draws must leave the reported seed as it was set.
  EXPECT_EQ(Random::CurrentSeed(), 43u);
}

TEST(Random, SequenceForASeedIsFixed) {
  // Pinned values: a change here changes every seeded run and recorded demo.
  Random::Seed(1);
  const int32_t a = Random::Range(0, 1000000);
  const int32_t b = Random::Range(0, 1000000);
  const float c = Random::Value();
  // Seeding again rewinds the sequence, so NextBits gives the first raw word after the seed, not
  // one that follows the three draws above.
  Random::Seed(1);
  EXPECT_EQ(Random::NextBits(), 2469588189546311528ull);
  EXPECT_EQ(a, 591568);
  EXPECT_EQ(b, 259025);
  // A hexadecimal float literal names the bits exactly, so no decimal rounding gets into the
  // comparison.
  EXPECT_EQ(c, 0x1.ce0b46p-2f);
}

TEST(Random, IntRangeIncludesBothEnds) {
  Random::Seed(7);
  std::map<int32_t, int> seen;
  for (int i = 0; i < 3000; ++i) ++seen[Random::Range(1, 3)];
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen.begin()->first, 1);
  EXPECT_EQ(seen.rbegin()->first, 3);
  // About 1000 of the 3000 draws should fall on each value; 850 leaves room for chance but not for
  // a bias against an end.
  for (const auto& [value, count] : seen) EXPECT_GT(count, 850) << value;

  EXPECT_EQ(Random::Range(5, 5), 5);
  for (int i = 0; i < 100; ++i) {
    const int32_t swapped = Random::Range(3, 1);
    EXPECT_TRUE(swapped >= 1 && swapped <= 3);
  }
  bool negative = false;
  bool positive = false;
  for (int i = 0; i < 100; ++i) {
    const int32_t any = Random::Range(INT32_MIN, INT32_MAX);  // the full span must not overflow
    negative |= any < 0;
    positive |= any > 0;
  }
  EXPECT_TRUE(negative && positive);
}

TEST(Random, IntRangeIsEven) {
  Random::Seed(11);
  std::vector<int> counts(10, 0);
  const int draws = 100000;
  for (int i = 0; i < draws; ++i) ++counts[Random::Range(0, 9)];
  // Each digit should come up about 10000 times, and 1000 either way is allowed.
  for (int n : counts) EXPECT_NEAR(n, draws / 10, draws / 100);
}

TEST(Random, FloatMappingReachesBothEnds) {
  EXPECT_EQ(Random::UnitFromBits(0), 0.0f);
  EXPECT_EQ(Random::UnitFromBits(UINT64_MAX), 1.0f);
  // 2^40 out of 2^64 is 2^-24, the gap between 1.0f and the float just below it, so only the very
  // top of the bit range may round up to 1.
  EXPECT_LT(Random::UnitFromBits(UINT64_MAX - (1ull << 40)), 1.0f);
  EXPECT_GT(Random::UnitFromBits(1ull << 40), 0.0f);

  struct Case {
    float lo, hi;
  };
  // From -FLT_MAX to FLT_MAX the difference hi - lo overflows to infinity, so lo + (hi - lo) * u
  // would give NaN at u = 0. The pair of equal ends covers an empty span.
  for (const Case& c : std::vector<Case>{{-2.5f, 7.0f}, {0.1f, 0.3f}, {-FLT_MAX, FLT_MAX}, {3.0f, 3.0f}, {1e-3f, 1e7f}}) {
    EXPECT_EQ(Random::Lerp(c.lo, c.hi, 0.0f), c.lo);
    EXPECT_EQ(Random::Lerp(c.lo, c.hi, 1.0f), c.hi);
    // 1/64 is a power of two, so u adds up without rounding and the last pass is exactly 1.
    for (float u = 0.0f; u <= 1.0f; u += 1.0f / 64) {
      const float v = Random::Lerp(c.lo, c.hi, u);
      EXPECT_TRUE(v >= c.lo && v <= c.hi) << c.lo << " " << c.hi << " " << u << " -> " << v;
    }
  }
  EXPECT_EQ(Random::Lerp(7.0f, -2.5f, 0.0f), -2.5f);
}

TEST(Random, FloatDrawsStayInRange) {
  Random::Seed(3);
  // Both start at the far end, so the draws themselves must bring them to the limits checked
  // below.
  float lowest = 1.0f;
  float highest = 0.0f;
  for (int i = 0; i < 20000; ++i) {
    const float v = Random::Value();
    ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
    const float r = Random::Range(-1.0f, 1.0f);
    ASSERT_TRUE(r >= -1.0f && r <= 1.0f);
  }
  EXPECT_LT(lowest, 0.001f);
  EXPECT_GT(highest, 0.999f);
}
