#include "storage/online_rates/online_rate_recorder.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <iostream>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "storage/online_rates/online_rate_function.hpp"
#include "storage/online_rates/online_rate_time_constant.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/tasks/task.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_transaction.hpp"

namespace korvane::online_rates {
namespace {

constexpr std::string_view kNewestMinuteSql =
    "SELECT MAX(bucket_start_utc + bucket_width_seconds) FROM metric_buckets WHERE bucket_width_seconds = ?1";
constexpr std::int64_t kMinuteBucketSeconds = 60;
constexpr std::string_view kAllRatesSql =
    "SELECT user_id, online_rate, rate_online, rate_updated_at FROM user_online_rates";
constexpr std::string_view kCloseRateSql =
    "UPDATE user_online_rates SET online_rate = ?2, rate_online = 0, rate_updated_at = ?3 WHERE user_id = ?1";
constexpr std::string_view kOneRateSql =
    "SELECT online_rate, rate_online, rate_updated_at FROM user_online_rates WHERE user_id = ?1";
constexpr std::string_view kUpdateRateSql =
    "UPDATE user_online_rates SET online_rate = ?2, rate_online = ?3, rate_updated_at = ?4 WHERE user_id = ?1";
constexpr std::string_view kInsertRateSql =
    "INSERT INTO user_online_rates (user_id, online_rate, rate_online, rate_updated_at) SELECT user_id, 0.0, ?2, ?3 "
    "FROM registration_presence WHERE user_id = ?1 AND present = 1";

void write_line(std::string_view line) {
  std::string whole(line);
  whole.push_back('\n');
  std::cerr << whole << std::flush;
}

}  // namespace

std::int64_t online_rate_clock_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

namespace {

// One stored row: the account id, its rate and state as of its time.
struct RateRow {
  db::Blob user_id;
  double rate = 0.0;
  std::int64_t online = 0;
  std::int64_t updated_at = 0;
};

// A value of a statement whose rate is a REAL, which the shared statement layer does not bind.
using RateValue = std::variant<std::span<const std::uint8_t>, double, std::int64_t>;

class ResetAndClear {
 public:
  explicit ResetAndClear(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ResetAndClear(const ResetAndClear&) = delete;
  ResetAndClear& operator=(const ResetAndClear&) = delete;
  ~ResetAndClear() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

 private:
  sqlite3_stmt* stmt_;
};

std::expected<void, db::SqliteError> bind_rate_values(db::Connection& connection, sqlite3_stmt* stmt,
                                                      std::initializer_list<RateValue> values) {
  int index = 1;
  for (const auto& value : values) {
    int rc = SQLITE_OK;
    if (const auto* bytes = std::get_if<std::span<const std::uint8_t>>(&value)) {
      rc = sqlite3_bind_blob(stmt, index, bytes->data(), static_cast<int>(bytes->size()), SQLITE_TRANSIENT);
    } else if (const auto* real = std::get_if<double>(&value)) {
      rc = sqlite3_bind_double(stmt, index, *real);
    } else {
      rc = sqlite3_bind_int64(stmt, index, std::get<std::int64_t>(value));
    }
    if (rc != SQLITE_OK) return std::unexpected(connection.last_error(rc));
    ++index;
  }
  return {};
}

// Runs a statement that answers no row.
std::expected<void, db::SqliteError> execute_rate_statement(db::Connection& connection, std::string_view sql,
                                                            std::initializer_list<RateValue> values) {
  auto stmt = connection.statement(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  ResetAndClear reset(stmt->get());
  if (auto bound = bind_rate_values(connection, stmt->get(), values); !bound) return bound;
  auto row = db::detail::step(connection, stmt->get());
  if (!row) return std::unexpected(std::move(row.error()));
  if (*row) return std::unexpected(db::SqliteError::of_kind(db::SqliteErrorKind::ExecuteReturnedResults));
  return {};
}

// The rate column: a REAL, or an integer SQLite kept for a whole value.
std::expected<double, db::SqliteError> rate_column(sqlite3_stmt* stmt, int column) {
  const int stored = sqlite3_column_type(stmt, column);
  if (stored != SQLITE_FLOAT && stored != SQLITE_INTEGER) {
    return std::unexpected(db::SqliteError::column_type(column, "online_rate", stored));
  }
  return sqlite3_column_double(stmt, column);
}

// Every row, or the first row error.
std::expected<std::vector<RateRow>, db::SqliteError> read_online_rate_rows(db::Connection& connection) {
  auto stmt = connection.statement(kAllRatesSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  ResetAndClear reset(stmt->get());
  std::vector<RateRow> rows;
  for (;;) {
    auto has_row = db::detail::step(connection, stmt->get());
    if (!has_row) return std::unexpected(std::move(has_row.error()));
    if (!*has_row) return rows;
    const db::Row row(stmt->get());
    auto user_id = row.blob(0);
    if (!user_id) return std::unexpected(std::move(user_id.error()));
    auto rate = rate_column(stmt->get(), 1);
    if (!rate) return std::unexpected(std::move(rate.error()));
    auto online = row.integer(2);
    if (!online) return std::unexpected(std::move(online.error()));
    auto updated_at = row.integer(3);
    if (!updated_at) return std::unexpected(std::move(updated_at.error()));
    rows.push_back(RateRow{std::move(*user_id), *rate, *online, *updated_at});
  }
}

// The account's row, none without one.
std::expected<std::optional<RateRow>, db::SqliteError> read_online_rate_row(db::Connection& connection,
                                                                            std::span<const std::uint8_t> user_id) {
  auto stmt = connection.statement(kOneRateSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  ResetAndClear reset(stmt->get());
  if (auto bound = bind_rate_values(connection, stmt->get(), {user_id}); !bound) {
    return std::unexpected(std::move(bound.error()));
  }
  auto has_row = db::detail::step(connection, stmt->get());
  if (!has_row) return std::unexpected(std::move(has_row.error()));
  if (!*has_row) return std::optional<RateRow>();
  const db::Row row(stmt->get());
  auto rate = rate_column(stmt->get(), 0);
  if (!rate) return std::unexpected(std::move(rate.error()));
  auto online = row.integer(1);
  if (!online) return std::unexpected(std::move(online.error()));
  auto updated_at = row.integer(2);
  if (!updated_at) return std::unexpected(std::move(updated_at.error()));
  return std::optional<RateRow>(RateRow{{}, *rate, *online, *updated_at});
}

std::expected<std::optional<std::int64_t>, db::SqliteError> newest_minute_end(db::Connection& connection) {
  return db::query_single_row(connection, kNewestMinuteSql, {kMinuteBucketSeconds},
                              [](const db::Row& row) { return row.optional_integer(0); });
}

}  // namespace

std::expected<std::uint64_t, db::StoreError> close_online_rates(const db::MainDatabase& database, std::int64_t now) {
  auto work = [now](db::Connection& connection) -> std::expected<std::uint64_t, db::StoreError> {
    auto days = load_online_rate_time_constant(connection, std::cerr);
    if (!days) return std::unexpected(std::move(days.error()));
    auto last_seen = newest_minute_end(connection);
    if (!last_seen) return std::unexpected(db::StoreError(std::move(last_seen.error())));
    auto rows = read_online_rate_rows(connection);
    if (!rows) return std::unexpected(db::StoreError(std::move(rows.error())));
    std::uint64_t were_online = 0;
    for (const auto& row : *rows) {
      const std::int64_t closed_at =
          *last_seen ? std::min(std::max(now, row.updated_at), std::max(**last_seen, row.updated_at)) : row.updated_at;
      const double rate = decayed_online_rate(row.rate, row.online, row.updated_at, closed_at, *days);
      auto updated = execute_rate_statement(connection, kCloseRateSql,
                                            {std::span<const std::uint8_t>(row.user_id), rate,
                                             std::max(now, closed_at)});
      if (!updated) return std::unexpected(db::StoreError(std::move(updated.error())));
      if (row.online == 1) ++were_online;
    }
    return were_online;
  };
  return db::run_in_transaction(database, db::Access::Write, work);
}

std::expected<void, db::StoreError> record_online_rate(const db::MainDatabase& database, const OnlineRateEvent& event) {
  auto work = [&event](db::Connection& connection) -> std::expected<void, db::StoreError> {
    const std::span<const std::uint8_t> user_id(event.user_id);
    const std::int64_t state = event.online ? 1 : 0;
    auto stored = read_online_rate_row(connection, user_id);
    if (!stored) return std::unexpected(db::StoreError(std::move(stored.error())));
    if (!*stored) {
      auto inserted = execute_rate_statement(connection, kInsertRateSql, {user_id, state, event.at});
      if (!inserted) return std::unexpected(db::StoreError(std::move(inserted.error())));
      return {};
    }
    const RateRow& row = **stored;
    if (event.at < row.updated_at) return {};  // older than what the row says
    auto days = load_online_rate_time_constant(connection, std::cerr);
    if (!days) return std::unexpected(std::move(days.error()));
    const double rate = decayed_online_rate(row.rate, row.online, row.updated_at, event.at, *days);
    auto updated = execute_rate_statement(connection, kUpdateRateSql, {user_id, rate, state, event.at});
    if (!updated) return std::unexpected(db::StoreError(std::move(updated.error())));
    return {};
  };
  return db::run_in_transaction(database, db::Access::Write, work);
}

rt::Awaitable<void> run_online_rate_recorder(OnlineRateReceiver events, db::MainDatabase database) {
  while (auto event = co_await events.recv()) {
    auto job = [database, event = *event] { return record_online_rate(database, event); };
    try {
      auto recorded = co_await rt::run_blocking(std::move(job));
      if (!recorded) write_line("KORVANE_ONLINE_RATE_DEGRADED error_id=record error=" + recorded.error().message());
    } catch (const std::exception& failure) {
      write_line(std::string("KORVANE_ONLINE_RATE_DEGRADED error_id=record-join error=") + failure.what());
    }
  }
}

rt::Awaitable<std::optional<OnlineRateSender>> start_online_rate_recorder(db::MainDatabase database,
                                                                         std::uint64_t capacity,
                                                                         rt::IoContextRef where) {
  auto close = [database, now = online_rate_clock_now()] { return close_online_rates(database, now); };
  std::expected<std::uint64_t, db::StoreError> closed = std::unexpected(db::StoreError(db::StoreErrorKind::Storage));
  try {
    closed = co_await rt::run_blocking(std::move(close));
  } catch (const std::exception& failure) {
    write_line(std::string("KORVANE_ONLINE_RATE_DEGRADED error_id=close-interrupted error=") + failure.what());
    co_return std::nullopt;
  }
  if (!closed) {
    write_line("KORVANE_ONLINE_RATE_DEGRADED error_id=close-interrupted error=" + closed.error().message());
    co_return std::nullopt;
  }
  if (*closed > 0) write_line("KORVANE_ONLINE_RATE_CLOSED rows=" + std::to_string(*closed));
  auto [sender, receiver] = rt::mpsc::bounded<OnlineRateEvent>(std::max<std::uint64_t>(capacity, 1));
  rt::JoinHandle<void> detached = rt::spawn(where, run_online_rate_recorder(std::move(receiver), std::move(database)));
  co_return std::move(sender);
}

}  // namespace korvane::online_rates
