// The network checker over three real servers in a chain on loopback, A (127.0.0.1) dialing B
// (127.0.0.2) and B dialing C (127.0.0.3): a seeded random schedule of logins, logouts, private
// messages, messages for registered users who are not online and channel lines, with B killed
// and started again between them (sometimes with one name logged in on both sides meanwhile),
// and the invariants checked on every server after each step. One registered account lives on A
// and one on C before the links form, and the checked channel is registered on all three. The seeds are KORVANE_NETWORK_SEEDS, or three fixed ones;
// scripts/network_check.sh runs many against the release build. Each seed prints its figures.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data_roots/channel_seed.hpp"
#include "linked/link_lists.hpp"
#include "linked/linked_chain.hpp"
#include "linked/network_checker.hpp"

namespace korvane::end_to_end {
namespace network_checker_end_to_end {

using namespace test_helpers;

constexpr int kStepsPerSeed = 40;

class NetworkCheckerTest : public LinkedChainFixture, public ::testing::WithParamInterface<std::uint32_t> {
 protected:
  // B started again on its data root, linked to A and to C once more.
  void restart_middle(LinkedServer& killed) {
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(killed));
    const auto lists = [this] { return link_list(a, kChainWait) + link_list(c, kChainWait) + all_stderr(); };
    ASSERT_TRUE(listed_until(a, c, kChainWait)) << lists();
    ASSERT_TRUE(listed_until(c, a, kChainWait)) << lists();
  }
};

TEST_P(NetworkCheckerTest, EveryServerAgreesAfterEveryStep) {
  const std::uint32_t seed = GetParam();
  // The checked channel is registered on every server; one account lives on each end.
  const auto rows = [](const char* account) {
    return [account](const db::MainDatabase& database) {
      store_seeded_channels(database, {{.name = NetworkChecker::kChannel, .topic = "checked"}});
      if (account != nullptr) store_account(database, account, NetworkChecker::kUserPassword, 1);
    };
  };
  ASSERT_NO_FATAL_FAILURE(start_chain(rows("rega"), rows(nullptr), rows("regc")));
  NetworkChecker checker(seed, {&a, &b, &c}, {"rega", "regc"},
                         [this](LinkedServer& killed) { restart_middle(killed); }, [this] { return all_stderr(); });
  checker.run(kStepsPerSeed);
  const auto& figures = checker.figures();
  std::printf("network check seed %u: %d actions, %d faults, %d invariant checks, %d messages, %d offline messages "
              "(%d not checked: kept on a server killed before their reader came), %d names held on both sides\n",
              seed, figures.actions, figures.faults, figures.checks, figures.messages, figures.offline_messages,
              figures.unchecked_offline, figures.collisions);
}

INSTANTIATE_TEST_SUITE_P(Seeds, NetworkCheckerTest, ::testing::ValuesIn(network_check_seeds({1, 2, 3})),
                         [](const ::testing::TestParamInfo<std::uint32_t>& info) {
                           return "seed" + std::to_string(info.param);
                         });

}  // namespace network_checker_end_to_end
}  // namespace korvane::end_to_end
