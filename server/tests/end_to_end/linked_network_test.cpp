// Two real servers become one network: the dialer holds 5,000 registered accounts and ten bans,
// and the login timeout is also the initial-phase deadline of a link. With alice online on the
// dialer and bob on the listener, the dialer's operator starts the link: each side answers whois
// of the other's user from the link and the link stays up. The bans and accounts go only from the
// accepting side, and a dialling side keeps its own, so the listener's lists stay its own. A
// dialer killed while linked takes its users with it at once.

#include <signal.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/accounts/account_lookups.hpp"
#include "storage/bans/ban_store.hpp"
#include "storage/db/random_uuid.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "linked_pair.hpp"
#include "shared_password_accounts.hpp"

namespace korvane::end_to_end {
namespace linked_network_end_to_end {

using namespace test_helpers;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kDialerAccounts = 5000;
constexpr std::size_t kDialerBans = 10;
constexpr std::string_view kAlicePassword = "alice-pass";
// The sanitized build needs about eleven seconds for the listener's part of the link on an idle
// machine, and several times that on a busy one.
constexpr auto kWait = std::chrono::seconds(180);
constexpr std::uint64_t kSanitizedLoginTimeoutSeconds = 120;

// The dialer's registered accounts: alice and the members that make up the count.
std::vector<std::string> dialer_account_names() {
  std::vector<std::string> names{"alice"};
  for (std::size_t i = 1; i < kDialerAccounts; ++i) names.push_back("member-" + std::to_string(i));
  return names;
}

std::string banned_name(std::size_t i) { return "banned-" + std::to_string(i); }

void store_bans(const db::MainDatabase& database) {
  for (std::size_t i = 0; i < kDialerBans; ++i) {
    auto id = db::random_uuid_v4();
    ASSERT_TRUE(id);
    bans::NewBan ban;
    ban.id = *id;
    ban.username = banned_name(i);
    ban.ip_address = "*";
    ban.admin = "e2e";
    ban.reason = "test ban";
    ban.banned_at_utc = "2026-01-02T03:04:05Z";
    ban.banned_at = 1767323045;
    ASSERT_TRUE(bans::insert_ban(database, ban));
  }
}

// The whois answer of `type` (604 online, 605 not online) for `nick`, asked again until it comes
// within the limit; other answers meanwhile are passed over.
std::optional<LoopbackFrame> whois_until(LoopbackFrameConnection& client, const std::string& nick, std::uint16_t type,
                                         Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (!client.send(603, nick)) return std::nullopt;
    const auto slice = std::min<Clock::duration>(std::chrono::milliseconds(100), deadline - Clock::now());
    const auto answer = client.next_matching(
        [&](const LoopbackFrame& f) { return f.type == type && f.payload.starts_with(nick + " "); }, slice);
    if (answer) return answer;
  }
  return std::nullopt;
}

// The linked form of a whois answer a User reads: the user's name first and the state "Remote".
void expect_linked_whois(const std::optional<LoopbackFrame>& answer, const std::string& nick) {
  ASSERT_TRUE(answer) << nick;
  EXPECT_TRUE(answer->payload.starts_with(nick + " \"User")) << answer->payload;
  EXPECT_NE(answer->payload.find(" \"Remote\" "), std::string::npos) << answer->payload;
}

class LinkedNetworkTest : public LinkedPairFixture {
 protected:
  // The login timeout is also the deadline of a link's initial phase, by which the listener must
  // have read and stored the dialer's whole state.
  void prepare_network(std::uint64_t login_timeout_seconds = kSanitizedLoginTimeoutSeconds) {
    ASSERT_NO_FATAL_FAILURE(prepare_pair(
        "pair-secret",
        [](const db::MainDatabase& database) {
          ASSERT_NO_FATAL_FAILURE(store_accounts_with_one_password(database, dialer_account_names(), kAlicePassword));
          ASSERT_NO_FATAL_FAILURE(store_bans(database));
        },
        [&](open_nap_settings::OpenNapSettings& settings) {
          settings.login_timeout = open_nap_settings::LoginTimeout{login_timeout_seconds, 0};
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

  // Linked with users online: the link stays up and whois keeps answering; after both servers
  // stopped, the listener's database holds none of the dialer's accounts or bans, since a link
  // it accepted sends its own lists and the dialling side keeps its own.
  void expect_one_network_each_keeping_its_lists() {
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
    EXPECT_FALSE(held.contains(dialer_account_names().front())) << "the listener holds " << held.size();
    const auto ban = bans::find_bans_for_target(*database, banned_name(0));
    ASSERT_TRUE(ban) << ban.error().debug_string();
    EXPECT_FALSE(ban->has_value()) << banned_name(0);
  }

  std::unique_ptr<LoopbackFrameConnection> alice;
  std::unique_ptr<LoopbackFrameConnection> bob;
};

TEST_F(LinkedNetworkTest, UsersOfEachSideAreKnownOnTheOtherAndTheLinkStaysUp) {
  ASSERT_NO_FATAL_FAILURE(prepare_network());
  expect_one_network_each_keeping_its_lists();
}

// The same within an initial phase of two seconds. The sanitized build of the tests takes about
// eleven seconds for the listener's part (about half reading the 5,000 account frames, half
// storing them), so this runs only when asked for (--gtest_also_run_disabled_tests), in a build
// without sanitizers.
TEST_F(LinkedNetworkTest, DISABLED_TheSameWithinATwoSecondInitialPhase) {
  ASSERT_NO_FATAL_FAILURE(prepare_network(2));
  expect_one_network_each_keeping_its_lists();
}

TEST_F(LinkedNetworkTest, ADialerKilledWhileLinkedTakesItsUsersWithItAtOnce) {
  ASSERT_NO_FATAL_FAILURE(prepare_network());
  ASSERT_NO_FATAL_FAILURE(link_with_users_online());

  dialer.process->signal(SIGKILL);
  // Not online any more, within a second: the listener knows no alice of its own, so whois is
  // answered with the unknown-user notices (404) and no 604.
  const auto gone = [&] {
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < deadline) {
      if (!bob->send(603, "alice")) return false;
      bool online = false;
      bool noticed = false;
      while (!online && !noticed) {
        const auto frame = bob->next(std::chrono::milliseconds(100));
        if (!frame) break;
        online = frame->type == 604 && frame->payload.starts_with("alice ");
        noticed = frame->type == 404;
      }
      if (noticed) return true;
    }
    return false;
  };
  EXPECT_TRUE(gone()) << listener.process->err_text();
  EXPECT_TRUE(listener.process->wait_for_err(std::string(kLinkEndedLine) + "127.0.0.1 close_code=", kWait))
      << listener.process->err_text();
  stop(listener);
}

}  // namespace linked_network_end_to_end
}  // namespace korvane::end_to_end
