#include "state/observability/background_posts/background_posts.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace korvane::observability::background_posts_tests {
namespace {

TEST(BackgroundPosts, PeaksOnlyRiseAndNegativeValuesCountAsZero) {
  record_metric_peaks(nullptr, 1, 2, 3);  // metrics off: nothing to touch
  MetricPeaks peaks;
  record_metric_peaks(&peaks, 5, -3, 9);
  record_metric_peaks(&peaks, 4, 2, 10);
  EXPECT_EQ(peaks.first.load(), 5u);
  EXPECT_EQ(peaks.second.load(), 2u);
  EXPECT_EQ(peaks.third.load(), 10u);

  MetricPeaks raced;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&raced, t] {
      for (std::int64_t v = 0; v < 2000; ++v) record_metric_peaks(&raced, v * 4 + t, 0, 0);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(raced.first.load(), 1999u * 4 + 3);
}

TEST(BackgroundPosts, AFullQueueDropsAndCountsAClosedOneOnlyDrops) {
  auto [sender, receiver] = rt::mpsc::bounded<WorkerRecord>(1);
  WorkerRecordQueue queue(std::move(sender));
  EXPECT_FALSE(post_worker_record(nullptr, "a", "b", 1, true));
  EXPECT_TRUE(post_worker_record(&queue, "a", "b", 1, true));
  EXPECT_FALSE(post_worker_record(&queue, "c", "d", 2, false));
  EXPECT_EQ(queue.dropped(), 1u);
  EXPECT_EQ(receiver.try_recv(), (WorkerRecord{"a", "b", 1, true}));
  receiver.close();
  EXPECT_FALSE(post_worker_record(&queue, "e", "f", 3, false));
  EXPECT_EQ(queue.dropped(), 1u);

  auto [text_sender, text_receiver] = rt::mpsc::bounded<std::string>(2);
  TextEventQueue events(std::move(text_sender));
  EXPECT_FALSE(post_text_event(nullptr, "x"));
  EXPECT_TRUE(post_text_event(&events, "x"));
  EXPECT_EQ(text_receiver.try_recv(), "x");
}

}  // namespace
}  // namespace korvane::observability::background_posts_tests
