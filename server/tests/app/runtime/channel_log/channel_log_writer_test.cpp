#include <chrono>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rt/runtime/thread_name.hpp"
#include "app/runtime/channel_log/channel_log_failures.hpp"
#include "app/runtime/channel_log/channel_log_writer.hpp"

namespace korvane::runtime_bootstrap::channel_log {
namespace {

using namespace std::chrono_literals;

// What the line writer saw, with the name of the thread it ran on.
struct Written {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::string> threads;
};

ChannelLogLine line(std::string text) { return ChannelLogLine{"#chat", std::move(text), {}}; }

TEST(ChannelLogWriter, FlushAnswersAfterEveryLineQueuedBeforeIt) {
  auto written = std::make_shared<Written>();
  ChannelLogHandle handle = start_channel_log_writer("/logs", true, [written](const auto& directory, const auto& l) {
    std::lock_guard lock(written->mutex);
    written->lines.push_back(directory.string() + " " + l.channel + " " + l.text);
    written->threads.push_back(rt::current_thread_name());
  });
  ASSERT_TRUE(handle.sender.has_value());
  EXPECT_TRUE(handle.enabled->load());
  for (const char* text : {"one", "two", "three"}) ASSERT_TRUE(handle.sender->try_send(line(text)).has_value());

  EXPECT_TRUE(flush_channel_log(handle.sender, 10s));
  std::lock_guard lock(written->mutex);
  EXPECT_EQ(written->lines, (std::vector<std::string>{"/logs #chat one", "/logs #chat two", "/logs #chat three"}));
  EXPECT_EQ(written->threads, std::vector<std::string>(3, "korvane-channel-log"));
}

TEST(ChannelLogWriter, AFullQueueFailsTheFlushAtOnce) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = std::make_shared<std::shared_future<void>>(release.get_future().share());
  auto first = std::make_shared<std::once_flag>();
  auto entered_ptr = std::make_shared<std::promise<void>>(std::move(entered));
  auto entered_future = entered_ptr->get_future();
  ChannelLogHandle handle = start_channel_log_writer("/logs", false, [=](const auto&, const auto&) {
    std::call_once(*first, [&] { entered_ptr->set_value(); });
    released->wait();
  });
  ASSERT_TRUE(handle.sender.has_value());
  EXPECT_FALSE(handle.enabled->load());
  // The writer takes the first line and stays on it; the next 1024 fill the queue.
  ASSERT_TRUE(handle.sender->try_send(line("stuck")).has_value());
  entered_future.wait();
  for (std::size_t i = 0; i < kChannelLogQueueCapacity; ++i) {
    ASSERT_TRUE(handle.sender->try_send(line("queued")).has_value()) << i;
  }

  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(flush_channel_log(handle.sender, 60s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // Let the writer drain and end with its last sender.
  release.set_value();
}

TEST(ChannelLogWriter, FlushOutcomesWithoutAWorkingWriter) {
  // No writer at all.
  EXPECT_TRUE(flush_channel_log(std::nullopt, 0ms));
  {
    // The writer is gone: the request cannot be queued.
    auto [sender, receiver] = rt::mpsc::bounded<ChannelLogMessage>(kChannelLogQueueCapacity);
    { auto gone = std::move(receiver); }
    EXPECT_FALSE(flush_channel_log(sender, 10s));
  }
  {
    // Queued, but never answered within the limit.
    auto [sender, receiver] = rt::mpsc::bounded<ChannelLogMessage>(kChannelLogQueueCapacity);
    EXPECT_FALSE(flush_channel_log(sender, 20ms));
  }
  {
    // Taken, then dropped unanswered: the acknowledgement channel closes.
    auto [sender, receiver] = rt::mpsc::bounded<ChannelLogMessage>(kChannelLogQueueCapacity);
    std::thread dropper([&receiver] { (void)receiver.blocking_recv(); });
    EXPECT_FALSE(flush_channel_log(sender, 10s));
    dropper.join();
  }
}

TEST(ChannelLogFailures, ConsecutiveFailuresAreReportedAtPowersOfTwo) {
  ChannelLogFailureCounter counter;
  std::vector<std::string> lines;
  for (int i = 0; i < 9; ++i) {
    if (auto reported = counter.count_failure("writer-thread-unavailable")) lines.push_back(*reported);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "KORVANE_CHANNEL_LOG_DEGRADED writer-thread-unavailable consecutive=1",
                       "KORVANE_CHANNEL_LOG_DEGRADED writer-thread-unavailable consecutive=2",
                       "KORVANE_CHANNEL_LOG_DEGRADED writer-thread-unavailable consecutive=3",
                       "KORVANE_CHANNEL_LOG_DEGRADED writer-thread-unavailable consecutive=5",
                       "KORVANE_CHANNEL_LOG_DEGRADED writer-thread-unavailable consecutive=9",
                   }));
  // A line written starts the count again.
  counter.reset();
  std::ostringstream out;
  counter.report_failure("write-failed", out);
  EXPECT_EQ(out.str(), "KORVANE_CHANNEL_LOG_DEGRADED write-failed consecutive=1\n");
}

}  // namespace
}  // namespace korvane::runtime_bootstrap::channel_log
