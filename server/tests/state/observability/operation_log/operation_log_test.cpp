// The append: ids per run, the three hand-offs (a full or missing file queue, a full or closed
// store queue, no subscriber), a poisoned state lock, ordering under concurrent appends, and the
// writers' wake-ups a holder keeps.

#include "state/observability/operation_log/operation_log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <thread>

#include "log_test_support.hpp"

namespace korvane::operation_log {
namespace {

using testing::pending;

struct Harness {
  explicit Harness(std::uint64_t prefix, std::size_t file_slots = 4, std::size_t store_slots = 16)
      : file(rt::mpsc::bounded<OperationLogLine>(file_slots)),
        store(rt::mpsc::bounded<StoreRequest>(store_slots)),
        log(std::make_shared<OperationLogState>(prefix, 8, file.first, nullptr, store.first)) {}
  std::pair<rt::mpsc::Sender<OperationLogLine>, rt::mpsc::Receiver<OperationLogLine>> file;
  std::pair<rt::mpsc::Sender<StoreRequest>, rt::mpsc::Receiver<StoreRequest>> store;
  OperationLog log;
};

std::string id_of(const std::string& line) { return line.substr(7, line.find('"', 7) - 7); }

TEST(OperationLogAppend, IdsStartAtOneForEveryOpenedLog) {
  for (std::uint64_t prefix : {11u, 42u}) {
    Harness run(prefix);
    for (std::uint64_t expected = 1; expected <= 3; ++expected) {
      auto receipt = append_operation_event(*run.log, pending(), 1, 0, 0);
      ASSERT_TRUE(receipt.has_value());
      EXPECT_EQ(receipt->prefix, prefix);
      EXPECT_EQ(receipt->sequence, expected);
      auto line = run.file.second.try_recv();
      ASSERT_TRUE(line.has_value());
      EXPECT_EQ(id_of(*line->line), std::to_string(prefix) + ":" + std::to_string(expected));
    }
  }
}

TEST(OperationLogAppend, AFullFileQueueLosesTheLineForTheFileOnly) {
  Harness run(5, 1);
  auto subscriber = run.log->subscribe();
  auto first = append_operation_event(*run.log, pending(), 1, 0, 0);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->file_hand_off, FileHandOff::Queued);
  EXPECT_FALSE(first->file_log_degraded);
  EXPECT_FALSE(first->no_subscribers);

  auto second = append_operation_event(*run.log, pending(), 1, 0, 7);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->file_hand_off, FileHandOff::QueueFull);
  EXPECT_EQ(second->file_writer_misses, 1u);
  EXPECT_TRUE(second->file_log_degraded);
  EXPECT_EQ(second->audit_status, 7);

  // The store and the subscriber got both lines, the same bytes as the file's one.
  for (std::uint64_t sequence : {1u, 2u}) {
    auto stored = run.store.second.try_recv();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(std::get<OperationLogLine>(*stored).sequence, sequence);
    auto streamed = subscriber.try_recv();
    ASSERT_TRUE(streamed.has_value());
    EXPECT_EQ(streamed->sequence, sequence);
  }
  auto filed = run.file.second.try_recv();
  ASSERT_TRUE(filed.has_value());
  EXPECT_EQ(filed->sequence, 1u);
}

TEST(OperationLogAppend, WithoutAFileWriterEveryReceiptSaysUnavailable) {
  auto log = std::make_shared<OperationLogState>(3, 8, std::nullopt, nullptr, std::nullopt);
  for (int i = 0; i < 2; ++i) {
    auto receipt = append_operation_event(*log, pending(), 1, 0, 0);
    ASSERT_TRUE(receipt.has_value());
    EXPECT_EQ(receipt->file_hand_off, FileHandOff::Unavailable);
    EXPECT_TRUE(receipt->no_subscribers);
  }
  EXPECT_EQ(log->file_writer_misses(), 2u);
}

TEST(OperationLogAppend, AFullStoreQueueSkipsTheStoreForThatLineAndAClosedOneForGood) {
  Harness run(9, 8, 1);
  auto subscriber = run.log->subscribe();
  ASSERT_TRUE(append_operation_event(*run.log, pending(), 1, 0, 0).has_value());
  auto skipped = append_operation_event(*run.log, pending(), 1, 0, 0);
  ASSERT_TRUE(skipped.has_value());
  EXPECT_EQ(skipped->file_hand_off, FileHandOff::Queued);
  EXPECT_EQ(run.log->dropped_events(), 1u);
  EXPECT_TRUE(run.log->dropped());
  ASSERT_TRUE(subscriber.try_recv().has_value());
  ASSERT_TRUE(subscriber.try_recv().has_value());

  { auto gone = std::move(run.store.second); }  // the store worker has ended
  ASSERT_TRUE(append_operation_event(*run.log, pending(), 1, 0, 0).has_value());
  auto kept = run.log->locked.with([](OperationLogState::Locked& state) { return state.store.has_value(); });
  EXPECT_EQ(kept.value_or(true), false);
  EXPECT_EQ(run.log->dropped_events(), 1u);
}

TEST(OperationLogAppend, APoisonedStateLockRefusesEveryLaterAppendAtOnce) {
  Harness run(1);
  try {
    (void)run.log->locked.with([](OperationLogState::Locked&) { throw std::runtime_error("holder failed"); });
  } catch (const std::runtime_error&) {
  }
  for (int i = 0; i < 2; ++i) {
    auto refused = append_operation_event(*run.log, pending(), 1, 0, 0);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), OperationLogError::StatePoisoned);
  }
  EXPECT_EQ(run.log->dropped_events(), 2u);
}

TEST(OperationLogAppend, AnExhaustedSequenceIsRefused) {
  Harness run(1);
  (void)run.log->locked.with([](OperationLogState::Locked& state) { state.next_sequence = UINT64_MAX; });
  auto refused = append_operation_event(*run.log, pending(), 1, 0, 0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), OperationLogError::SequenceExhausted);
}

TEST(OperationLogAppend, ConcurrentAppendsGetDistinctIdsSeenInSequenceOrder) {
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  Harness run(2, kThreads * kEach, kThreads * kEach);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&run] {
      for (int i = 0; i < kEach; ++i) (void)append_operation_event(*run.log, pending(), 1, 0, 0);
    });
  }
  for (auto& thread : threads) thread.join();
  std::uint64_t previous = 0;
  std::set<std::string> ids;
  while (auto line = run.file.second.try_recv()) {
    EXPECT_EQ(line->sequence, previous + 1);
    previous = line->sequence;
    ids.insert(id_of(*line->line));
  }
  EXPECT_EQ(previous, static_cast<std::uint64_t>(kThreads * kEach));
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kEach));
}

// A holder keeps the wake-up of a writer waiting for its queue until the holder's wake-ups are
// taken and dropped; the line itself is queued at once, and the writer then gets it.
TEST(OperationLogAppend, AHolderKeepsTheWritersWakeUpUntilItsWakeUpsAreDropped) {
  // The writer must be waiting when the line goes in: one not waiting yet finds the line itself,
  // and the round is tried again with a longer head start, for up to thirty seconds. (Nothing
  // shows from outside that the writer is parked in its receive.)
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int attempt = 1; std::chrono::steady_clock::now() < give_up; ++attempt) {
    Harness run(9);
    std::atomic<bool> received{false};
    std::thread writer([&] {
      auto line = run.file.second.blocking_recv();
      received.store(line.has_value());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20 * std::min(attempt, 25)));
    std::optional<rt::mpsc::DeferredWakes> held;
    bool appended = false;
    {
      HeldWriterWakes holder;
      appended = append_operation_event(*run.log, pending(), 1, 0, 0).has_value();
      held.emplace(holder.take());
    }
    if (held->size() == 0) {
      writer.join();
      continue;
    }
    EXPECT_TRUE(appended);
    EXPECT_EQ(held->size(), 1u);
    EXPECT_FALSE(received.load());
    held.reset();
    writer.join();
    EXPECT_TRUE(received.load());
    // With the holder gone, an append no longer leaves its wake-ups to it.
    EXPECT_TRUE(append_operation_event(*run.log, pending(), 1, 0, 0).has_value());
    EXPECT_TRUE(run.file.second.try_recv().has_value());
    return;
  }
  FAIL() << "no wake-up was held";
}

}  // namespace
}  // namespace korvane::operation_log
