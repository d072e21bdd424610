// The network commands of an operator across three real servers in a chain on loopback: A
// (127.0.0.1) dials B (127.0.0.2) and B dials C (127.0.0.3), each on its own data root. A's
// Elite observer pings every linked server and reads the pong of B and of C, two hops away;
// it reads a variable of B and of C and sets one of B, whose own operator is told of the change.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "linked/linked_chain.hpp"

namespace korvane::end_to_end {
namespace linked_chain_network_commands_end_to_end {

using namespace test_helpers;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kPingAllType = 10120;
constexpr std::uint16_t kSetRemoteVariableType = 8126;
constexpr std::uint16_t kNoticeType = 404;
constexpr auto kWait = std::chrono::seconds(60);

class LinkedChainNetworkCommandsTest : public LinkedChainFixture {
 protected:
  void SetUp() override {
    // B's operator keeps its account once B takes A's lists, so that it hears B's wallops.
    const auto b_operator_on_a = [](const db::MainDatabase& database) {
      store_account(database, "watcherb", "watch-pass", 4);
    };
    ASSERT_NO_FATAL_FAILURE(start_chain(b_operator_on_a, {}, {}));
  }

  // The first notice A's observer reads that starts with `prefix`, asking again every few
  // seconds (a request sent while a route still settles may get no answer).
  std::optional<std::string> ask_until(std::uint16_t type, std::string_view request, std::string_view prefix) {
    for (const auto until = Clock::now() + kWait; Clock::now() < until;) {
      if (!a.observer->send(type, request)) return std::nullopt;
      const auto answer = a.observer->next_matching(
          [&](const LoopbackFrame& f) { return f.type == kNoticeType && f.payload.starts_with(prefix); },
          std::chrono::seconds(3));
      if (answer) return answer->payload;
    }
    return std::nullopt;
  }
};

TEST_F(LinkedChainNetworkCommandsTest, AnElitesPingOfEveryServerReadsThePongOfBAndOfC) {
  const std::set<std::string> expected{"Pong from server 127.0.0.2 [", "Pong from server 127.0.0.3 ["};
  std::set<std::string> heard;
  for (const auto until = Clock::now() + kWait; heard != expected && Clock::now() < until;) {
    ASSERT_TRUE(a.observer->send(kPingAllType, ""));
    for (const auto round = Clock::now() + std::chrono::seconds(3); heard != expected && Clock::now() < round;) {
      const auto pong = a.observer->next_matching(
          [](const LoopbackFrame& f) { return f.type == kNoticeType && f.payload.starts_with("Pong from server "); },
          round - Clock::now());
      if (!pong) break;
      const std::size_t bracket = pong->payload.find('[');
      ASSERT_NE(bracket, std::string::npos) << pong->payload;
      EXPECT_TRUE(pong->payload.ends_with(" millisecs]")) << pong->payload;
      heard.insert(pong->payload.substr(0, bracket + 1));
    }
  }
  EXPECT_EQ(heard, expected) << all_stderr();
}

TEST_F(LinkedChainNetworkCommandsTest, AnEliteOnAReadsAndSetsAVariableOfB) {
  // B's line comes back as "<B's name> <the variable's line>".
  const auto read = ask_until(kSetRemoteVariableType, "127.0.0.2 max_clones", "127.0.0.2 max_clones = ");
  ASSERT_TRUE(read) << all_stderr();

  const auto changed = ask_until(kSetRemoteVariableType, "127.0.0.2 max_clones 9", "127.0.0.2 ");
  ASSERT_TRUE(changed) << all_stderr();
  EXPECT_NE(changed->find("changed max_clones to 9"), std::string::npos) << *changed;
  // B's own operator is told who changed it.
  EXPECT_TRUE(linked_notice_heard(b, "watchera changed max_clones to 9", kWait)) << all_stderr();
  EXPECT_EQ(ask_until(kSetRemoteVariableType, "127.0.0.2 max_clones", "127.0.0.2 max_clones = "),
            "127.0.0.2 max_clones = 9");

  // C, two hops away, answers through B.
  EXPECT_TRUE(ask_until(kSetRemoteVariableType, "127.0.0.3 max_clones", "127.0.0.3 max_clones = ")) << all_stderr();
}

}  // namespace linked_chain_network_commands_end_to_end
}  // namespace korvane::end_to_end
