#include "links/sessions/outbound/outbound_link_task.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "link_session_test_support.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::server_link {
namespace {

using testing::eventually;

// An attempt whose stop receiver shows, through the sender's count, whether it is still held.
OutboundLinkAttempt attempt_with(rt::watch::Sender<bool>& stop) {
  LinkedServerConfiguration configuration;
  configuration.target.hostname = "peer.example";
  return OutboundLinkAttempt{std::move(configuration), protocol::SecretBytes("secret"), 7, {}, {}, stop.subscribe()};
}

TEST(OutboundLinkTask, RunsTheAttemptToItsEndWithItsPassword) {
  rt::Runtime threads;
  auto [stop, first] = rt::watch::channel<bool>(false);
  std::string seen;
  ConnectOutboundLink connect = [&seen](OutboundLinkAttempt attempt) -> rt::Awaitable<OutboundLinkOutcome> {
    seen = attempt.password.expose().to_string();
    co_return 2;
  };
  EXPECT_TRUE(rt::block_on(threads, run_outbound_link_task(attempt_with(stop), connect)));
  EXPECT_EQ(seen, "secret");
  EXPECT_EQ(stop.receiver_count(), 1u) << "the attempt was released with its password";
  EXPECT_FALSE(rt::block_on(threads, run_outbound_link_task(attempt_with(stop), {})));
}

TEST(OutboundLinkTask, ACancelledTaskReleasesTheAttempt) {
  rt::Runtime threads;
  auto [stop, first] = rt::watch::channel<bool>(false);
  auto [gate, gate_open] = rt::watch::channel<bool>(false);
  ConnectOutboundLink connect = [gate_open](OutboundLinkAttempt attempt) -> rt::Awaitable<OutboundLinkOutcome> {
    auto waiting = gate_open;
    (void)co_await waiting.changed();  // never opened
    co_return attempt.generation == 7 ? 1 : 2;
  };
  auto body = [&]() -> rt::Awaitable<bool> {
    auto task = rt::spawn(co_await rt::current_executor, run_outbound_link_task(attempt_with(stop), connect));
    EXPECT_TRUE(co_await eventually([&] { return stop.receiver_count() == 2; }));
    task.abort();
    const auto joined = co_await task.join();
    EXPECT_FALSE(joined.has_value());
    co_return co_await eventually([&] { return stop.receiver_count() == 1; });
  };
  EXPECT_TRUE(rt::block_on(threads, body()));
}

}  // namespace
}  // namespace korvane::server_link
