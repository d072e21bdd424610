// Registered accounts that each end of a chain held before the links formed, across three real
// servers on loopback: A (127.0.0.1) dials B (127.0.0.2) and B dials C (127.0.0.3), A's link
// forming first. `rega` is stored on A only and `regc` on C only. C's account reaches B in the
// B-C initial state, after the A-B link formed, and B passes it on to A as it does a live
// registration: every server answers whois of both accounts as known and offline, and A admits
// `regc` with its password at its level and refuses a wrong one.

#include <chrono>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "data_roots/served_password_hashes.hpp"
#include "linked/linked_chain.hpp"
#include "linked/linked_whois.hpp"

namespace korvane::end_to_end {
namespace linked_chain_account_spread_end_to_end {

using namespace test_helpers;

constexpr std::uint16_t kWhoisOfflineType = 605;
constexpr std::uint16_t kWhoisOnlineType = 604;
constexpr std::uint16_t kLoginAckType = 3;
constexpr std::uint16_t kLoginErrorType = 0;
constexpr auto kWait = std::chrono::seconds(60);

struct EndAccount {
  const char* name;
  const char* password;
  std::uint8_t level;
};
constexpr EndAccount kOnA{"rega", "rega-secret", 1};
constexpr EndAccount kOnC{"regc", "regc-secret", 2};

class LinkedChainAccountSpreadTest : public LinkedChainFixture {};

TEST_F(LinkedChainAccountSpreadTest, AnAccountLearntInALaterLinksStateReachesTheWholeChain) {
  ASSERT_NO_FATAL_FAILURE(start_chain(
      [](const db::MainDatabase& database) { store_account(database, kOnA.name, kOnA.password, kOnA.level); }, {},
      [](const db::MainDatabase& database) { store_account(database, kOnC.name, kOnC.password, kOnC.level); }));

  for (LinkedServer* server : {&a, &b, &c}) {
    for (const EndAccount& account : {kOnA, kOnC}) {
      const auto answer = whois_until(*server->observer, account.name, kWhoisOfflineType, kWait);
      EXPECT_TRUE(answer.has_value()) << server->ip << " does not know " << account.name << "\n" << all_stderr();
    }
  }

  {
    LoopbackFrameConnection wrong(a.ip, a.port());
    ASSERT_TRUE(wrong.send(2, client_login_payload(kOnC.name, "not-the-password")));
    const auto refused = wrong.next(std::chrono::seconds(10));
    ASSERT_TRUE(refused.has_value()) << a.process->err_text();
    EXPECT_EQ(refused->type, kLoginErrorType) << refused->payload;
  }
  LoopbackFrameConnection right(a.ip, a.port());
  ASSERT_TRUE(right.send(2, client_login_payload(kOnC.name, kOnC.password)));
  const auto admitted = right.next(std::chrono::seconds(10));
  ASSERT_TRUE(admitted.has_value()) << a.process->err_text();
  ASSERT_EQ(admitted->type, kLoginAckType) << admitted->payload;
  EXPECT_EQ(registered_level_of(a.root, kOnC.name), std::to_string(kOnC.level));
  const auto online = whois_until(*a.observer, kOnC.name, kWhoisOnlineType, kWait);
  ASSERT_TRUE(online.has_value()) << all_stderr();
  EXPECT_TRUE(online->payload.starts_with(std::string(kOnC.name) + " \"Moderator")) << online->payload;
}

}  // namespace linked_chain_account_spread_end_to_end
}  // namespace korvane::end_to_end
