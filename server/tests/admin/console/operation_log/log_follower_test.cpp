// The operation log as an administrator reads it: cursors, the filter's categories, and the log
// follower over a real store: the first snapshot after a cursor, live events, and a reader that
// falls behind, which gets each event exactly once (live or in a resynchronisation snapshot).

#include "admin/console/operation_log/log_follower.hpp"

#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../state/observability/operation_log/log_test_support.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/time.hpp"
#include "state/observability/operation_log/operation_store.hpp"

namespace korvane::admin_operation_log {
namespace {

using namespace std::chrono_literals;
using operation_log::OperationLogState;

constexpr std::uint64_t kFollowerPrefix = 41;

TEST(EventCursor, ParsesTwoDecimalNumbersOnly) {
  const std::vector<std::pair<std::string, std::optional<EventCursor>>> cases = {
      {"5:120", EventCursor{5, 120}},
      {"+5:+0", EventCursor{5, 0}},
      {"18446744073709551615:1", EventCursor{18446744073709551615u, 1}},
      {"18446744073709551616:1", std::nullopt},
      {"5", std::nullopt},
      {"5:", std::nullopt},
      {":5", std::nullopt},
      {"a:1", std::nullopt},
      {"-1:2", std::nullopt},
      {"+:2", std::nullopt},
      {"1:2:3", std::nullopt},
      {" 1:2", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_event_cursor(text), expected) << text;
  }
  EXPECT_LT((EventCursor{1, 900}), (EventCursor{2, 1}));
  EXPECT_EQ(format_event_cursor({7, 1}), "7:1");
}

TEST(OperationLogFilter, SwitchesHideTheirCategoriesUntilTheWindowOpens) {
  struct Case {
    OperationLogFilter filter;
    std::uint64_t now;
    std::vector<std::uint8_t> allowed;
  };
  const std::vector<Case> cases = {
      {{}, 100, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {{false, true, true, true, std::nullopt}, 100, {2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {{true, false, false, false, std::nullopt}, 100, {0, 1, 5, 6, 7, 8, 9, 10}},
      {{false, false, false, false, 101}, 100, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},  // window open
      {{false, false, false, false, 100}, 100, {5, 6, 7, 8, 9, 10}},                 // run out
  };
  for (const Case& c : cases) EXPECT_EQ(c.filter.allowed_categories(c.now), c.allowed);
  EXPECT_FALSE(OperationLogFilter{}.shows(11, 0));
}

// Every sequence named by an "id" in the text, in order.
std::vector<std::uint64_t> sequences_in(const std::string& text) {
  std::vector<std::uint64_t> found;
  static const std::regex id(R"re("id":"41:([0-9]+)")re");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), id); it != std::sregex_iterator(); ++it) {
    found.push_back(std::stoull((*it)[1].str()));
  }
  return found;
}

// The store's query; every one after the first waits until `open` is set, so a resynchronisation
// sees the store only once the test has recorded everything.
rt::Awaitable<std::optional<operation_log::OperationPage>> gated_query(
    SnapshotQuery store, std::shared_ptr<std::atomic<int>> calls, std::shared_future<void> open,
    operation_log::PageCursor cursor, std::vector<std::uint8_t> categories, std::uint64_t limit) {
  if (calls->fetch_add(1) > 0) {
    auto wait = [open] {
      open.wait();
      return 0;
    };
    (void)co_await rt::run_blocking(std::move(wait));
  }
  co_return co_await store(cursor, std::move(categories), limit);
}

// The follower's batches, taken one item at a time.
struct FollowedItems {
  rt::mpsc::Receiver<LogBatch> batches;
  std::deque<LogItem> pending;
};

class LogFollowerTest : public ::testing::Test {
 protected:
  void open(std::size_t broadcast_capacity) {
    auto store = operation_log::open_operation_store(dir_.path(), kFollowerPrefix, 4);
    ASSERT_TRUE(store.has_value());
    log_ = std::make_shared<OperationLogState>(kFollowerPrefix, broadcast_capacity, std::nullopt, nullptr,
                                               std::move(store->sender));
    log_->keep_store_thread(std::move(store->worker));
  }
  void TearDown() override {
    if (log_) operation_log::close_operation_store(*log_);
  }

  void append(std::uint8_t category = 0) {
    ASSERT_TRUE(operation_log::append_operation_event(*log_, operation_log::testing::pending("x", category), 1, 0, 0)
                    .has_value());
  }

  FollowedItems follow(OperationLogFilter filter = {}, std::optional<EventCursor> resume = {},
                       SnapshotQuery query = {}, std::uint64_t first_limit = kSnapshotLimit) {
    LogFollowerInputs inputs;
    inputs.log = log_;
    inputs.filter = filter;
    inputs.resume = resume;
    inputs.first_snapshot_limit = first_limit;
    inputs.query = std::move(query);
    inputs.heartbeat = 100ms;
    return FollowedItems{start_log_follower(runtime_, std::move(inputs)), {}};
  }

  std::optional<LogItem> next(FollowedItems& items) {
    while (items.pending.empty()) {
      auto got = rt::block_on(runtime_, rt::timeout(5s, items.batches.recv()));
      if (!got || !*got) return std::nullopt;
      EXPECT_FALSE((*got)->empty());
      for (auto& item : **got) items.pending.push_back(std::move(item));
    }
    LogItem item = std::move(items.pending.front());
    items.pending.pop_front();
    return item;
  }

  operation_log::testing::ScratchDir dir_;
  rt::Runtime runtime_{rt::RuntimeOptions{.io_threads = 2}};
  operation_log::OperationLog log_;
};

TEST_F(LogFollowerTest, StartsWithTheSnapshotAfterTheCursorThenLiveEventsAndHeartbeats) {
  open(64);
  append(0);
  append(2);  // a search
  append(0);
  struct Case {
    OperationLogFilter filter;
    std::optional<EventCursor> resume;
    std::vector<std::uint64_t> snapshot;
    std::uint64_t first_limit = kSnapshotLimit;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt, {1, 2, 3}},
      {{}, EventCursor{kFollowerPrefix, 1}, {2, 3}},
      {{}, EventCursor{kFollowerPrefix - 1, 1}, {1, 2, 3}},  // another generation: as none
      {{}, EventCursor{kFollowerPrefix, 9}, {1, 2, 3}},      // past the end: as none
      {{true, false, true, true, std::nullopt}, std::nullopt, {1, 3}},
      // A fresh start asked for one page gets the newest of that many; 0 is the whole limit,
      // and a resume catches up whole.
      {{}, std::nullopt, {2, 3}, 2},
      {{}, std::nullopt, {1, 2, 3}, 0},
      {{}, EventCursor{kFollowerPrefix, 1}, {2, 3}, 1},
  };
  for (const Case& c : cases) {
    auto items = follow(c.filter, c.resume, {}, c.first_limit);
    auto first = next(items);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->kind, LogItem::Kind::Snapshot);
    EXPECT_EQ(sequences_in(first->json), c.snapshot) << first->json;
    EXPECT_TRUE(first->json.starts_with("[{") && first->json.ends_with("}]")) << first->json;
  }

  // A live search under a filter that hides searches is left out; the next login goes out with
  // its cursor; with nothing to send, heartbeats follow.
  auto items = follow({true, false, true, true, std::nullopt});
  ASSERT_EQ(next(items)->kind, LogItem::Kind::Snapshot);
  append(2);
  append(0);
  auto entry = next(items);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->kind, LogItem::Kind::Entry);
  EXPECT_EQ(entry->cursor, "41:5");
  EXPECT_EQ(sequences_in(entry->json), (std::vector<std::uint64_t>{5}));
  auto beat = next(items);
  ASSERT_TRUE(beat.has_value());
  EXPECT_EQ(beat->kind, LogItem::Kind::Heartbeat);
}

TEST_F(LogFollowerTest, AnEmptyStoreGivesAnEmptySnapshot) {
  open(64);
  auto items = follow();
  auto first = next(items);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->kind, LogItem::Kind::Snapshot);
  EXPECT_EQ(first->json, "[]");
}

TEST_F(LogFollowerTest, AReaderThatFallsBehindGetsEveryEventOnceThroughOneResynchronisation) {
  open(2);
  append();
  auto calls = std::make_shared<std::atomic<int>>(0);
  std::promise<void> recorded;
  SnapshotQuery query = [store = store_snapshot_query(log_), calls, open = recorded.get_future().share()](
                            operation_log::PageCursor cursor, std::vector<std::uint8_t> categories,
                            std::uint64_t limit) { return gated_query(store, calls, open, cursor, categories, limit); };
  auto items = follow({}, std::nullopt, std::move(query));
  auto first = next(items);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(sequences_in(first->json), (std::vector<std::uint64_t>{1}));
  // The reader takes nothing while 40 events are recorded: the follower holds one item, the
  // broadcast keeps two, the rest is lost live.
  constexpr std::uint64_t kEvents = 40;
  for (std::uint64_t i = 0; i < kEvents; ++i) append();
  recorded.set_value();

  std::map<std::uint64_t, int> seen;
  int snapshots = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (seen.size() < kEvents && std::chrono::steady_clock::now() < deadline) {
    auto item = next(items);
    ASSERT_TRUE(item.has_value());
    if (item->kind == LogItem::Kind::Heartbeat) continue;
    if (item->kind == LogItem::Kind::Snapshot) ++snapshots;
    for (const auto sequence : sequences_in(item->json)) ++seen[sequence];
  }
  ASSERT_EQ(seen.size(), kEvents);
  EXPECT_EQ(seen.begin()->first, 2u);
  for (const auto& [sequence, count] : seen) EXPECT_EQ(count, 1) << "sequence " << sequence;
  EXPECT_EQ(snapshots, 1);
  EXPECT_EQ(calls->load(), 2);
}

TEST_F(LogFollowerTest, EventsThatWaitTogetherGoOverAsOneBatch) {
  open(64);
  auto items = follow();
  // Nothing is taken while ten events are recorded: the follower holds at most one batch (the
  // snapshot in the channel, one more waiting to go), so the rest waits for one more wake-up.
  constexpr std::uint64_t kEvents = 10;
  for (std::uint64_t i = 0; i < kEvents; ++i) append();
  std::map<std::uint64_t, int> seen;
  int batches = 0;
  while (seen.size() < kEvents) {
    auto got = rt::block_on(runtime_, rt::timeout(5s, items.batches.recv()));
    ASSERT_TRUE(got && *got);
    ++batches;
    for (const LogItem& item : **got) {
      ASSERT_NE(item.kind, LogItem::Kind::Heartbeat);
      for (const auto sequence : sequences_in(item.json)) ++seen[sequence];
    }
  }
  EXPECT_LE(batches, 3);  // the snapshot, then at most two batches of live events
  for (const auto& [sequence, count] : seen) EXPECT_EQ(count, 1) << "sequence " << sequence;
}

TEST_F(LogFollowerTest, DroppingTheReceiverEndsTheFollowerAndItsSubscription) {
  open(64);
  {
    auto items = follow();
    ASSERT_TRUE(next(items).has_value());
  }
  // The follower's subscription goes with it: an append then finds no subscriber.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  bool alone = false;
  while (!alone && std::chrono::steady_clock::now() < deadline) {
    auto receipt = operation_log::append_operation_event(*log_, operation_log::testing::pending(), 1, 0, 0);
    ASSERT_TRUE(receipt.has_value());
    alone = receipt->no_subscribers;
    if (!alone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(alone);
}

}  // namespace
}  // namespace korvane::admin_operation_log
