// A channel member whose server joins a chain late, across three real servers on loopback: A
// (127.0.0.1) dials B (127.0.0.2); B links C (127.0.0.3) only when B's Admin asks (10100), so
// carol is on C and in #lobby before the B-C link forms. Once A has heard of C, A lists carol
// among #lobby's members (830) and a line alice says there on A reaches carol on C.

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data_roots/channel_seed.hpp"
#include "linked/linked_chain.hpp"
#include "linked/linked_whois.hpp"

namespace korvane::end_to_end {
namespace linked_chain_initial_members_end_to_end {

using namespace test_helpers;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kJoinType = 400;
constexpr std::uint16_t kPublicType = 402;
constexpr std::uint16_t kRelayedPublicType = 403;
constexpr std::uint16_t kMemberListEntryType = 825;
constexpr std::uint16_t kMemberListType = 830;
constexpr std::uint16_t kConnectType = 10100;
constexpr std::uint16_t kWhoisOnlineType = 604;
constexpr std::uint16_t kJoinAckType = 405;
constexpr auto kWait = std::chrono::seconds(60);

class LinkedChainInitialMembersTest : public LinkedChainFixture {
 protected:
  // The chain's data roots with #lobby on every server, where B's row for C never dials. B's
  // Admin badmin holds an account on A too, so that it keeps its level once B has taken A's list.
  void prepare() {
    const auto lobby = [](const db::MainDatabase& database) {
      store_seeded_channels(database, {{.name = "#lobby", .topic = "lobby"}});
    };
    const auto lobby_and_admin = [&](const db::MainDatabase& database) {
      lobby(database);
      store_account(database, "badmin", "badmin-pass", 3);
    };
    const auto b_waits_for_its_admin = [&](const db::MainDatabase& database) {
      lobby_and_admin(database);
      auto writer = database.writer();
      ASSERT_TRUE(writer);
      const std::string sql = "UPDATE linked_servers SET auto_reconnect = 0 WHERE hostname = '" + c.ip + "'";
      ASSERT_TRUE(db::execute_statement(*writer, sql).has_value());
    };
    ASSERT_NO_FATAL_FAILURE(
        prepare_linked_chain(a, b, c, scratch.path(), kChainSecret, lobby_and_admin, lobby, b_waits_for_its_admin));
  }

  // The members A's client reads in #lobby's list, asked again until `nick` is among them.
  static std::vector<std::string> members_until(LoopbackFrameConnection& client, const std::string& nick) {
    std::vector<std::string> names;
    const auto deadline = Clock::now() + kWait;
    while (Clock::now() < deadline) {
      names.clear();
      if (!client.send(kMemberListType, "#lobby")) return names;
      const auto frames = client.frames_until(kMemberListType, kWait);
      if (!frames) return names;
      for (const auto& frame : *frames) {
        if (frame.type != kMemberListEntryType) continue;
        const auto first = frame.payload.find(' ');
        const auto second = frame.payload.find(' ', first + 1);
        names.push_back(frame.payload.substr(first + 1, second - first - 1));
      }
      if (std::find(names.begin(), names.end(), nick) != names.end()) return names;
    }
    return names;
  }
};

TEST_F(LinkedChainInitialMembersTest, AMemberOnTheLateServerIsListedAndHearsTheFirstServersLines) {
  ASSERT_NO_FATAL_FAILURE(prepare());
  ASSERT_NO_FATAL_FAILURE(serve_linked_server(a));
  ASSERT_NO_FATAL_FAILURE(serve_linked_server(b));
  ASSERT_NO_FATAL_FAILURE(until_linked(b, a.ip, b, kWait, [&] { return all_stderr(); }));
  ASSERT_NO_FATAL_FAILURE(serve_linked_server(c));

  auto carol = log_in_to(c, "carol");
  auto alice = log_in_to(a, "alice");
  ASSERT_FALSE(HasFailure()) << all_stderr();
  ASSERT_TRUE(carol->send(kJoinType, "#lobby"));
  ASSERT_TRUE(carol->frames_until(kJoinAckType, kWait)) << all_stderr();
  ASSERT_TRUE(alice->send(kJoinType, "#lobby"));
  ASSERT_TRUE(alice->frames_until(kJoinAckType, kWait)) << all_stderr();

  auto admin = log_in_to(b, "badmin", "badmin-pass");
  ASSERT_FALSE(HasFailure()) << all_stderr();
  ASSERT_TRUE(admin->send(kConnectType, c.ip));
  ASSERT_TRUE(linked_notice_heard(a, "Server 127.0.0.3 linked thru 127.0.0.2.", kWait)) << all_stderr();
  ASSERT_TRUE(whois_until(*alice, "carol", kWhoisOnlineType, kWait)) << all_stderr();

  const auto members = members_until(*alice, "carol");
  EXPECT_EQ(std::count(members.begin(), members.end(), "carol"), 1) << ::testing::PrintToString(members) << all_stderr();
  EXPECT_EQ(std::count(members.begin(), members.end(), "alice"), 1) << ::testing::PrintToString(members);

  ASSERT_TRUE(alice->send(kPublicType, "#lobby hello from a"));
  const auto heard = carol->next_matching(
      [](const LoopbackFrame& f) { return f.type == kRelayedPublicType && f.payload == "#lobby alice hello from a"; },
      kWait);
  EXPECT_TRUE(heard) << all_stderr();
}

}  // namespace linked_chain_initial_members_end_to_end
}  // namespace korvane::end_to_end
