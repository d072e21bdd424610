#pragma once
// The two servers of a chain (A dials B, B dials C) on which a race test makes its two changes at
// once: next to each other (A and B) or two hops apart (A and C).

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

namespace korvane::test_helpers {

struct RacingPair {
  const char* name;
  std::size_t first;  // places in the chain: 0 A, 1 B, 2 C
  std::size_t second;
};

inline constexpr RacingPair kAdjacentPair{"Adjacent", 0, 1};
inline constexpr RacingPair kTwoHopsPair{"TwoHopsApart", 0, 2};

inline std::string racing_pair_name(const ::testing::TestParamInfo<RacingPair>& info) {
  return std::string(info.param.name);
}

}  // namespace korvane::test_helpers
