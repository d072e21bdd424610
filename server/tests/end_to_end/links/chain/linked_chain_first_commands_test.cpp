// A fresh user's first commands across the chain of three real servers on loopback, A
// (127.0.0.1) dialing B (127.0.0.2) and B dialing C (127.0.0.3): users log in on B and on A and,
// in the same instant, write to carol on C (one and two hops away) and ask to browse her
// directly, either behind the login in the same write or at once on its acknowledgement. Each
// server behind drops a command of a user it does not know yet, so the commands must travel
// behind the login that makes their sender known: every message and request reaches carol.
// Several rounds of senders at once, so that a command overtaking its sender's login shows.

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "linked/linked_chain.hpp"
#include "linked/linked_whois.hpp"

namespace korvane::end_to_end {
namespace linked_chain_first_commands_end_to_end {

using namespace test_helpers;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kLoginType = 2;
constexpr std::uint16_t kLoginAckType = 3;
constexpr std::uint16_t kWhoisOnlineType = 604;
constexpr std::uint16_t kPrivateMessageType = 205;
constexpr std::uint16_t kDirectBrowseRequestType = 640;
constexpr int kRounds = 12;
constexpr int kSendersPerServer = 3;
constexpr auto kWait = std::chrono::seconds(60);

class LinkedChainFirstCommandsTest : public LinkedChainFixture {
 protected:
  void SetUp() override {
    // Every sender comes from 127.0.0.1.
    ASSERT_NO_FATAL_FAILURE(start_chain({}, {}, {}, admit_login_bursts));
    carol = log_in_to(c, "carol");
    ASSERT_FALSE(HasFailure());
    // Both senders' servers know carol before anyone writes to her.
    ASSERT_TRUE(whois_until(*a.observer, "carol", kWhoisOnlineType, kWait)) << all_stderr();
    ASSERT_TRUE(whois_until(*b.observer, "carol", kWhoisOnlineType, kWait)) << all_stderr();
  }

  void TearDown() override {
    senders.clear();
    carol.reset();
    LinkedChainFixture::TearDown();
  }

  // One fresh user on `server` whose message and browse request to carol go out in the same
  // instant as its login: in the login's own write (`behind_login`), or as soon as its
  // acknowledgement is read. What carol is to receive from it is added to `expected`.
  void send_first_commands(LinkedServer& server, const std::string& nick, bool behind_login,
                           std::set<std::string>& expected) {
    const std::string message = "carol first words of " + nick;
    auto client = std::make_unique<LoopbackFrameConnection>(server.ip, server.port());
    if (behind_login) {
      ASSERT_TRUE(client->send_together({{kLoginType, client_login_payload(nick)},
                                         {kPrivateMessageType, message},
                                         {kDirectBrowseRequestType, "carol"}}));
    } else {
      ASSERT_TRUE(client->send(kLoginType, client_login_payload(nick)));
    }
    const auto ack = client->next(login_answer_bound());
    ASSERT_TRUE(ack && ack->type == kLoginAckType) << nick << "\n" << all_stderr();
    if (!behind_login) {
      ASSERT_TRUE(client->send_together({{kPrivateMessageType, message}, {kDirectBrowseRequestType, "carol"}}));
    }
    expected.insert("205 " + nick + " first words of " + nick);
    expected.insert("640 " + nick);
    senders.push_back(std::move(client));
  }

  std::unique_ptr<LoopbackFrameConnection> carol;
  std::vector<std::unique_ptr<LoopbackFrameConnection>> senders;
};

TEST_F(LinkedChainFirstCommandsTest, EveryFirstMessageAndRequestOfAFreshUserReachesTheFarServer) {
  std::set<std::string> expected;
  for (int round = 0; round < kRounds; ++round) {
    // All logins of the round first, each server's in turn, so that they are published together.
    std::vector<std::pair<LinkedServer*, std::string>> round_senders;
    for (int n = 0; n < kSendersPerServer; ++n) {
      round_senders.emplace_back(&b, "fb" + std::to_string(round) + "x" + std::to_string(n));
      round_senders.emplace_back(&a, "fa" + std::to_string(round) + "x" + std::to_string(n));
    }
    for (const auto& [server, nick] : round_senders) {
      ASSERT_NO_FATAL_FAILURE(send_first_commands(*server, nick, round % 2 == 0, expected));
    }
  }
  // Each arrives once; none is to be missing once the bound has passed.
  std::set<std::string> heard;
  std::vector<std::string> twice;
  const auto deadline = Clock::now() + kWait;
  while (heard.size() < expected.size() && Clock::now() < deadline) {
    const auto frame = carol->next_matching(
        [](const LoopbackFrame& f) { return f.type == kPrivateMessageType || f.type == kDirectBrowseRequestType; },
        deadline - Clock::now());
    if (!frame) break;
    // A browse request may carry the requester's data port after its name.
    std::string text = std::to_string(frame->type) + " " + frame->payload;
    if (frame->type == kDirectBrowseRequestType) text = text.substr(0, text.find(' ', 4));
    if (!expected.contains(text)) continue;
    if (!heard.insert(text).second) twice.push_back(text);
  }
  std::vector<std::string> missing;
  for (const std::string& text : expected) {
    if (!heard.contains(text)) missing.push_back(text);
  }
  EXPECT_EQ(missing, std::vector<std::string>{}) << all_stderr();
  EXPECT_EQ(twice, std::vector<std::string>{});
}

}  // namespace linked_chain_first_commands_end_to_end
}  // namespace korvane::end_to_end
