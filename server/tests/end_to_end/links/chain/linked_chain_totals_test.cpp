// The network's totals (214) over the chain A-B-C after a fault the network heals: C killed and
// started again, or A's link to B disabled and enabled again. alice shares a file on A and carol
// one on C. Linked servers report their figures to each other once a minute; a server that joins
// the network again must count the servers behind its new neighbour as soon as the chain is
// whole, not at their next report. Each case waits for the report of the server whose figures
// are at stake (its count reaching the far end), then makes the fault, so that the check ends
// long before that server reports again.

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "linked/link_lists.hpp"
#include "linked/linked_chain.hpp"
#include "linked/network_invariants.hpp"
#include "linked/network_topology.hpp"
#include "settings/store/settings_sections_store.hpp"

namespace korvane::end_to_end {
namespace linked_chain_totals_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::uint16_t kAddFile = 100;
// Well inside the minute between two reports of a server.
constexpr auto kAtOnce = 10s;
// One report period of the servers' figures, and a margin.
constexpr auto kReportPeriod = 75s;

enum class Fault { restart_c, toggle_a_to_b };

struct TotalsCase {
  const char* name;
  Fault fault;
};
void PrintTo(const TotalsCase& totals, std::ostream* out) { *out << totals.name; }

class LinkedChainTotalsTest : public LinkedChainFixture, public ::testing::WithParamInterface<TotalsCase> {
 protected:
  // Shares count as soon as they are sent.
  static void shares_at_once(const db::MainDatabase& database) {
    adjust_stored_settings(database, [](open_nap_settings::OpenNapSettings& settings) {
      settings.force_enter.share_settle_secs = 1;
    });
  }

  void SetUp() override {
    a.admin_bind = "127.0.0.1:" + std::to_string(a_console.port());
    ASSERT_NO_FATAL_FAILURE(start_chain(shares_at_once, shares_at_once, shares_at_once));
    alice = sharing_user(a, "alice");
    carol = sharing_user(c, "carol");
  }

  void TearDown() override {
    alice.reset();
    carol.reset();
    LinkedChainFixture::TearDown();
  }

  static std::unique_ptr<LoopbackFrameConnection> sharing_user(const LinkedServer& server, const std::string& nick) {
    auto client = log_in_to(server, nick);
    EXPECT_TRUE(client->send(kAddFile, "\"C:\\shared\\" + nick + ".mp3\" 0123456789abcdef 5000000 128 44100 200"));
    return client;
  }

  // Every running server counts `users` and `files` within the bound.
  void every_server_counts(std::int64_t users, std::int64_t files, std::chrono::seconds within) {
    for (LinkedServer* server : {&a, &b, &c}) {
      const AgreementAnswer totals = network_totals_until(*server->observer, users, files, within);
      EXPECT_TRUE(totals.agrees) << server->ip << " counts \"" << totals.last << "\", not " << users << " users and "
                                 << files << " files\n" << all_stderr();
    }
  }

  void until_whole() {
    ASSERT_TRUE(listed_until(a, c, kChainWait)) << link_list(a, 5s) << all_stderr();
    ASSERT_TRUE(listed_until(c, a, kChainWait)) << link_list(c, 5s) << all_stderr();
  }

  ReservedPort a_console;
  std::unique_ptr<LoopbackFrameConnection> alice;
  std::unique_ptr<LoopbackFrameConnection> carol;
};

// Each server's observer and its console's own user, and the two sharing users.
constexpr std::int64_t kWholeNetworkUsers = 3 * 2 + 2;

TEST_P(LinkedChainTotalsTest, EveryServerCountsTheWholeNetworkOnceTheChainIsWholeAgain) {
  const TotalsCase& totals = GetParam();
  if (totals.fault == Fault::restart_c) {
    // C counts A's figures once A has reported alice's file.
    ASSERT_TRUE(network_totals_until(*c.observer, kWholeNetworkUsers, 2, kReportPeriod).agrees) << all_stderr();
    c.process->signal(SIGKILL);
    (void)c.process->finish_within(std::chrono::milliseconds(30000));
    carol.reset();
    c.observer.reset();
    c.process.reset();
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(c));
    ASSERT_NO_FATAL_FAILURE(until_whole());
    // carol went with C; C counts A's figures again, which A does not report anew for a minute.
    every_server_counts(kWholeNetworkUsers - 1, 1, kAtOnce);
  } else {
    // A counts C's figures once C has reported carol's file.
    ASSERT_TRUE(network_totals_until(*a.observer, kWholeNetworkUsers, 2, kReportPeriod).agrees) << all_stderr();
    ASSERT_NO_FATAL_FAILURE(put_linked_server_enabled(a_console.port(), b, false));
    ASSERT_TRUE(linked_notice_heard(b, "Disconnected from " + a.ip, kChainWait)) << all_stderr();
    ASSERT_NO_FATAL_FAILURE(put_linked_server_enabled(a_console.port(), b, true));
    ASSERT_NO_FATAL_FAILURE(until_whole());
    // A counts C's figures again, which C does not report anew for a minute.
    every_server_counts(kWholeNetworkUsers, 2, kAtOnce);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, LinkedChainTotalsTest,
                         ::testing::Values(TotalsCase{"CKilledAndRestarted", Fault::restart_c},
                                           TotalsCase{"ALinkToBDisabledAndEnabled", Fault::toggle_a_to_b}),
                         [](const ::testing::TestParamInfo<TotalsCase>& info) { return std::string(info.param.name); });

}  // namespace linked_chain_totals_end_to_end
}  // namespace korvane::end_to_end
