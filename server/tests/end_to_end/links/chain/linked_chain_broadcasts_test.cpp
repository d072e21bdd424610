// Privileged broadcasts across three real servers in a chain on loopback: A (127.0.0.1) dials B
// (127.0.0.2) and B dials C (127.0.0.3). A's Elite observer sends a wallop, which C's operator
// reads two hops away, and an announcement, which a plain user on C reads too; when it cloaks,
// a plain user on C no longer finds it.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "linked/linked_chain.hpp"
#include "linked/linked_whois.hpp"

namespace korvane::end_to_end {
namespace linked_chain_broadcasts_end_to_end {

using namespace test_helpers;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kChainSecret = "chain-secret";
constexpr std::uint16_t kWhoisOnlineType = 604;
constexpr std::uint16_t kWallopType = 627;
constexpr std::uint16_t kAnnouncementType = 628;
constexpr std::uint16_t kCloakType = 652;
constexpr std::uint16_t kNoticeType = 404;
constexpr auto kWait = std::chrono::seconds(60);

class LinkedChainBroadcastsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare_linked_chain(a, b, c, scratch.path(), kChainSecret, {}, {}));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(a));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(b));
    ASSERT_NO_FATAL_FAILURE(until_linked(b, a.ip, a, kWait, [this] { return all_stderr(); }));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(c));
    ASSERT_NO_FATAL_FAILURE(until_linked(c, b.ip, c, kWait, [this] { return all_stderr(); }));
    ASSERT_TRUE(linked_notice_heard(a, "Server 127.0.0.3 linked thru 127.0.0.2.", kWait)) << all_stderr();
    bob = log_in_to(c, "bob");
    ASSERT_FALSE(HasFailure());
    // C knows A's observer once its user has come through B.
    ASSERT_TRUE(whois_until(*bob, a.observer_name, kWhoisOnlineType, kWait)) << all_stderr();
  }

  void TearDown() override {
    for (LinkedServer* server : {&c, &b, &a}) {
      if (server->process) stop_linked_server(*server);
    }
  }

  std::string all_stderr() const {
    std::string text;
    for (const LinkedServer* server : {&a, &b, &c}) {
      if (server->process) text += server->ip + ": " + server->process->err_text_so_far() + "\n";
    }
    return text;
  }

  static std::optional<LoopbackFrame> next_of(LoopbackFrameConnection& client, std::uint16_t type,
                                              std::string_view payload) {
    return client.next_matching([&](const LoopbackFrame& f) { return f.type == type && f.payload == payload; }, kWait);
  }

  ScratchDir scratch;
  LinkedServer a = linked_server_at("127.0.0.1");
  LinkedServer b = linked_server_at("127.0.0.2");
  LinkedServer c = linked_server_at("127.0.0.3");
  std::unique_ptr<LoopbackFrameConnection> bob;
};

TEST_F(LinkedChainBroadcastsTest, AWallopAndAnAnnouncementFromAReachCTwoHopsAway) {
  ASSERT_TRUE(a.observer->send(kWallopType, "operators, the hub restarts at noon"));
  EXPECT_TRUE(next_of(*c.observer, kWallopType, a.observer_name + " operators, the hub restarts at noon"))
      << all_stderr();

  ASSERT_TRUE(a.observer->send(kAnnouncementType, "everyone, the hub restarts at noon"));
  const std::string announced = a.observer_name + " everyone, the hub restarts at noon";
  EXPECT_TRUE(next_of(*bob, kAnnouncementType, announced)) << all_stderr();
  EXPECT_TRUE(next_of(*c.observer, kAnnouncementType, announced)) << all_stderr();
}

TEST_F(LinkedChainBroadcastsTest, ACloakOnAHidesTheModeratorFromAPlainUserOnCUntilItIsLifted) {
  const auto confirmed = [&] {
    return a.observer->next_matching([](const LoopbackFrame& f) { return f.type == kNoticeType; }, kWait).has_value();
  };
  ASSERT_TRUE(a.observer->send(kCloakType, ""));
  ASSERT_TRUE(confirmed()) << all_stderr();
  EXPECT_TRUE(whois_not_online_until(*bob, a.observer_name, kWait)) << all_stderr();

  ASSERT_TRUE(a.observer->send(kCloakType, ""));
  ASSERT_TRUE(confirmed()) << all_stderr();
  EXPECT_TRUE(whois_until(*bob, a.observer_name, kWhoisOnlineType, kWait)) << all_stderr();
}

}  // namespace linked_chain_broadcasts_end_to_end
}  // namespace korvane::end_to_end
