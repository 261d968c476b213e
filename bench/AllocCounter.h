// Counts heap allocations made on this thread while a counter is armed (benchmarks only).
#pragma once

#include <cstddef>

namespace bench {
struct AllocCounter {
  static void Arm();
  static std::size_t Disarm();  // allocations since Arm
};
}  // namespace bench
