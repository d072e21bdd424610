// Operator and account commands across three real servers in a chain on loopback: A
// (127.0.0.1) dials B (127.0.0.2) and B dials C (127.0.0.3), each on its own data root. A's
// Elite muzzles bob, a user of C, and C refuses bob's private messages as it does a locally
// muzzled user's until the unmuzzle from A lifts it; an account A's Elite registers for dave
// takes dave's password on C.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "linked_chain.hpp"
#include "linked_whois.hpp"

namespace korvane::end_to_end {
namespace linked_chain_account_commands_end_to_end {

using namespace test_helpers;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kLoginType = 2;
constexpr std::uint16_t kLoginAckType = 3;
constexpr std::uint16_t kLoginErrorType = 0;
constexpr std::uint16_t kPrivateMessageType = 205;
constexpr std::uint16_t kNoticeType = 404;
constexpr std::uint16_t kMuzzleType = 622;
constexpr std::uint16_t kUnmuzzleType = 623;
constexpr std::uint16_t kChangePasswordType = 701;
constexpr std::uint16_t kRegisterType = 10200;
constexpr std::uint16_t kWhoisOnlineType = 604;
constexpr auto kWait = std::chrono::seconds(60);

class LinkedChainAccountCommandsTest : public LinkedChainFixture {
 protected:
  // The answer to one login: the acknowledgement (3) or the refusal (0); none when neither came.
  static std::optional<LoopbackFrame> login_answer(const LinkedServer& server, std::string_view nick,
                                                   std::string_view password) {
    LoopbackFrameConnection client(server.ip, server.port());
    if (!client.send(kLoginType, client_login_payload(nick, password))) return std::nullopt;
    return client.next_matching(
        [](const LoopbackFrame& f) { return f.type == kLoginAckType || f.type == kLoginErrorType; },
        std::chrono::seconds(10));
  }

  // Whether a login with the password is refused within the limit, tried again while accepted.
  static bool login_refused_within(const LinkedServer& server, std::string_view nick, std::string_view password,
                                   std::chrono::seconds limit) {
    for (const auto until = Clock::now() + limit; Clock::now() < until;) {
      const auto answer = login_answer(server, nick, password);
      if (answer && answer->type == kLoginErrorType) return true;
    }
    return false;
  }

};

// Whether the client reads a frame of the type whose payload holds `text` within the limit.
bool reads(LoopbackFrameConnection& client, std::uint16_t type, std::string_view text,
           std::chrono::steady_clock::duration limit = kWait) {
  return client
      .next_matching([&](const LoopbackFrame& f) { return f.type == type && f.payload.find(text) != std::string::npos; },
                     limit)
      .has_value();
}

TEST_F(LinkedChainAccountCommandsTest, AMuzzleFromAHoldsBobsPrivateMessagesOnCUntilTheUnmuzzleFromALiftsIt) {
  ASSERT_NO_FATAL_FAILURE(start_chain({}, {}, {}));
  auto bob = log_in_to(c, "bob");
  auto eve = log_in_to(c, "eve");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(whois_until(*a.observer, "bob", kWhoisOnlineType, kWait)) << all_stderr();

  ASSERT_TRUE(a.observer->send(kMuzzleType, "bob too loud"));
  // C tells its own muzzled user, as for a muzzle made there.
  ASSERT_TRUE(reads(*bob, kNoticeType, "You were muzzled: too loud")) << all_stderr();
  ASSERT_TRUE(bob->send(kPrivateMessageType, "eve held back"));
  EXPECT_TRUE(reads(*bob, kNoticeType, "permission denied")) << all_stderr();
  EXPECT_FALSE(reads(*eve, kPrivateMessageType, "bob held back", std::chrono::seconds(2)));

  ASSERT_TRUE(a.observer->send(kUnmuzzleType, "bob"));
  ASSERT_TRUE(reads(*bob, kNoticeType, "You were unmuzzled.")) << all_stderr();
  ASSERT_TRUE(bob->send(kPrivateMessageType, "eve heard again"));
  EXPECT_TRUE(reads(*eve, kPrivateMessageType, "bob heard again")) << all_stderr();
}

TEST_F(LinkedChainAccountCommandsTest, DaveRegisteredByTheEliteOnALogsIntoCWithHisPassword) {
  ASSERT_NO_FATAL_FAILURE(start_chain({}, {}, {}));
  ASSERT_TRUE(a.observer->send(kRegisterType, "dave dave-secret nomail 1"));
  // C admits unregistered users with any password: a refused wrong one shows the account is there.
  ASSERT_TRUE(login_refused_within(c, "dave", "not-his", kWait)) << all_stderr();
  const auto answer = login_answer(c, "dave", "dave-secret");
  ASSERT_TRUE(answer) << all_stderr();
  EXPECT_EQ(answer->type, kLoginAckType) << answer->payload;
}

}  // namespace linked_chain_account_commands_end_to_end
}  // namespace korvane::end_to_end
