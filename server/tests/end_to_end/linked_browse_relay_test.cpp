// Two real servers linked on loopback, bob on the listener. His browse of alice, who is online on
// the dialer, goes over the link; when the link ends before the browse has, bob reads the end of
// the browse (213 naming alice) exactly once, and no browse-failed notice. His search that waits
// for the dialer ends once as soon as the link ends.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "linked_pair.hpp"
#include "linked_whois.hpp"

namespace korvane::end_to_end {
namespace linked_browse_relay_end_to_end {

using namespace test_helpers;

constexpr auto kWait = std::chrono::seconds(60);

class LinkedBrowseRelayTest : public LinkedPairFixture {};

TEST_F(LinkedBrowseRelayTest, ABrowseWhoseLinkEndsBeforeItEndsClosesOnceWithTheBrowsedNick) {
  ASSERT_NO_FATAL_FAILURE(prepare_pair("pair-secret"));
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));
  auto alice = std::make_unique<LoopbackFrameConnection>(dialer.ip, dialer.port());
  ASSERT_TRUE(alice->send(2, client_login_payload("alice")));
  ASSERT_TRUE(alice->next_matching([](const LoopbackFrame& f) { return f.type == 3; }, kWait));
  auto bob = std::make_unique<LoopbackFrameConnection>(listener.ip, listener.port());
  ASSERT_TRUE(bob->send(2, client_login_payload("bob")));
  ASSERT_TRUE(bob->next_matching([](const LoopbackFrame& f) { return f.type == 3; }, kWait));
  ASSERT_TRUE(whois_until(*bob, "alice", 604, kWait)) << both_stderr();

  ASSERT_TRUE(bob->send(211, "alice"));
  // The session answers in order: once the whois after it is answered, the browse is under way.
  ASSERT_TRUE(whois_until(*bob, "alice", 604, kWait)) << both_stderr();
  stop(dialer);

  const auto end = bob->next_matching([](const LoopbackFrame& f) { return f.type == 213 || f.type == 404; }, kWait);
  ASSERT_TRUE(end) << both_stderr();
  EXPECT_EQ(end->type, 213) << end->payload;
  EXPECT_TRUE(end->payload.starts_with("alice ")) << end->payload;
  EXPECT_FALSE(bob->next_matching([](const LoopbackFrame& f) { return f.type == 213; }, std::chrono::seconds(2)));
  stop(listener);
}


// bob's search waits for the dialer; when the dialer stops, the search ends with its one 202 at
// once rather than at the 90-second deadline. (A linked server that answers at once ends it
// with its own 8019: each search still reads exactly one 202.)
TEST_F(LinkedBrowseRelayTest, ASearchWaitingForALinkThatEndsClosesOnceWithoutWaitingForTheDeadline) {
  ASSERT_NO_FATAL_FAILURE(prepare_pair("pair-secret"));
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));
  auto bob = std::make_unique<LoopbackFrameConnection>(listener.ip, listener.port());
  ASSERT_TRUE(bob->send(2, client_login_payload("bob")));
  ASSERT_TRUE(bob->next_matching([](const LoopbackFrame& f) { return f.type == 3; }, kWait));
  ASSERT_TRUE(whois_until(*bob, dialer.observer_name, 604, kWait)) << both_stderr();

  const auto is_end = [](const LoopbackFrame& f) { return f.type == 202; };
  bool waiting = false;
  for (const auto until = std::chrono::steady_clock::now() + kWait; !waiting && std::chrono::steady_clock::now() < until;) {
    ASSERT_TRUE(bob->send(200, "FILENAME CONTAINS \"song\""));
    // Answered at once: the settle period after login, or a linked server that answers.
    waiting = !bob->next_matching(is_end, std::chrono::seconds(2));
  }
  if (waiting) {
    stop(dialer);
    EXPECT_TRUE(bob->next_matching(is_end, std::chrono::seconds(30))) << both_stderr();
  }
  EXPECT_FALSE(bob->next_matching(is_end, std::chrono::seconds(2)));
  if (!waiting) stop(dialer);
  stop(listener);
}

}  // namespace linked_browse_relay_end_to_end
}  // namespace korvane::end_to_end
