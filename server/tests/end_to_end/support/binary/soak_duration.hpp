#pragma once
// How long a load test keeps its load up: its usual few seconds, or as long as
// KORVANE_SOAK_SECONDS says (a whole number above 0), for a run on the release server that holds
// the load a minute (scripts/load_proofs.sh).

#include <chrono>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace korvane::test_helpers {

inline std::chrono::seconds soak_duration(std::chrono::seconds usual) {
  const char* asked = std::getenv("KORVANE_SOAK_SECONDS");
  if (asked == nullptr) return usual;
  const std::string_view text(asked);
  long long seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc{} || end != text.data() + text.size() || seconds <= 0) return usual;
  return std::chrono::seconds(seconds);
}

}  // namespace korvane::test_helpers
