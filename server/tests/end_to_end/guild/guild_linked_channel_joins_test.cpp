// A channel that no server keeps, made by its first join, shared by guild peers and a server
// link: A (Al, 127.0.0.1) and B (Bt, 127.0.0.2) are guild peers and B dials C (127.0.0.3) by an
// ordinary server link. Users of A, B and C join one such channel in every order (one after the
// other, each join applied on B before the next, or all in the same instant), and each lists
// every member under the name its server shows it by (C shows A's user by its alias) and reads
// every other member's line; where the channel is made on B after A's user entered it, every
// server lists the members before the last one joins. The same holds for a channel whose members were in it when B was
// killed, once B is back, and once the link B-C has been disabled on C and enabled again.

#include <signal.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "linked/guild_network.hpp"
#include "linked/linked_chain.hpp"
#include "linked/linked_whois.hpp"
#include "linked/network_invariants.hpp"
#include "linked/network_topology.hpp"

namespace korvane::test_helpers {
// Named, so that its constants meet no other guild test's in a unity batch.
namespace guild_linked_channel_joins_end_to_end {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kA = 0, kB = 1, kC = 2;
constexpr std::uint16_t kPrivateMessage = 205, kJoin = 400, kPart = 401, kPublic = 402, kPublicText = 403,
                        kMemberList = 408, kWhoisAnswer = 604;
constexpr std::string_view kLinkSecret = "guild-channel-link-secret";
// Above the link's 60 s handshake limit and the guild's redials, for a network that forms.
constexpr auto kFormWait = 90s;
// Longer than any join, list or line takes to cross the network here.
constexpr auto kWait = 30s;

// Users may make a channel by joining it.
void let_users_create_channels(const db::MainDatabase& database) {
  auto writer = database.writer();
  ASSERT_TRUE(writer);
  ASSERT_TRUE(db::execute_statement(*writer, "UPDATE channel_runtime_policy SET allow_dynamic_create = 1").has_value());
}

struct JoinOrder {
  const char* label;
  const char* channel;
  std::vector<std::size_t> joiners;  // servers, in join order
  bool same_instant = false;
  // Before the last joiner joins, every server already lists the earlier joiners.
  bool listed_before_last = false;
};

// The chain fixture's three servers on .1, .2 and .3 (and their stop at the end), joined here as
// a guild pair with a link instead of a chain.
class GuildLinkedChannelJoinsTest : public LinkedChainFixture {
 protected:
  void SetUp() override {
    c.admin_bind = "127.0.0.1:" + std::to_string(c_console.port());
    ASSERT_NO_FATAL_FAILURE(prepare_linked_server(
        a, scratch.path() / "a", "Al", [&](const db::MainDatabase& database) {
          add_guild_peer_row(database, a, b);
          let_users_create_channels(database);
        },
        "watchera", serve_as_guild_peer));
    // C takes B's accounts: its observer holds an Elite account on B too.
    ASSERT_NO_FATAL_FAILURE(prepare_linked_server(
        b, scratch.path() / "b", "Bt",
        [&](const db::MainDatabase& database) {
          add_guild_peer_row(database, b, a);
          add_chain_link_row(database, c.ip, c.port(), kLinkSecret, true);
          store_account(database, "watcherc", "watch-pass", 4);
          let_users_create_channels(database);
        },
        "watcherb", serve_as_guild_peer));
    ASSERT_NO_FATAL_FAILURE(prepare_linked_server(
        c, scratch.path() / "c", "c",
        [&](const db::MainDatabase& database) {
          add_chain_link_row(database, b.ip, b.port(), kLinkSecret, false);
          let_users_create_channels(database);
        },
        "watcherc"));
    for (LinkedServer* server : servers) ASSERT_NO_FATAL_FAILURE(serve_linked_server(*server));
    ASSERT_NO_FATAL_FAILURE(until_whole());
    for (std::size_t at = 0; at < servers.size(); ++at) {
      users[at] = log_in_to(*servers[at], kNicks[at]);
      ASSERT_TRUE(users[at]) << all_stderr();
    }
    // Every server knows every user before anyone joins.
    for (std::size_t holder = 0; holder < servers.size(); ++holder) {
      for (std::size_t user = 0; user < servers.size(); ++user) {
        ASSERT_TRUE(whois_until(*servers[holder]->observer, seen_by(holder, user), kWhoisAnswer, kWait))
            << seen_by(holder, user) << " on " << servers[holder]->ip << "\n"
            << all_stderr();
      }
    }
  }

  // The link up and the guild peering formed: each server shows the others' observers.
  void until_whole() {
    ASSERT_NO_FATAL_FAILURE(until_linked(c, b.ip, c, kFormWait, [this] { return all_stderr(); }));
    for (std::size_t holder = 0; holder < servers.size(); ++holder) {
      for (std::size_t other = 0; other < servers.size(); ++other) {
        if (other == holder) continue;
        const std::string nick = servers[other]->observer_name + (holder == kC && other == kA ? "(Al)" : "");
        ASSERT_TRUE(whois_until(*servers[holder]->observer, nick, kWhoisAnswer, kFormWait))
            << nick << " on " << servers[holder]->ip << "\n"
            << all_stderr();
      }
    }
  }

  // The name server `holder` shows the user of server `user` by: A's user has its alias on C.
  static std::string seen_by(std::size_t holder, std::size_t user) {
    return std::string(kNicks[user]) + (holder == kC && user == kA ? "(Al)" : "");
  }

  // The user of `at` joins, and its join is applied on B: a private message it writes to B's
  // observer afterwards travels behind the join and is read there.
  void join_applied_on_b(std::size_t at, const std::string& channel) {
    LoopbackFrameConnection& user = *users[at];
    ASSERT_TRUE(user.send(kJoin, channel));
    const std::string own_row = channel + " " + kNicks[at] + " ";
    ASSERT_TRUE(user.next_matching(
        [&](const LoopbackFrame& f) { return f.type == kMemberList && f.payload.starts_with(own_row); }, kWait))
        << all_stderr();
    const std::string token = "joined-" + channel.substr(1) + "-" + kNicks[at];
    ASSERT_TRUE(user.send(kPrivateMessage, "watcherb " + token));
    ASSERT_TRUE(b.observer->next_matching(
        [&](const LoopbackFrame& f) { return f.type == kPrivateMessage && f.payload.ends_with(" " + token); }, kWait))
        << all_stderr();
  }

  // Every server (its observer, in the channel or not) lists exactly the members, each under the
  // name that server shows it by.
  void expect_listed_everywhere(const std::string& channel, const std::vector<std::size_t>& members) {
    for (std::size_t holder = 0; holder < servers.size(); ++holder) {
      std::set<std::string> expected;
      for (const std::size_t member : members) expected.insert(seen_by(holder, member));
      const auto listed = channel_members_until(*servers[holder]->observer, channel, expected, kWait);
      EXPECT_TRUE(listed.agrees) << servers[holder]->ip << " lists " << listed.last << "\n" << all_stderr();
    }
  }

  // Every joiner lists exactly the joiners, and reads each other joiner's line.
  void expect_shared(const std::string& channel, const std::vector<std::size_t>& joiners) {
    for (const std::size_t holder : joiners) {
      std::set<std::string> expected;
      for (const std::size_t member : joiners) expected.insert(seen_by(holder, member));
      const auto listed = channel_members_until(*users[holder], channel, expected, kWait);
      EXPECT_TRUE(listed.agrees) << kNicks[holder] << " lists " << listed.last << "\n" << all_stderr();
    }
    for (const std::size_t speaker : joiners) {
      const std::string line = "line-of-" + std::string(kNicks[speaker]) + "-in-" + channel.substr(1);
      ASSERT_TRUE(users[speaker]->send(kPublic, channel + " " + line));
      for (const std::size_t hearer : joiners) {
        if (hearer == speaker) continue;
        const std::string shown = channel + " " + seen_by(hearer, speaker) + " " + line;
        const auto heard = users[hearer]->next_matching(
            [&](const LoopbackFrame& f) { return f.type == kPublicText && f.payload == shown; }, kWait);
        EXPECT_TRUE(heard) << kNicks[hearer] << " did not read \"" << shown << "\"\n" << all_stderr();
      }
    }
  }

  static constexpr const char* kNicks[] = {"ann", "bob", "cid"};
  ReservedPort c_console;
  std::vector<LinkedServer*> servers{&a, &b, &c};
  std::unique_ptr<LoopbackFrameConnection> users[3];
};

TEST_F(GuildLinkedChannelJoinsTest, EveryJoinOrderListsEveryMemberAndCarriesLinesBothWays) {
  const std::vector<JoinOrder> orders{
      {"A then C", "#gz1", {kA, kC}},
      {"C then A", "#gz2", {kC, kA}},
      {"A, B, C", "#gz3", {kA, kB, kC}},
      {"C, B, A", "#gz4", {kC, kB, kA}},
      {"B, A, C", "#gz5", {kB, kA, kC}},
      {"all three at once", "#gz6", {kA, kB, kC}, true},
      // B's own user makes the channel on B after A's user is in it: C lists both before its
      // own user joins.
      {"A, B, then C listed before C joins", "#gz7", {kA, kB, kC}, false, true},
      {"A, C, then B listed before B joins", "#gz8", {kA, kC, kB}, false, true},
      {"C, A, then B listed before B joins", "#gz9", {kC, kA, kB}, false, true},
  };
  for (const auto& order : orders) {
    SCOPED_TRACE(order.label);
    if (order.same_instant) {
      for (const std::size_t at : order.joiners) ASSERT_TRUE(users[at]->send(kJoin, order.channel));
    } else {
      for (std::size_t index = 0; index < order.joiners.size(); ++index) {
        if (order.listed_before_last && index + 1 == order.joiners.size()) {
          const std::vector<std::size_t> earlier(order.joiners.begin(), order.joiners.end() - 1);
          ASSERT_NO_FATAL_FAILURE(expect_listed_everywhere(order.channel, earlier));
        }
        ASSERT_NO_FATAL_FAILURE(join_applied_on_b(order.joiners[index], order.channel));
      }
    }
    if (order.listed_before_last) {
      ASSERT_NO_FATAL_FAILURE(expect_listed_everywhere(order.channel, order.joiners));
    }
    ASSERT_NO_FATAL_FAILURE(expect_shared(order.channel, order.joiners));
    for (const std::size_t at : order.joiners) ASSERT_TRUE(users[at]->send(kPart, order.channel));
  }
}

// B dies with the channel shared; when it is back, A's and C's users find each other in it again.
TEST_F(GuildLinkedChannelJoinsTest, AChannelStaysSharedAcrossARestartOfB) {
  const std::string channel = "#gzr";
  ASSERT_NO_FATAL_FAILURE(join_applied_on_b(kC, channel));
  ASSERT_NO_FATAL_FAILURE(join_applied_on_b(kA, channel));
  ASSERT_NO_FATAL_FAILURE(expect_shared(channel, {kA, kC}));

  b.process->signal(SIGKILL);
  (void)b.process->finish_within(30s);
  users[kB].reset();
  ASSERT_NO_FATAL_FAILURE(serve_linked_server(b));
  ASSERT_NO_FATAL_FAILURE(until_whole());
  ASSERT_TRUE(whois_until(*c.observer, "ann(Al)", kWhoisAnswer, kWait)) << all_stderr();
  ASSERT_TRUE(whois_until(*a.observer, "cid", kWhoisAnswer, kWait)) << all_stderr();
  ASSERT_NO_FATAL_FAILURE(expect_shared(channel, {kA, kC}));
}

// C's link to B goes and comes back while A's and C's users share the channel: once B lists C's
// user again, each side lists the other's user in it and reads its lines.
TEST_F(GuildLinkedChannelJoinsTest, AChannelStaysSharedAcrossARelinkBehindAGuildPeer) {
  const std::string channel = "#gzl";
  ASSERT_NO_FATAL_FAILURE(join_applied_on_b(kA, channel));
  ASSERT_NO_FATAL_FAILURE(join_applied_on_b(kC, channel));
  ASSERT_NO_FATAL_FAILURE(expect_shared(channel, {kA, kC}));

  ASSERT_NO_FATAL_FAILURE(put_linked_server_enabled(c_console.port(), b, false));
  ASSERT_TRUE(whois_not_online_until(*b.observer, "cid", kWait)) << all_stderr();
  ASSERT_NO_FATAL_FAILURE(put_linked_server_enabled(c_console.port(), b, true));
  ASSERT_TRUE(whois_until(*c.observer, "ann(Al)", kWhoisAnswer, kFormWait)) << all_stderr();
  ASSERT_TRUE(whois_until(*a.observer, "cid", kWhoisAnswer, kFormWait)) << all_stderr();
  ASSERT_NO_FATAL_FAILURE(expect_listed_everywhere(channel, {kA, kC}));
  ASSERT_NO_FATAL_FAILURE(expect_shared(channel, {kA, kC}));
}

}  // namespace
}  // namespace guild_linked_channel_joins_end_to_end
}  // namespace korvane::test_helpers
