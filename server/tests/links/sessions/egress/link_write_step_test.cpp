#include "links/sessions/egress/link_write_step.hpp"

#include <memory>

#include <gtest/gtest.h>

#include "link_session_test_support.hpp"
#include "rt/tasks/task.hpp"
#include "writer_harness.hpp"

namespace korvane::server_link {
namespace {

using testing::eventually;
using testing::FakeLinkStream;
using testing::FakeWire;
using testing::run;

TEST(LinkWriteStep, AWaitingWriteThatTakesNothingFailsWithWriteZero) {
  auto wire = std::make_shared<FakeWire>();
  wire->room = 0;
  FakeLinkStream stream{wire};
  LinkWriteStep step{&stream, protocol::Bytes::from_string("abcdef"), 0, nullptr, nullptr};
  auto body = [&]() -> rt::Awaitable<LinkWriteOutcome> {
    auto write = rt::spawn(co_await rt::current_executor, write_link_batch_or_stop(step, LinkWriteWatches{}));
    EXPECT_TRUE(co_await eventually([&] { return wire->has_waiting(); }));
    wire->finish_waiting(0, {});
    auto joined = co_await write.join();
    co_return joined.value_or(LinkWriteOutcome{});
  };
  const auto outcome = run(body());
  EXPECT_EQ(outcome.end, LinkWriteEnd::Failed);
  EXPECT_EQ(outcome.error.message(), "write zero");
}

}  // namespace
}  // namespace korvane::server_link
