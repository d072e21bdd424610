#include "storage/online_rates/online_rate_recorder.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../db/schema/migrated_database.hpp"
#include "storage/accounts/account_registration.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "storage/db/statement.hpp"

namespace korvane::online_rates {
namespace {

constexpr std::int64_t kOneDay = 86400;
constexpr std::array<std::uint8_t, 16> kAlice{0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x41, 0x11,
                                              0x81, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
constexpr std::array<std::uint8_t, 16> kNobody{0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x42, 0x22,
                                               0x82, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22};

struct StoredRate {
  double rate = 0;
  std::int64_t online = 0;
  std::int64_t updated_at = 0;
};

class OnlineRateRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(main_.database.has_value());
    accounts::AccountWrite write;
    write.level = 1;
    write.username = "alice";
    write.credential = protocol::SecretBytes(protocol::Bytes::copy_of("secret"));
    write.created_by = "test";
    write.last_set_by = "test";
    write.new_id = kAlice;
    auto registered = accounts::register_or_update_account(*main_.database, write);
    ASSERT_TRUE(registered) << registered.error().debug_string();
  }

  const db::MainDatabase& database() const { return *main_.database; }

  void record(const std::array<std::uint8_t, 16>& id, std::int64_t at, bool online) {
    auto recorded = record_online_rate(database(), OnlineRateEvent{id, at, online});
    ASSERT_TRUE(recorded) << recorded.error().debug_string();
  }

  std::optional<StoredRate> stored(const std::array<std::uint8_t, 16>& id) {
    auto connection = main_.temp.connect();
    auto stmt = connection.statement(
        "SELECT online_rate, rate_online, rate_updated_at FROM user_online_rates WHERE user_id = ?1");
    EXPECT_TRUE(stmt);
    if (!stmt) return std::nullopt;
    sqlite3_bind_blob(stmt->get(), 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    std::optional<StoredRate> row;
    if (sqlite3_step(stmt->get()) == SQLITE_ROW) {
      row = StoredRate{sqlite3_column_double(stmt->get(), 0), sqlite3_column_int64(stmt->get(), 1),
                       sqlite3_column_int64(stmt->get(), 2)};
    }
    sqlite3_reset(stmt->get());
    return row;
  }

  // Alice's row as given, replacing any.
  void store_row(double rate, std::int64_t online, std::int64_t updated_at) {
    exec("DELETE FROM user_online_rates");
    auto connection = main_.temp.connect();
    auto stmt = connection.statement(
        "INSERT INTO user_online_rates (user_id, online_rate, rate_online, rate_updated_at) VALUES (?1, ?2, ?3, ?4)");
    ASSERT_TRUE(stmt);
    sqlite3_bind_blob(stmt->get(), 1, kAlice.data(), static_cast<int>(kAlice.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(stmt->get(), 2, rate);
    sqlite3_bind_int64(stmt->get(), 3, online);
    sqlite3_bind_int64(stmt->get(), 4, updated_at);
    ASSERT_EQ(sqlite3_step(stmt->get()), SQLITE_DONE);
    sqlite3_reset(stmt->get());
  }

  // The one one-minute metric bucket, ending at `end`; none without.
  void newest_minute_ends_at(std::optional<std::int64_t> end) {
    exec("DELETE FROM metric_buckets");
    if (!end) return;
    exec("INSERT INTO metric_buckets (bucket_start_utc, bucket_width_seconds, cpu_average, cpu_maximum, "
         "memory_average, memory_maximum, sample_count) VALUES (" + std::to_string(*end - 60) + ", 60, 0, 0, 0, 0, 1)");
  }

  void exec(const std::string& sql) {
    auto connection = main_.temp.connect();
    db::testing::exec(connection, sql);
  }

  db::schema::testing::MigratedDatabase main_;
};

TEST_F(OnlineRateRecorderTest, EventsMoveTheRateOfARegisteredAccount) {
  // The first login makes the row: rate 0, online from then on.
  record(kAlice, 1000, true);
  auto first = stored(kAlice);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->rate, 0.0);
  EXPECT_EQ(first->online, 1);
  EXPECT_EQ(first->updated_at, 1000);

  // Online for one time constant (7 days): 1 - 1/e.
  record(kAlice, 1000 + 7 * kOneDay, false);
  auto week = stored(kAlice);
  ASSERT_TRUE(week);
  EXPECT_NEAR(week->rate, 1.0 - std::exp(-1.0), 1e-12);
  EXPECT_EQ(week->online, 0);
  EXPECT_EQ(week->updated_at, 1000 + 7 * kOneDay);

  // An event older than the row changes nothing.
  record(kAlice, 500, true);
  auto late = stored(kAlice);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->updated_at, 1000 + 7 * kOneDay);
  EXPECT_EQ(late->online, 0);

  // Offline for a time constant: the rate falls by 1/e.
  record(kAlice, 1000 + 14 * kOneDay, true);
  EXPECT_NEAR(stored(kAlice)->rate, (1.0 - std::exp(-1.0)) * std::exp(-1.0), 1e-12);

  // An id without a present registration gets no row, and no error.
  record(kNobody, 1000, true);
  EXPECT_FALSE(stored(kNobody));
}

TEST_F(OnlineRateRecorderTest, TheTimeConstantComesFromItsSettingsSection) {
  struct Case {
    std::optional<std::string> document;  // none: no row
    double expected;                       // after one day online from 0
  };
  const double one_of_seven = 1.0 - std::exp(-1.0 / 7.0);
  const std::vector<Case> cases = {
      {std::nullopt, one_of_seven},
      {R"({"timeConstantDays":1})", 1.0 - std::exp(-1.0)},
      {R"({"timeConstantDays":0})", one_of_seven},
      {R"({"timeConstantDays":"x"})", one_of_seven},
      {"{", one_of_seven},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM user_online_rates");
    exec("DELETE FROM app_settings WHERE section = 'user_online_rate'");
    if (c.document) {
      exec("INSERT INTO app_settings (section, json_value, revision, updated_at, updated_by) VALUES "
           "('user_online_rate', '" + *c.document + "', 1, 0, 'test')");
    }
    record(kAlice, 0, true);
    record(kAlice, kOneDay, false);
    EXPECT_NEAR(stored(kAlice)->rate, c.expected, 1e-12) << c.document.value_or("no row");
  }
}

TEST_F(OnlineRateRecorderTest, TheCloseStepEndsAtTheLastMinuteThePreviousRunWasSeen) {
  const std::int64_t now = 100 * kOneDay;
  record(kAlice, 10 * kOneDay, true);

  // No one-minute bucket: the row keeps its rate, goes offline, and is stamped now.
  auto closed = close_online_rates(database(), now);
  ASSERT_TRUE(closed) << closed.error().debug_string();
  EXPECT_EQ(*closed, 1u);
  auto kept = stored(kAlice);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->rate, 0.0);
  EXPECT_EQ(kept->online, 0);
  EXPECT_EQ(kept->updated_at, now);

  // Online again, then a run last seen 7 days later, then down until now: only the 7 days count.
  record(kAlice, now, true);
  const std::int64_t seen = now + 7 * kOneDay - 60;
  exec("INSERT INTO metric_buckets (bucket_start_utc, bucket_width_seconds, cpu_average, cpu_maximum, "
       "memory_average, memory_maximum, sample_count) VALUES (" + std::to_string(seen) + ", 60, 0, 0, 0, 0, 1)");
  auto after_downtime = close_online_rates(database(), now + 30 * kOneDay);
  ASSERT_TRUE(after_downtime) << after_downtime.error().debug_string();
  EXPECT_EQ(*after_downtime, 1u);
  auto brought = stored(kAlice);
  ASSERT_TRUE(brought);
  EXPECT_NEAR(brought->rate, 1.0 - std::exp(-1.0), 1e-12);
  EXPECT_EQ(brought->online, 0);
  EXPECT_EQ(brought->updated_at, now + 30 * kOneDay);

  // Rows already offline are not counted.
  auto again = close_online_rates(database(), now + 31 * kOneDay);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
}

// The close time is the end of the newest one-minute bucket, held between the row's own time and
// now; the stamp is now, or the row's own time when the clock reads earlier.
TEST_F(OnlineRateRecorderTest, TheCloseStepHoldsItsTimeBetweenTheRowAndNow) {
  const std::int64_t now = 100 * kOneDay;
  const double week_online = 1.0 - std::exp(-1.0);
  struct Case {
    const char* name;
    std::optional<std::int64_t> minute_end;
    double rate;
    std::int64_t online;
    std::int64_t updated_at;
    double expected_rate;
    std::int64_t expected_stamp;
  };
  const std::vector<Case> cases = {
      {"no bucket", std::nullopt, 0.25, 1, 10 * kOneDay, 0.25, now},
      {"no bucket, the row after now", std::nullopt, 0.25, 1, 120 * kOneDay, 0.25, 120 * kOneDay},
      {"a bucket a week after the row", 17 * kOneDay, 0.0, 1, 10 * kOneDay, week_online, now},
      {"a bucket before the row", 5 * kOneDay, 0.25, 1, 10 * kOneDay, 0.25, now},
      {"a bucket after now", 107 * kOneDay, 0.0, 1, 93 * kOneDay, week_online, now},
      {"offline, a bucket a week after the row", 17 * kOneDay, 0.5, 0, 10 * kOneDay, 0.5 * std::exp(-1.0), now},
  };
  for (const auto& c : cases) {
    store_row(c.rate, c.online, c.updated_at);
    newest_minute_ends_at(c.minute_end);
    auto closed = close_online_rates(database(), now);
    ASSERT_TRUE(closed) << c.name << ": " << closed.error().debug_string();
    EXPECT_EQ(*closed, c.online == 1 ? 1u : 0u) << c.name;
    auto row = stored(kAlice);
    ASSERT_TRUE(row) << c.name;
    EXPECT_NEAR(row->rate, c.expected_rate, 1e-12) << c.name;
    EXPECT_EQ(row->online, 0) << c.name;
    EXPECT_EQ(row->updated_at, c.expected_stamp) << c.name;
  }
}

// The recorder starts after its close step, with its line when rows were online, and records what
// it is sent, going on past an event that fails; a failed close step starts nothing.
TEST_F(OnlineRateRecorderTest, TheRecorderStartsAfterItsCloseStepAndGoesOnPastAFailedEvent) {
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  store_row(0.5, 1, 1000);
  ::testing::internal::CaptureStderr();
  auto sender = rt::block_on(runtime, start_online_rate_recorder(database(), 4, runtime));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "KORVANE_ONLINE_RATE_CLOSED rows=1\n");
  ASSERT_TRUE(sender);
  auto closed = stored(kAlice);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->online, 0);
  const std::int64_t login_at = closed->updated_at + 60;
  // The row once the recorder has written the state at the time, within a bound.
  const auto recorded_at = [&](std::int64_t at) {
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
      auto row = stored(kAlice);
      if (row && row->updated_at == at) return row;
    }
    return stored(kAlice);
  };
  ASSERT_TRUE(sender->try_send(OnlineRateEvent{kAlice, login_at, true}));
  auto recorded = recorded_at(login_at);
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->online, 1);
  EXPECT_EQ(recorded->updated_at, login_at);

  // An event the database refuses is dropped with its line, and the next one is recorded.
  exec("CREATE TRIGGER refuse_one BEFORE UPDATE ON user_online_rates WHEN NEW.rate_updated_at = " +
       std::to_string(login_at + 60) + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(sender->try_send(OnlineRateEvent{kAlice, login_at + 60, false}));
  ASSERT_TRUE(sender->try_send(OnlineRateEvent{kAlice, login_at + 120, false}));
  recorded = recorded_at(login_at + 120);
  const std::string refused = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->updated_at, login_at + 120);
  EXPECT_EQ(recorded->online, 0);
  EXPECT_TRUE(refused.starts_with("KORVANE_ONLINE_RATE_DEGRADED error_id=record error=")) << refused;
  EXPECT_EQ(refused.find('\n'), refused.size() - 1) << refused;
  sender.reset();

  exec("DROP TABLE user_online_rates");
  ::testing::internal::CaptureStderr();
  auto none = rt::block_on(runtime, start_online_rate_recorder(database(), 4, runtime));
  const std::string lines = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(none);
  EXPECT_TRUE(lines.starts_with("KORVANE_ONLINE_RATE_DEGRADED error_id=close-interrupted error=")) << lines;
  EXPECT_EQ(lines.find('\n'), lines.size() - 1) << lines;
}

}  // namespace
}  // namespace korvane::online_rates
