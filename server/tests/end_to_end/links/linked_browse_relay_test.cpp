// Two real servers linked on loopback, bob on the listener: his search that waits for the dialer
// ends once as soon as the link ends. (A browse whose link ends first: linked_services_test, with
// a peer that never answers it.)

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "linked/linked_pair.hpp"
#include "linked/linked_whois.hpp"

namespace korvane::end_to_end {
namespace linked_browse_relay_end_to_end {

using namespace test_helpers;

constexpr auto kWait = std::chrono::seconds(60);

class LinkedBrowseRelayTest : public LinkedPairFixture {};

// bob's search waits for the dialer; when the dialer stops, the search ends with its one 202 at
// once rather than at the 90-second deadline. (A linked server that answers at once ends it
// with its own 8019: each search still reads exactly one 202.)
TEST_F(LinkedBrowseRelayTest, ASearchWaitingForALinkThatEndsClosesOnceWithoutWaitingForTheDeadline) {
  ASSERT_NO_FATAL_FAILURE(prepare_pair("pair-secret"));
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));
  ASSERT_TRUE(dialer_linked()) << both_stderr();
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
