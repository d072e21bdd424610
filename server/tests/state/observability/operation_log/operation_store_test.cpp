// The per-run store: pages by cursor and category, batches, a leftover file, a log whose store
// has been closed, a full store queue with the store run on the file writer's thread, and the
// release of its page cache.

#include "state/observability/operation_log/operation_store.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "log_test_support.hpp"
#include "state/observability/operation_log/operation_file.hpp"
#include "storage/db/statement.hpp"

namespace korvane::operation_log {
namespace {

using testing::line_at;
using Kind = PageCursor::Kind;

constexpr std::uint64_t kPrefix = 77;

OperationLogLine stored_line(std::uint64_t sequence, std::uint8_t category) {
  auto line = line_at(1, "event-" + std::to_string(sequence));
  line.prefix = kPrefix;
  line.sequence = sequence;
  line.category = category;
  return line;
}

class OperationStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::open_connection(dir_.path() / "operations.sqlite", 0x8006);
    ASSERT_TRUE(opened.has_value());
    connection_ = std::move(*opened);
    ASSERT_TRUE(db::execute_batch(connection_,
                                  "CREATE TABLE operation_events (sequence INTEGER PRIMARY KEY, category TEXT NOT "
                                  "NULL, event TEXT NOT NULL)")
                    .has_value());
  }
  void store(std::vector<OperationLogLine> lines) {
    std::deque<OperationLogLine> batch(lines.begin(), lines.end());
    ASSERT_TRUE(write_operation_batch(connection_, batch).has_value());
    EXPECT_TRUE(batch.empty());
  }
  OperationPage page(PageCursor cursor, std::vector<std::uint8_t> categories, std::uint64_t limit) {
    PageQuery query{cursor, std::move(categories), limit, std::nullopt};
    auto read = read_operation_page(connection_, kPrefix, query);
    EXPECT_TRUE(read.has_value());
    return read.value_or(OperationPage{});
  }

  testing::ScratchDir dir_;
  db::Connection connection_;
};

TEST_F(OperationStoreTest, PagesFollowTheCursorAndTheCategories) {
  EXPECT_FALSE(page({}, {0}, 10).has_latest);
  store({stored_line(1, 0), stored_line(2, 0), stored_line(3, 0), stored_line(4, 0), stored_line(5, 0),
         stored_line(6, 2)});
  auto names = [](std::vector<int> sequences) {
    std::vector<std::string> events;
    for (int s : sequences) events.push_back("event-" + std::to_string(s));
    return events;
  };
  struct Case {
    PageCursor cursor;
    std::vector<std::uint8_t> categories;
    std::uint64_t limit;
    std::vector<std::string> events;
    bool has_earlier;
  };
  const std::vector<Case> cases = {
      {{}, {0}, 3, names({3, 4, 5}), true},
      {{}, {0}, 5, names({1, 2, 3, 4, 5}), false},
      {{}, {0, 2}, 2, names({5, 6}), true},
      {{Kind::Before, kPrefix, 3}, {0}, 10, names({1, 2}), false},
      {{Kind::Before, kPrefix + 1, 3}, {0}, 10, {}, false},           // another run's cursor: nothing before it
      {{Kind::After, kPrefix, 2}, {0}, 2, names({4, 5}), true},
      {{Kind::After, kPrefix, 9}, {0}, 2, names({4, 5}), true},       // past the end: the newest
      {{Kind::After, kPrefix + 1, 4}, {0, 2}, 3, names({4, 5, 6}), true},  // another run: the newest
      {{}, {4}, 10, {}, false},
      {{}, {}, 10, {}, false},
      {{}, {0}, 0, {}, false},
  };
  for (const Case& c : cases) {
    const OperationPage got = page(c.cursor, c.categories, c.limit);
    EXPECT_EQ(got.events, c.events);
    EXPECT_EQ(got.has_earlier, c.has_earlier);
    // The newest event's sequence is the number in its text.
    if (c.events.empty()) {
      EXPECT_FALSE(got.newest_sequence.has_value());
    } else {
      EXPECT_EQ("event-" + std::to_string(got.newest_sequence.value_or(0)), c.events.back());
    }
    EXPECT_TRUE(got.has_latest);
    EXPECT_EQ(got.latest_sequence, 6u);
    EXPECT_EQ(got.prefix, kPrefix);
  }
}

TEST_F(OperationStoreTest, AFailedBatchIsRolledBackAndKept) {
  store({stored_line(1, 0)});
  std::deque<OperationLogLine> batch{stored_line(2, 0), stored_line(1, 0)};  // 1 is taken
  ASSERT_FALSE(write_operation_batch(connection_, batch).has_value());
  EXPECT_EQ(batch.size(), 2u);
  EXPECT_FALSE(connection_.in_transaction());
  EXPECT_EQ(page({}, {0}, 10).latest_sequence, 1u);

  // A sequence past the signed range fails the whole batch; an empty batch opens nothing.
  std::deque<OperationLogLine> too_large{stored_line(3, 0), stored_line(std::uint64_t{1} << 63, 0)};
  EXPECT_FALSE(write_operation_batch(connection_, too_large).has_value());
  EXPECT_EQ(page({}, {0}, 10).latest_sequence, 1u);
  std::deque<OperationLogLine> empty;
  EXPECT_TRUE(write_operation_batch(connection_, empty).has_value());
  EXPECT_FALSE(connection_.in_transaction());
}

class OperationStoreWorkerTest : public ::testing::Test {
 protected:
  testing::ScratchDir dir_;
};

TEST_F(OperationStoreWorkerTest, AQueryAnswersWithWhatWasQueuedBeforeItAndCloseEndsTheWorker) {
  auto store = open_operation_store(dir_.path(), kPrefix, 2);
  ASSERT_TRUE(store.has_value());
  auto log = std::make_shared<OperationLogState>(kPrefix, 4, std::nullopt, nullptr, std::move(store->sender));
  log->keep_store_thread(std::move(store->worker));
  for (std::uint64_t s = 1; s <= 5; ++s) {
    auto sent = log->locked.with([&](OperationLogState::Locked& state) {
      return state.store->try_send(StoreRequest{stored_line(s, 1)}).has_value();
    });
    ASSERT_TRUE(sent.value_or(false));
  }
  auto page = query_operation_store(*log, {}, {1}, 1000);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->events.size(), 5u);
  EXPECT_EQ(page->latest_sequence, 5u);

  close_operation_store(*log);
  auto after = query_operation_store(*log, {}, {1}, 1000);
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error(), OperationLogError::StoreUnavailable);
}

TEST_F(OperationStoreWorkerTest, AFullStoreQueueSkipsTheStoreForThoseLinesAndTheSharedThreadWritesTheRest) {
  auto store = prepare_operation_store(dir_.path(), kPrefix, 2, 3);
  ASSERT_TRUE(store.has_value());
  auto [file_sender, file_receiver] = rt::mpsc::bounded<OperationLogLine>(64);
  auto health = std::make_shared<FileWriterHealth>();
  auto log = std::make_shared<OperationLogState>(kPrefix, 64, std::move(file_sender), health, std::move(store->sender));
  // Nobody takes from the queues yet: the store's three slots fill, the file's do not.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(append_operation_event(*log, testing::pending(), 1740830400, 0, 0).has_value());
  EXPECT_EQ(log->dropped_events(), 2u);

  auto thread = start_operation_file_writer(std::move(file_receiver), dir_.path(), health, std::move(store->work));
  ASSERT_TRUE(thread.has_value());
  log->keep_store_thread(StoreWorkerThread{std::move(*thread), store->ended_abnormally, std::move(store->ended), true});
  // A query finds no room while the three lines still fill the store's queue: asked again until
  // the thread has taken them.
  auto page = query_operation_store(*log, {}, {0}, 100);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!page && page.error() == OperationLogError::StoreUnavailable && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    page = query_operation_store(*log, {}, {0}, 100);
  }
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->events.size(), 3u);
  EXPECT_EQ(page->latest_sequence, 3u);
  close_operation_store(*log);
  log.reset();  // joins the shared thread once the file's queue is written too

  const auto lines = testing::lines_of(dir_.path() / "operations.jsonl");
  ASSERT_EQ(lines.size(), 5u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("{\"id\":\"77:" + std::to_string(i + 1) + "\",", 0), 0u) << lines[i];
  }
}

// A turn of the store takes at most its share of the queue and says when more waits, so that the
// thread that also writes the file goes back to it; a turn that empties the queue says so, and
// one that finds it closed ends the store.
TEST(OperationStoreTurn, ATurnTakesAtMostItsShareAndSaysWhenMoreWaits) {
  testing::ScratchDir dir;
  auto store = prepare_operation_store(dir.path(), kPrefix, 2);
  ASSERT_TRUE(store.has_value());
  for (std::uint64_t s = 1; s <= 5; ++s) ASSERT_TRUE(store->sender.try_send(StoreRequest{stored_line(s, 1)}).has_value());
  EXPECT_EQ(store->work.take_turn(3), StoreWork::Turn::Busy);
  EXPECT_EQ(store->sender.occupied_slots(), 2u);
  EXPECT_EQ(store->work.take_turn(3), StoreWork::Turn::Drained);
  EXPECT_EQ(store->sender.occupied_slots(), 0u);
  { auto closing = std::move(store->sender); }
  EXPECT_EQ(store->work.take_turn(3), StoreWork::Turn::Ended);
}

// Both threads that run a store: a cache release is answered once the lines queued before it are
// written, and the store writes and reads on afterwards.
TEST(OperationStoreRelease, ACacheReleaseIsAnsweredAfterTheLinesBeforeItAndTheStoreGoesOn) {
  for (const bool file_thread : {false, true}) {
    SCOPED_TRACE(file_thread ? "the file writer's thread" : "the store's own thread");
    testing::ScratchDir dir;
    std::shared_ptr<OperationLogState> log;
    if (file_thread) {
      auto store = prepare_operation_store(dir.path(), kPrefix, 2);
      ASSERT_TRUE(store.has_value());
      auto [file_sender, file_receiver] = rt::mpsc::bounded<OperationLogLine>(64);
      auto health = std::make_shared<FileWriterHealth>();
      log = std::make_shared<OperationLogState>(kPrefix, 64, std::move(file_sender), health, std::move(store->sender));
      auto thread = start_operation_file_writer(std::move(file_receiver), dir.path(), health, std::move(store->work));
      ASSERT_TRUE(thread.has_value());
      log->keep_store_thread(StoreWorkerThread{std::move(*thread), store->ended_abnormally, std::move(store->ended), true});
    } else {
      auto store = open_operation_store(dir.path(), kPrefix, 2);
      ASSERT_TRUE(store.has_value());
      log = std::make_shared<OperationLogState>(kPrefix, 4, std::nullopt, nullptr, std::move(store->sender));
      log->keep_store_thread(std::move(store->worker));
    }
    auto send = [&](StoreRequest request) {
      auto sent = log->locked.with(
          [&](OperationLogState::Locked& state) { return state.store->try_send(std::move(request)).has_value(); });
      EXPECT_TRUE(sent.value_or(false));
    };
    for (std::uint64_t s = 1; s <= 3; ++s) send(stored_line(s, 1));
    auto [done, answered] = rt::oneshot::channel<std::monostate>();
    send(CacheRelease{std::move(done)});
    EXPECT_TRUE(answered.blocking_recv_for(std::chrono::seconds(10)).has_value());
    send(stored_line(4, 1));
    auto page = query_operation_store(*log, {}, {1}, 100);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->events.size(), 4u);
    EXPECT_EQ(page->latest_sequence, 4u);
    close_operation_store(*log);
    log.reset();
  }
}

// The memory release asks only a store whose queue is empty: its request never takes the place
// of a recorded line.
TEST(OperationStoreRelease, TheReleaseIsAskedOnlyOfAnIdleQueue) {
  testing::ScratchDir dir;
  auto store = prepare_operation_store(dir.path(), kPrefix, 2, 2);
  ASSERT_TRUE(store.has_value());
  auto log = std::make_shared<OperationLogState>(kPrefix, 4, std::nullopt, nullptr, store->sender);
  auto& requests = store->work.requests();
  ask_operation_store_release(*log, std::chrono::milliseconds(0));
  auto asked = requests.try_recv();
  ASSERT_TRUE(asked.has_value());
  EXPECT_TRUE(std::holds_alternative<CacheRelease>(*asked));

  ASSERT_TRUE(store->sender.try_send(StoreRequest{stored_line(1, 1)}).has_value());
  ask_operation_store_release(*log, std::chrono::milliseconds(0));
  auto line = requests.try_recv();
  ASSERT_TRUE(line.has_value());
  EXPECT_TRUE(std::holds_alternative<OperationLogLine>(*line));
  EXPECT_FALSE(requests.try_recv().has_value());
}

TEST_F(OperationStoreWorkerTest, ALeftoverStoreFileIsRefused) {
  { auto first = open_operation_store(dir_.path(), kPrefix, 2); ASSERT_TRUE(first.has_value()); }
  ::testing::internal::CaptureStderr();
  auto second = open_operation_store(dir_.path(), kPrefix, 2);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(second.has_value());
  EXPECT_NE(said.find("KORVANE_OPERATION_STORE_DEGRADED operation=open error="), std::string::npos) << said;
}

}  // namespace
}  // namespace korvane::operation_log
