#include "commands/login/pipeline/redirect_target.hpp"

#include <deque>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::login_pipeline {
namespace redirect_target_test {

RedirectCandidate candidate(std::string host, std::int64_t users, std::int64_t limit) {
  return RedirectCandidate{.host = std::move(host),
                           .port = 8888,
                           .current_users = users,
                           .user_limit = limit,
                           .conditions = {true, true, true, true},
                           .refuses = false};
}

TEST(RedirectTarget, EligibilityAndWeight) {
  auto refusing = candidate("r", 0, 1000);
  refusing.refuses = true;
  auto unknown_stats = candidate("u", 0, 1000);
  unknown_stats.conditions[2] = false;
  const std::vector<std::pair<RedirectCandidate, std::optional<std::uint64_t>>> table{
      {candidate("a", 90, 100), std::nullopt},
      {candidate("b", 90, 101), 11},
      {candidate("c", 0, -1), std::nullopt},
      {candidate("d", -1, 100), std::nullopt},
      {refusing, std::nullopt},
      {unknown_stats, std::nullopt},
  };
  for (const auto& [entry, weight] : table) EXPECT_EQ(redirect_weight(entry), weight) << entry.host;
}

TEST(RedirectTarget, OffsetsMapOntoTheRunningWeights) {
  const std::vector<RedirectCandidate> candidates{candidate("A", 0, 20), candidate("skip", 95, 100),
                                                  candidate("B", 0, 30)};
  EXPECT_EQ(total_redirect_weight(candidates), 50u);
  const std::vector<std::pair<std::uint64_t, std::string>> table{{0, "A"}, {20, "A"}, {21, "B"}, {49, "B"}, {50, ""}};
  for (const auto& [offset, host] : table) {
    const auto* picked = pick_redirect_target(candidates, offset);
    EXPECT_EQ(picked ? picked->host : std::string(), host) << offset;
  }
  EXPECT_EQ(total_redirect_weight(std::vector<RedirectCandidate>{}), 0u);
  const auto max = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(total_redirect_weight(std::vector<RedirectCandidate>{candidate("x", 0, max), candidate("y", 0, max),
                                                                  candidate("z", 0, max)}),
            std::nullopt);
}

TEST(RedirectTarget, RandomBelowRejectsTheBiasedTail) {
  EXPECT_EQ(random_below(0), std::nullopt);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(random_below(1), 0u);
  // For n = 3 the values from 2^64 - 1 - ((2^64 - 1) mod 3) up are drawn again.
  std::deque<std::uint64_t> values{std::numeric_limits<std::uint64_t>::max(), 7};
  const auto source = [&]() -> std::optional<std::uint64_t> {
    if (values.empty()) return std::nullopt;
    const auto value = values.front();
    values.pop_front();
    return value;
  };
  EXPECT_EQ(random_below(3, source), 1u);
  EXPECT_EQ(random_below(3, source), std::nullopt);  // the source failed
}

}  // namespace redirect_target_test
}  // namespace korvane::login_pipeline
