#include "storage/db/main_database.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "storage/db/statement.hpp"
#include "storage/db/store_transaction.hpp"  // kBeginImmediate
#include "temp_database.hpp"

namespace korvane::db {
namespace {

using namespace std::chrono_literals;
using testing::TempDatabase;

class ConnectionPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Connection setup = temp.connect();
    testing::exec(setup, "CREATE TABLE t (x INTEGER)");
  }
  TempDatabase temp;
  MainDatabase database{temp.path(), 0, /*reader_bound=*/2};
};

TEST_F(ConnectionPoolTest, ReadersAreBoundedAndACallerWaitsForAFreeOne) {
  std::promise<Connection*> first_taken, second_taken;
  std::promise<void> release_first;
  auto hold = [&](std::promise<Connection*>& taken, std::shared_future<void> release) {
    auto lease = database.reader();
    ASSERT_TRUE(lease.has_value());
    taken.set_value(&lease->connection());
    release.wait();
  };
  std::shared_future<void> release_first_future = release_first.get_future().share();
  std::promise<void> release_second;
  std::shared_future<void> release_second_future = release_second.get_future().share();
  std::thread a(hold, std::ref(first_taken), release_first_future);
  std::thread b(hold, std::ref(second_taken), release_second_future);
  Connection* first = first_taken.get_future().get();
  Connection* second = second_taken.get_future().get();
  EXPECT_NE(first, second);

  std::promise<Connection*> third_taken;
  std::future<Connection*> third = third_taken.get_future();
  std::thread c([&] {
    auto lease = database.reader();
    third_taken.set_value(lease ? &lease->connection() : nullptr);
  });
  EXPECT_EQ(third.wait_for(50ms), std::future_status::timeout);  // both are lent out
  release_first.set_value();
  EXPECT_EQ(third.get(), first);  // the returned reader, not a third one
  release_second.set_value();
  a.join();
  b.join();
  c.join();
}

TEST_F(ConnectionPoolTest, TheWriterServesOneOperationAtATime) {
  std::promise<void> taken, release;
  std::thread holder([&] {
    auto lease = database.writer();
    ASSERT_TRUE(lease.has_value());
    taken.set_value();
    release.get_future().wait();
  });
  taken.get_future().wait();
  std::thread waiter([&] {
    auto busy = database.writer(20ms);
    ASSERT_FALSE(busy.has_value());
    ASSERT_NE(busy.error().source(), nullptr);
    EXPECT_EQ(busy.error().source()->primary_code, SQLITE_BUSY);
  });
  waiter.join();
  release.set_value();
  holder.join();
  EXPECT_TRUE(database.writer(20ms).has_value());
}

TEST_F(ConnectionPoolTest, ALeaseGivenBackInsideATransactionIsRolledBack) {
  {
    auto writer = database.writer();
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(execute_batch(*writer, kBeginImmediate).has_value());
    ASSERT_TRUE(execute_statement(*writer, "INSERT INTO t VALUES (1)").has_value());
  }  // no COMMIT
  auto writer = database.writer();
  ASSERT_TRUE(writer.has_value());
  EXPECT_FALSE(writer->connection().in_transaction());
  EXPECT_EQ(testing::count(*writer, "SELECT COUNT(*) FROM t"), 0);
}

// Both readers of the bound lent at once on two threads, then given back; false when a second
// one could not be had within a second (the bound taken by readers that were never closed).
bool lend_two_readers_at_once(const MainDatabase& database) {
  std::promise<void> first_taken;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread holder([&] {
    auto lease = database.reader();
    first_taken.set_value();
    released.wait();
  });
  first_taken.get_future().wait();
  auto second = std::async(std::launch::async, [&] { return database.reader().has_value(); });
  const bool lent = second.wait_for(1s) == std::future_status::ready && second.get();
  release.set_value();
  holder.join();
  return lent;
}

TEST_F(ConnectionPoolTest, IdleReadersBeyondTheKeptOnesAreClosedAndOpenedAgainWhenWanted) {
  ASSERT_TRUE(lend_two_readers_at_once(database));
  EXPECT_EQ(database.close_idle_readers(1), 1u);
  EXPECT_EQ(database.close_idle_readers(1), 0u);
  {
    // A reader lent out is never closed.
    auto lent = std::async(std::launch::async, [&] {
      auto lease = database.reader();
      return lease.has_value() ? database.close_idle_readers(0) : std::size_t{99};
    });
    EXPECT_EQ(lent.get(), 0u);
  }
  // The closed reader no longer counts against the bound: two are lent at once again.
  ASSERT_TRUE(lend_two_readers_at_once(database));
  EXPECT_EQ(database.close_idle_readers(0), 2u);
  auto reader = database.reader();
  ASSERT_TRUE(reader.has_value());
  EXPECT_TRUE(query_single_row(*reader, "SELECT count(*) FROM t", {}, read_integer_column).has_value());
}

// The bytes of the page cache of a connection.
int page_cache_bytes(Connection& connection) {
  int used = 0;
  int highest = 0;
  (void)sqlite3_db_status(connection.get(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
  return used;
}

TEST_F(ConnectionPoolTest, TheIdleConnectionsLeftOpenGiveBackTheirPageCaches) {
  {
    auto writer = database.writer();
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(execute_batch(*writer, "CREATE TABLE pages (x TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                                       "SELECT i + 1 FROM n WHERE i < 400) INSERT INTO pages SELECT zeroblob(1000) FROM n")
                    .has_value());
  }
  struct Case {
    const char* connection;
    std::function<std::expected<ConnectionLease, StoreError>()> lend;
  };
  const std::vector<Case> cases = {
      {"the kept reader", [&] { return database.reader(); }},
      {"the writer", [&] { return database.writer(); }},
  };
  for (const Case& c : cases) {
    int filled = 0;
    {
      auto lease = c.lend();
      ASSERT_TRUE(lease.has_value()) << c.connection;
      ASSERT_TRUE(query_single_row(*lease, "SELECT sum(length(x)) FROM pages", {}, read_integer_column).has_value());
      filled = page_cache_bytes(lease->connection());
    }
    EXPECT_GT(filled, 100'000) << c.connection;
    EXPECT_EQ(database.close_idle_readers(1), 0u) << c.connection;
    auto lease = c.lend();
    ASSERT_TRUE(lease.has_value()) << c.connection;
    EXPECT_LT(page_cache_bytes(lease->connection()), filled / 4) << c.connection;
    // Read again from the file.
    EXPECT_EQ(query_single_row(*lease, "SELECT count(*) FROM pages", {}, read_integer_column).value_or(0), 400)
        << c.connection;
  }
}

TEST_F(ConnectionPoolTest, ReadersNeverWrite) {
  auto reader = database.reader();
  ASSERT_TRUE(reader.has_value());
  auto written = execute_statement(*reader, "INSERT INTO t VALUES (1)");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().primary_code, SQLITE_READONLY);
}

TEST_F(ConnectionPoolTest, AThreadHoldsAtMostOneConnectionOfADatabase) {
  EXPECT_DEATH(
      {
        auto reader = database.reader();
        auto writer = database.writer();
      },
      "second connection");
  EXPECT_DEATH(
      {
        auto reader = database.reader();
        auto guard = begin_auth_revision(database);
      },
      "auth revision clock");
}

TEST_F(ConnectionPoolTest, AStatementInUseIsNotHandedOutTwice) {
  auto writer = database.writer();
  ASSERT_TRUE(writer.has_value());
  testing::exec(*writer, "INSERT INTO t VALUES (1), (2), (3)");
  constexpr std::string_view kAll = "SELECT x FROM t ORDER BY x";
  // The reader of the outer query runs the same text again while the outer one is stepping.
  auto rows = query_rows(*writer, kAll, {}, [&](const Row& row) -> std::expected<std::int64_t, SqliteError> {
    auto inner = query_single_row(*writer, kAll, {}, read_integer_column);
    if (!inner) return std::unexpected(inner.error());
    auto x = row.integer(0);
    if (!x) return x;
    return *x * 10 + *inner;
  });
  ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
  EXPECT_EQ(*rows, (std::vector<std::int64_t>{11, 21, 31}));
}

}  // namespace
}  // namespace korvane::db
