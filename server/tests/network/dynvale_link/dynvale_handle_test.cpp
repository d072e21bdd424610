// The port runs over a Dynvale handle: which ports are kept, which are probed, and where a rate
// limit stops a run; and the unregistered handle's answers.

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "network/dynvale_link/dynvale_handle.hpp"

namespace korvane::dynvale_link {
namespace {

using Outcome = PortCheckOutcome;

// Answers from a table (Reachable for a port it does not name) and records what it was asked.
class ScriptedDynvale final : public Dynvale {
 public:
  explicit ScriptedDynvale(std::map<std::uint16_t, Outcome> answers = {}) : answers_(std::move(answers)) {}
  std::expected<std::optional<HostSnapshot>, DynvaleError> host_snapshot() override { return std::nullopt; }
  std::expected<void, DynvaleError> set_primary_host(std::string_view) override { return {}; }
  Outcome check_port(std::uint16_t port, external_address::ExternalAddressState*) override {
    asked.push_back(port);
    const auto found = answers_.find(port);
    return found == answers_.end() ? Outcome::Reachable : found->second;
  }
  std::vector<std::uint16_t> asked;

 private:
  std::map<std::uint16_t, Outcome> answers_;
};

TEST(VerifyPorts, KeepsProbesAndStopsAsTheRunRulesSay) {
  const struct {
    const char* name;
    std::vector<std::uint16_t> ports;
    std::map<std::uint16_t, Outcome> answers;
    PortOutcomes expected;
    std::vector<std::uint16_t> asked;
  } cases[] = {
      {"zero and a repeat dropped", {0, 8888, 8888, 7777}, {},
       {{8888, Outcome::Reachable}, {7777, Outcome::Reachable}}, {8888, 7777}},
      {"nothing to check", {0, 0}, {}, {}, {}},
      {"seven ports: the last two not checked", {1, 2, 3, 4, 5, 6, 7}, {{3, Outcome::Closed}},
       {{1, Outcome::Reachable}, {2, Outcome::Reachable}, {3, Outcome::Closed}, {4, Outcome::Reachable},
        {5, Outcome::Reachable}, {6, Outcome::NotChecked}, {7, Outcome::NotChecked}},
       {1, 2, 3, 4, 5}},
      {"a rate limit on the second port stops the run", {10, 20, 30}, {{20, Outcome::RateLimited}},
       {{10, Outcome::Reachable}, {20, Outcome::RateLimited}, {30, Outcome::NotChecked}}, {10, 20}},
      {"a failed probe does not stop it", {10, 20}, {{10, Outcome::ProbeFailed}, {20, Outcome::Timeout}},
       {{10, Outcome::ProbeFailed}, {20, Outcome::Timeout}}, {10, 20}},
  };
  for (const auto& c : cases) {
    ScriptedDynvale dynvale(c.answers);
    EXPECT_EQ(verify_ports(c.ports, dynvale, nullptr), c.expected) << c.name;
    EXPECT_EQ(dynvale.asked, c.asked) << c.name;
  }
}

TEST(VerifyPorts, TheUnregisteredHandleHasNoSnapshotAndSaysNothingOfAPort) {
  UnregisteredDynvale dynvale;
  const auto snapshot = dynvale.host_snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(snapshot->has_value());
  const std::vector<std::uint16_t> ports = {8888, 1, 2, 3, 4, 5};
  const auto outcomes = verify_ports(ports, dynvale, nullptr);
  ASSERT_EQ(outcomes.size(), 6u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(outcomes[i].second, Outcome::ProbeFailed);
  EXPECT_EQ(outcomes[5].second, Outcome::NotChecked);
  EXPECT_EQ(port_check_word(Outcome::ProbeFailed), "probe_failed");
  EXPECT_EQ(port_check_word(Outcome::RateLimited), "rate_limited");
}

}  // namespace
}  // namespace korvane::dynvale_link
