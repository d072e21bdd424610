// A real server with a linked server played by the test: a user's search goes to the linked
// server as "<user> <search text>", the text as the user's client wrote it in CP932. While that
// search waits for the linked server, which never answers, a second search on the same session
// is answered with the pending-searches notice and its own end; the first then ends once, at
// the response time-out.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linked/linked_server_rows.hpp"
#include "clients/loopback_server_test.hpp"
#include "linked/scripted_link_dialer.hpp"

namespace korvane::end_to_end {
namespace linked_search_relay_end_to_end {

using namespace test_helpers;

constexpr std::uint16_t kPeerPort = 7000;
constexpr std::string_view kPeerHost = "peer.example";
constexpr std::string_view kRemoteSecret = "remote-secret";
constexpr std::int32_t kPeerLinkId = 24242;
constexpr auto kWait = std::chrono::seconds(30);
// The response time-out of a relayed search is 90 s.
constexpr auto kSearchDeadline = std::chrono::seconds(120);

class LinkedSearchRelayTest : public LoopbackServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start(
        [](open_nap_settings::OpenNapSettings& settings) {
          admit_unregistered_users(settings);
          settings.server_fqdn = "127.0.0.1";
          settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
          settings.force_enter.share_settle_secs = 0;
        },
        [](const db::MainDatabase& database) {
          add_password_link_row(database, {.host = std::string(kPeerHost), .port = kPeerPort,
                                           .password = "link-secret", .remote_password = kRemoteSecret});
        }));
  }
};

TEST_F(LinkedSearchRelayTest, ASecondSearchWhileTheFirstWaitsForTheLinkGetsThePendingNoticeAndEachSearchEndsOnce) {
  ScriptedLinkDialer peer("127.0.0.1", port, std::string(kPeerHost), kPeerPort, kPeerLinkId);
  ASSERT_TRUE(peer.link(kRemoteSecret, kWait)) << server->err_text();
  auto bob = log_in("Bob");
  ASSERT_FALSE(HasFailure());

  // ガギ in CP932: the linked server reads the very bytes the client sent.
  const std::string search = "FILENAME CONTAINS \"\x83\x4B\x83\x4D\"";
  // Until its login's settle period is over the server answers a search itself.
  const auto asked_of_link = [&](std::chrono::seconds limit) {
    return peer.connection().next_matching(
        [](const LoopbackFrame& frame) {
          const auto inner = ScriptedLinkDialer::unwrap(frame);
          return inner && inner->first == 200;
        },
        limit);
  };
  std::optional<LoopbackFrame> asked;
  for (const auto until = std::chrono::steady_clock::now() + kWait; !asked && std::chrono::steady_clock::now() < until;) {
    ASSERT_TRUE(bob->send(200, search));
    asked = asked_of_link(std::chrono::seconds(1));
    if (!asked) {
      const auto settling = bob->next_matching([](const LoopbackFrame& frame) { return frame.type == 202; }, kWait);
      ASSERT_TRUE(settling) << server->err_text();
    }
  }
  ASSERT_TRUE(asked) << server->err_text();
  EXPECT_EQ(ScriptedLinkDialer::unwrap(*asked)->second, "Bob " + search);

  // The second search, while the first waits: the notice and its own end, and the link is not
  // asked again.
  ASSERT_TRUE(bob->send(200, search));
  const auto notice = bob->next_matching([](const LoopbackFrame& frame) { return frame.type == 404; }, kWait);
  ASSERT_TRUE(notice) << server->err_text();
  EXPECT_EQ(notice->payload, "search failed: too many pending searches");
  const auto second_end = bob->next(kWait);
  ASSERT_TRUE(second_end);
  EXPECT_EQ(second_end->type, 202);
  EXPECT_FALSE(asked_of_link(std::chrono::seconds(1))) << "the second search reached the link";

  // The first search ends at its deadline, once.
  const auto first_end = bob->next_matching([](const LoopbackFrame& frame) { return frame.type == 202; },
                                            kSearchDeadline);
  ASSERT_TRUE(first_end) << server->err_text();
  EXPECT_FALSE(bob->next_matching([](const LoopbackFrame& frame) { return frame.type == 202; },
                                  std::chrono::seconds(2)));
  // The session is free again: a new search is asked of the link.
  ASSERT_TRUE(bob->send(200, search));
  EXPECT_TRUE(asked_of_link(kWait)) << server->err_text();
  stop();
}

}  // namespace linked_search_relay_end_to_end
}  // namespace korvane::end_to_end
