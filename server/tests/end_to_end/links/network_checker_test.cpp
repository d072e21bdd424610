// The network checker over three real servers in a chain on loopback, A (127.0.0.1) dialing B
// (127.0.0.2) and B dialing C (127.0.0.3): a seeded random schedule of logins, logouts, private
// messages, messages for registered users who are not online, channel lines, registrations and
// share changes, with any server killed and started again and either link disabled and enabled
// again over the dialling server's admin API between them (sometimes with one name logged in on
// both sides of the split meanwhile), and the invariants checked on every server after each
// step. One registered account lives on A and one on C before the links form, and the checked
// channel is registered on all three. The seeds are KORVANE_NETWORK_SEEDS, or three fixed ones;
// scripts/network_check.sh runs many against the release build. Each seed prints its figures.

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data_roots/channel_seed.hpp"
#include "linked/link_lists.hpp"
#include "linked/linked_chain.hpp"
#include "linked/network_checker.hpp"
#include "linked/network_race_checker.hpp"
#include "linked/network_topology.hpp"

namespace korvane::end_to_end {
namespace network_checker_end_to_end {

using namespace test_helpers;

constexpr int kStepsPerSeed = 40;
constexpr int kRaceStepsPerSeed = 30;
// The shortest period of the servers' pushes of the totals to their users.
constexpr std::uint64_t kStatsPushSeconds = 15;

class NetworkCheckerTest : public LinkedChainFixture, public ::testing::WithParamInterface<std::uint32_t> {
 protected:
  NetworkCheckerTest() {
    for (std::size_t i = 0; i < servers.size(); ++i) {
      servers[i]->admin_bind = "127.0.0.1:" + std::to_string(consoles[i].port());
      servers[i]->stats_push_secs = kStatsPushSeconds;
    }
  }

  // The chain whole again: A's link list names C behind B, and C's names A, and every server
  // shows every other's observer online (a link list names a server before its users have all
  // arrived). A refused dial writes no line on either side, so a failure prints each server's
  // list and what its operator was told.
  void until_whole() {
    const auto lists = [this] {
      std::string text = all_stderr();
      for (LinkedServer* server : servers) {
        text += server->ip + "'s operator read:\n" + operator_notices_read(*server);
        text += link_list(*server, kChainWait);
      }
      return text;
    };
    ASSERT_TRUE(listed_until(a, c, kChainWait)) << lists();
    ASSERT_TRUE(listed_until(c, a, kChainWait)) << lists();
    ASSERT_TRUE(observers_seen_until(chain(), kChainWait)) << lists();
  }

  // The seed's run of `steps` on the chain, its figures printed. The checked channel is
  // registered on every server; one account lives on each end.
  template <class Checker>
  void check(int steps) {
    const std::uint32_t seed = GetParam();
    const auto rows = [](const char* account) {
      return [account](const db::MainDatabase& database) {
        store_seeded_channels(database, {{.name = NetworkChecker::kChannel, .topic = "checked"}});
        if (account != nullptr) store_account(database, account, NetworkChecker::kUserPassword, 1);
      };
    };
    ASSERT_NO_FATAL_FAILURE(start_chain(rows("rega"), rows(nullptr), rows("regc")));
    ASSERT_NO_FATAL_FAILURE(until_whole());
    Checker checker(seed, chain(), {{"rega", 0}, {"regc", 2}});
    checker.check_totals = true;
    checker.check_file_totals = true;
    checker.run(steps);
    print_network_check_figures(seed, checker.figures());
  }

  NetworkTopology chain() {
    NetworkTopology topology;
    topology.servers = servers;
    topology.links = {{.dialer = 0, .dialed = 1}, {.dialer = 1, .dialed = 2}};
    topology.restart = [this](std::size_t at) {
      ASSERT_NO_FATAL_FAILURE(serve_linked_server(*servers[at]));
      ASSERT_NO_FATAL_FAILURE(until_whole());
    };
    topology.start_again = [this](std::size_t at) { ASSERT_NO_FATAL_FAILURE(serve_linked_server(*servers[at])); };
    topology.until_whole = [this] { ASSERT_NO_FATAL_FAILURE(until_whole()); };
    // The dialler's row for the dialled server; once disabled, the dialled server's operator is
    // told the dialler disconnected.
    topology.set_link_enabled = [this](std::size_t link, bool enabled) {
      LinkedServer& dialer = *servers[link];
      LinkedServer& dialed = *servers[link + 1];
      while (dialed.observer->next(std::chrono::milliseconds(0))) {
      }
      ASSERT_NO_FATAL_FAILURE(put_linked_server_enabled(consoles[link].port(), dialed, enabled));
      if (enabled) {
        ASSERT_NO_FATAL_FAILURE(until_whole());
      } else {
        ASSERT_TRUE(linked_notice_heard(dialed, "Disconnected from " + dialer.ip, kChainWait)) << all_stderr();
      }
    };
    topology.logs = [this] { return all_stderr(); };
    return topology;
  }

  std::vector<LinkedServer*> servers{&a, &b, &c};
  std::array<ReservedPort, 3> consoles;
};

std::string seed_name(const ::testing::TestParamInfo<std::uint32_t>& info) {
  return "seed" + std::to_string(info.param);
}

TEST_P(NetworkCheckerTest, EveryServerAgreesAfterEveryStep) { check<NetworkChecker>(kStepsPerSeed); }

INSTANTIATE_TEST_SUITE_P(Seeds, NetworkCheckerTest, ::testing::ValuesIn(network_check_seeds({1, 2, 3})), seed_name);

// Race mode: actions fired in the same instant among the steps.
class NetworkRaceCheckerTest : public NetworkCheckerTest {};

TEST_P(NetworkRaceCheckerTest, EveryMessageIsAnsweredOnceAndEveryNameHeldOnce) {
  check<RacingNetworkChecker>(kRaceStepsPerSeed);
}

INSTANTIATE_TEST_SUITE_P(Seeds, NetworkRaceCheckerTest, ::testing::ValuesIn(network_check_seeds({1, 2, 3})),
                         seed_name);



}  // namespace network_checker_end_to_end
}  // namespace korvane::end_to_end
