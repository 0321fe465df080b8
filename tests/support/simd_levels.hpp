#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "engine/scan.hpp"

namespace veltorin::test {

// Every level of the fast loop, whether this processor has it or not: a test on a level it lacks
// is skipped, so the tests' names are the same everywhere.
inline const SimdLevel kSimdLevels[] = {SimdLevel::Baseline, SimdLevel::Avx2};

inline std::string SimdLevelName(SimdLevel level) {
  return level == SimdLevel::Avx2 ? "avx2" : "baseline";
}

// Uses `level` while it lives, then the level used before.
class ForcedSimdLevel {
 public:
  explicit ForcedSimdLevel(SimdLevel level) : before_(ActiveSimdLevel()) { SetSimdLevel(level); }
  ForcedSimdLevel(const ForcedSimdLevel&) = delete;
  ForcedSimdLevel& operator=(const ForcedSimdLevel&) = delete;
  ~ForcedSimdLevel() { SetSimdLevel(before_); }

 private:
  SimdLevel before_;
};

}  // namespace veltorin::test

namespace veltorin {
inline void PrintTo(SimdLevel level, std::ostream* out) {
  *out << test::SimdLevelName(level);
}
}  // namespace veltorin

// Skips the test on a processor without `level`.
#define VELTORIN_SKIP_WITHOUT_SIMD_LEVEL(level) \
  if ((level) > ::veltorin::BestSimdLevel())    \
  GTEST_SKIP() << "this processor has no " << ::veltorin::test::SimdLevelName(level)
