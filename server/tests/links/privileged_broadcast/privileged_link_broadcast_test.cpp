#include "links/privileged_broadcast/privileged_link_broadcast.hpp"

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rt/runtime/runtime.hpp"

namespace korvane::privileged_link_broadcast {
namespace {

struct Recorder {
  std::mutex mutex;
  std::vector<std::string> seen;
  std::promise<void> done;
  std::size_t expected = 0;

  PrivilegedLinkBroadcastFn broadcaster(bool fail) {
    return [this, fail](const PrivilegedLinkRequest& request) -> rt::Awaitable<std::expected<void, std::string>> {
      {
        std::lock_guard lock(mutex);
        seen.push_back(request.first);
        if (seen.size() == expected) done.set_value();
      }
      if (fail) co_return std::unexpected(std::string("link-down"));
      co_return std::expected<void, std::string>{};
    };
  }
};

PrivilegedLinkRequest request(std::uint16_t type, std::string first) {
  return PrivilegedLinkRequest{type, std::move(first), "second", 1};
}

TEST(PrivilegedLinkBroadcast, NothingBeforeABroadcasterExists) {
  PrivilegedBroadcastSlot slot;
  ::testing::internal::CaptureStderr();
  spawn_privileged_link_broadcast(slot, request(627, "x"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(PrivilegedLinkBroadcast, RequestsKeepTheirOrder) {
  rt::Runtime runtime;
  Recorder recorder;
  recorder.expected = 50;
  auto sender = start_privileged_broadcast_sender(runtime, recorder.broadcaster(false));
  PrivilegedBroadcastSlot slot{sender};
  std::vector<std::string> sent;
  for (int i = 0; i < 50; ++i) {
    sent.push_back(std::to_string(i));
    spawn_privileged_link_broadcast(slot, request(652, sent.back()));
  }
  ASSERT_EQ(recorder.done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::lock_guard lock(recorder.mutex);
  EXPECT_EQ(recorder.seen, sent);
}

TEST(PrivilegedLinkBroadcast, FailuresAndAFullQueueWriteOneLineEach) {
  rt::Runtime runtime;
  Recorder recorder;
  recorder.expected = 1;
  ::testing::internal::CaptureStderr();
  {
    auto sender = start_privileged_broadcast_sender(runtime, recorder.broadcaster(true), 1);
    PrivilegedBroadcastSlot slot{sender};
    spawn_privileged_link_broadcast(slot, request(627, "a"));
    ASSERT_EQ(recorder.done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  runtime.stop();
  runtime.join();
  const std::string lines = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines, "OPENNAP_PRIVILEGED_LINK_BROADCAST_DEGRADED error=link-down message_type=627\n");

  // With the sender task stopped, the one slot fills and the next request is dropped.
  rt::Runtime idle;
  idle.stop();
  idle.join();
  auto sender = start_privileged_broadcast_sender(idle, recorder.broadcaster(false), 1);
  PrivilegedBroadcastSlot slot{sender};
  ::testing::internal::CaptureStderr();
  spawn_privileged_link_broadcast(slot, request(10, "kept"));
  spawn_privileged_link_broadcast(slot, request(11, "dropped"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "OPENNAP_PRIVILEGED_LINK_BROADCAST_DEGRADED error=queue-full message_type=11\n");
}

}  // namespace
}  // namespace korvane::privileged_link_broadcast
