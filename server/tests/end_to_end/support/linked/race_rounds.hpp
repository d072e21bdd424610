#pragma once
// How many rounds a test of changes fired at once on linked servers runs: KORVANE_RACE_ROUNDS
// when set (to repeat a race many times against one network, as scripts/network_check.sh's
// `rounds` mode does), else the test's own count.

#include <cstdlib>

namespace korvane::test_helpers {

inline int race_rounds(int fallback) {
  const char* asked = std::getenv("KORVANE_RACE_ROUNDS");
  if (asked == nullptr || *asked == '\0') return fallback;
  char* end = nullptr;
  const long rounds = std::strtol(asked, &end, 10);
  return *end == '\0' && rounds > 0 ? static_cast<int>(rounds) : fallback;
}

}  // namespace korvane::test_helpers
