// Two real servers become one network: the dialer holds 5,000 registered accounts and ten bans,
// both send bans and registered accounts to their peers (each keeps the other's beside its own,
// the listener taking the dialer's where both hold one), and the login timeout is also the initial-phase deadline of a link. With alice
// online on the dialer and bob on the listener, the dialer's operator starts the link: each side
// answers whois of the other's user from the link, the link stays up, and the listener keeps the
// dialer's accounts and bans. A dialer killed while linked takes its users with it at once.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/accounts/account_lookups.hpp"
#include "storage/bans/ban_store.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "linked/linked_pair.hpp"
#include "linked/linked_server_rows.hpp"
#include "linked/linked_whois.hpp"
#include "data_roots/shared_password_accounts.hpp"

namespace korvane::end_to_end {
namespace linked_network_end_to_end {

using namespace test_helpers;

constexpr std::size_t kDialerAccounts = 5000;
constexpr std::size_t kDialerBans = 10;
constexpr std::string_view kAlicePassword = "alice-pass";
// The sanitized build needs about eleven seconds for the listener's part of the link on an idle
// machine, and several times that on a busy one.
constexpr auto kWait = std::chrono::seconds(180);
constexpr auto kSanitizedInitialPhase = std::chrono::seconds(120);
// The short initial phase, or five times the dialer's seeding time where that is longer: two idle
// cores of the machine these figures come from seed in about 0.6 s and the listener's whole part
// takes about 1.4 s there; three busy loops on the same two cores double both.
constexpr auto kShortInitialPhase = std::chrono::seconds(2);
constexpr int kShortPhasePerSeedingTime = 5;

// The dialer's registered accounts: alice and the members that make up the count.
std::vector<std::string> dialer_account_names() {
  std::vector<std::string> names{"alice"};
  for (std::size_t i = 1; i < kDialerAccounts; ++i) names.push_back("member-" + std::to_string(i));
  return names;
}

std::string banned_name(std::size_t i) { return "banned-" + std::to_string(i); }

void store_bans(const db::MainDatabase& database) {
  for (std::size_t i = 0; i < kDialerBans; ++i) ASSERT_NO_FATAL_FAILURE(store_user_ban(database, banned_name(i)));
}

class LinkedNetworkTest : public LinkedPairFixture {
 protected:
  // The login timeout is also the deadline of a link's initial phase, by which the listener must
  // have read and stored the dialer's whole state.
  void prepare_network(std::chrono::milliseconds initial_phase = kSanitizedInitialPhase) {
    prepare_network_with([&](std::chrono::nanoseconds) { return initial_phase; });
  }

  // The initial phase chosen once the dialer's accounts are stored, from how long this machine
  // took to store them (the listener's part is mostly the same kind of work): the dialer is
  // prepared before the listener, whose deadline is the one that counts.
  void prepare_network_with(const std::function<std::chrono::milliseconds(std::chrono::nanoseconds)>& phase_for) {
    std::chrono::nanoseconds seeding{};
    ASSERT_NO_FATAL_FAILURE(prepare_pair(
        "pair-secret",
        [&](const db::MainDatabase& database) {
          const auto started = std::chrono::steady_clock::now();
          ASSERT_NO_FATAL_FAILURE(store_accounts_with_one_password(database, dialer_account_names(), kAlicePassword));
          seeding = std::chrono::steady_clock::now() - started;
          ASSERT_NO_FATAL_FAILURE(store_bans(database));
        },
        [&](open_nap_settings::OpenNapSettings& settings) {
          const auto phase = phase_for(seeding);
          const auto whole = std::chrono::floor<std::chrono::seconds>(phase);
          settings.login_timeout = open_nap_settings::LoginTimeout{
              static_cast<std::uint64_t>(whole.count()),
              static_cast<std::uint32_t>(std::chrono::nanoseconds(phase - whole).count())};
        },
        /*dials_at_start=*/false));
  }

  // alice on the dialer and bob on the listener, both logged in before the link starts; then the
  // link, once each side answers whois of the other side's user.
  void link_with_users_online() {
    ASSERT_NO_FATAL_FAILURE(serve(listener));
    ASSERT_NO_FATAL_FAILURE(serve(dialer));
    alice = log_in(dialer, "alice", kAlicePassword);
    bob = log_in(listener, "bob", "bob-pass");
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(start_dialing());
    ASSERT_TRUE(dialer_linked([&] { alice = log_in(dialer, "alice", kAlicePassword); })) << both_stderr();
    expect_linked_whois(whois_until(*bob, "alice", 604, kWait), "alice");
    expect_linked_whois(whois_until(*alice, "bob", 604, kWait), "bob");
    if (HasFailure()) FAIL() << both_stderr();
  }

  std::unique_ptr<LoopbackFrameConnection> log_in(PairServer& server, std::string_view nick,
                                                  std::string_view password) {
    auto client = std::make_unique<LoopbackFrameConnection>(server.ip, server.port());
    EXPECT_TRUE(client->send(2, client_login_payload(nick, password)));
    const auto ack = client->next(std::chrono::seconds(10));
    EXPECT_TRUE(ack && ack->type == 3) << server.process->err_text();
    return client;
  }

  // Linked with users online: the link stays up and whois keeps answering, and after both
  // servers stopped the listener's database holds the dialer's accounts and bans.
  void expect_one_network_keeping_the_dialers_lists() {
    ASSERT_NO_FATAL_FAILURE(link_with_users_online());
    EXPECT_FALSE(link_end_within(std::chrono::seconds(5))) << both_stderr();
    expect_linked_whois(whois_until(*bob, "alice", 604, std::chrono::seconds(10)), "alice");
    expect_linked_whois(whois_until(*alice, "bob", 604, std::chrono::seconds(10)), "bob");

    stop(dialer);
    stop(listener);
    auto database = db::schema::open_main_database(listener.root / "main.sqlite");
    ASSERT_TRUE(database) << database.error().message();
    auto registered = accounts::list_registered_users_with_levels(*database);
    ASSERT_TRUE(registered) << registered.error().debug_string();
    std::set<std::string> held;
    for (const auto& [name, level] : *registered) held.insert(name);
    std::size_t missing = 0;
    for (const std::string& name : dialer_account_names()) missing += held.contains(name) ? 0 : 1;
    EXPECT_EQ(missing, 0u) << "of " << kDialerAccounts << " accounts; the listener holds " << held.size();
    for (std::size_t i = 0; i < kDialerBans; ++i) {
      const auto ban = bans::find_bans_for_target(*database, banned_name(i));
      ASSERT_TRUE(ban) << ban.error().debug_string();
      EXPECT_TRUE(ban->has_value()) << banned_name(i);
    }
  }

  std::unique_ptr<LoopbackFrameConnection> alice;
  std::unique_ptr<LoopbackFrameConnection> bob;
};

TEST_F(LinkedNetworkTest, UsersOfEachSideAreKnownOnTheOtherAndTheListenerKeepsTheDialersAccountsAndBans) {
  ASSERT_NO_FATAL_FAILURE(prepare_network());
  expect_one_network_keeping_the_dialers_lists();
}

// The same within an initial phase of two seconds, against a release server (the test command
// runs the end-to-end tests against one too). A sanitized server takes about eleven seconds for
// the listener's part (about half reading the 5,000 account frames, half storing them), so
// against it this is skipped. On a machine slower or busier than an idle one the phase is longer
// in proportion to the dialer's seeding time: how fast the store is is the link benchmark's to
// judge, this test checks that a tight deadline the state fits in keeps the link.
TEST_F(LinkedNetworkTest, TheSameWithinATwoSecondInitialPhase) {
  if (server_binary_is_sanitized()) {
    GTEST_SKIP() << "needs a release server (KORVANE_SERVER_BINARY): the sanitized one cannot take 5,000 accounts "
                    "within two seconds";
  }
  ASSERT_NO_FATAL_FAILURE(prepare_network_with([](std::chrono::nanoseconds seeding) {
    return std::max<std::chrono::milliseconds>(
        kShortInitialPhase, std::chrono::ceil<std::chrono::milliseconds>(kShortPhasePerSeedingTime * seeding));
  }));
  expect_one_network_keeping_the_dialers_lists();
}

TEST_F(LinkedNetworkTest, ADialerKilledWhileLinkedTakesItsUsersWithItAtOnce) {
  ASSERT_NO_FATAL_FAILURE(prepare_network());
  ASSERT_NO_FATAL_FAILURE(link_with_users_online());

  dialer.process->signal(SIGKILL);
  // Not online any more: the listener answers from alice's account, which the link brought, at
  // the level the dialer holds it.
  const auto offline = whois_until(*bob, "alice", 605, std::chrono::seconds(1));
  ASSERT_TRUE(offline) << listener.process->err_text();
  EXPECT_NE(offline->payload.find("User"), std::string::npos) << offline->payload;
  EXPECT_TRUE(listener.process->wait_for_err(std::string(kLinkEndedLine) + "127.0.0.1 close_code=", kWait))
      << listener.process->err_text();
  stop(listener);
}

}  // namespace linked_network_end_to_end
}  // namespace korvane::end_to_end
