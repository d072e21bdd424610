// Bans that the far end of a chain held before the links formed, across three real servers on
// loopback: A (127.0.0.1) dials B (127.0.0.2) and B dials C (127.0.0.3), A's link forming first.
// C's ban reaches B in the B-C initial state, after the A-B link formed, and B passes it on to A as
// a ban set on a linked server: A lists it, and refuses the banned name's login.

#include <algorithm>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "linked/linked_chain.hpp"
#include "linked/linked_server_rows.hpp"

namespace korvane::end_to_end {
namespace linked_chain_ban_spread_end_to_end {

using namespace test_helpers;

constexpr std::uint16_t kLoginAckType = 3;
constexpr std::uint16_t kBanListType = 615;
constexpr std::uint16_t kBanListEntryType = 616;
constexpr std::uint16_t kWallopType = 627;
constexpr auto kWait = std::chrono::seconds(60);
constexpr std::string_view kBannedOnC = "mallory";

class LinkedChainBanSpreadTest : public LinkedChainFixture {
 protected:
  // Whether the server's ban list, asked for once, names the user.
  bool lists_ban_of(LinkedServer& server, std::string_view name) {
    EXPECT_TRUE(server.observer->send(kBanListType, ""));
    const auto frames = server.observer->frames_until(kBanListType, kWait);
    EXPECT_TRUE(frames) << all_stderr();
    if (!frames) return false;
    return std::ranges::any_of(*frames, [&](const LoopbackFrame& f) {
      return f.type == kBanListEntryType && f.payload.starts_with(std::string(name) + " ");
    });
  }
};

TEST_F(LinkedChainBanSpreadTest, ABanLearntInALaterLinksStateReachesTheWholeChain) {
  ASSERT_NO_FATAL_FAILURE(
      start_chain({}, {}, [](const db::MainDatabase& database) { store_user_ban(database, kBannedOnC); }));
  // A wallop C makes now travels behind what B passed on when it took C's state.
  ASSERT_TRUE(c.observer->send(kWallopType, "state taken"));
  const std::string wallop = c.observer_name + " state taken";
  for (LinkedServer* server : {&b, &a}) {
    SCOPED_TRACE(server->ip);
    const auto heard = server->observer->next_matching(
        [&](const LoopbackFrame& f) { return f.type == kWallopType && f.payload == wallop; }, kWait);
    ASSERT_TRUE(heard) << all_stderr();
    EXPECT_TRUE(lists_ban_of(*server, kBannedOnC)) << all_stderr();
  }

  LoopbackFrameConnection refused(a.ip, a.port());
  ASSERT_TRUE(refused.send(2, client_login_payload(kBannedOnC, "any-password")));
  const auto answer = refused.next(std::chrono::seconds(10));
  ASSERT_TRUE(answer.has_value()) << a.process->err_text();
  EXPECT_NE(answer->type, kLoginAckType) << answer->payload;
}

}  // namespace linked_chain_ban_spread_end_to_end
}  // namespace korvane::end_to_end
