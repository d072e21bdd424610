#include "app/runtime/startup_steps/online_rate_feed.hpp"

#include <gtest/gtest.h>

namespace korvane::runtime_bootstrap::startup_steps {
namespace {

constexpr std::array<std::uint8_t, 16> kAlice{0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x41, 0x11,
                                              0x81, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};

TEST(OnlineRateFeed, OnlyTheFirstLoginAndTheLastLogoutOfAnAccountCount) {
  session_registry::LifecycleEvent event;
  event.identity.user_id = kAlice;
  event.kind = session_registry::LifecycleEvent::kLogin;
  event.terminal = true;
  EXPECT_EQ(online_rate_event_of(event, 5), (online_rates::OnlineRateEvent{kAlice, 5, true}));
  event.kind = session_registry::LifecycleEvent::kLogout;
  EXPECT_EQ(online_rate_event_of(event, 6), (online_rates::OnlineRateEvent{kAlice, 6, false}));
  event.terminal = false;  // another session of the account stays
  EXPECT_FALSE(online_rate_event_of(event, 7));
  event.terminal = true;
  event.identity.user_id.reset();  // an unregistered name
  EXPECT_FALSE(online_rate_event_of(event, 8));
}

// A full queue drops the event with its line; the login is still recorded.
TEST(OnlineRateFeed, AFullQueueDropsTheEventWithItsLine) {
  auto [sender, receiver] = rt::mpsc::bounded<online_rates::OnlineRateEvent>(1);
  std::size_t recorded = 0;
  auto record = with_online_rate_feed([&recorded](const session_registry::LifecycleEvent&) { ++recorded; }, sender);
  session_registry::LifecycleEvent event;
  event.identity.user_id = kAlice;
  event.kind = session_registry::LifecycleEvent::kLogin;
  event.terminal = true;
  ::testing::internal::CaptureStderr();
  record(event);
  record(event);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "KORVANE_ONLINE_RATE_DEGRADED error_id=queue-full\n");
  EXPECT_EQ(recorded, 2u);
  EXPECT_TRUE(receiver.try_recv());
  EXPECT_FALSE(receiver.try_recv());
}

}  // namespace
}  // namespace korvane::runtime_bootstrap::startup_steps
