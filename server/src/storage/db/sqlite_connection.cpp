#include "storage/db/sqlite_connection.hpp"

#include <sqlite3.h>

#include <list>
#include <unordered_map>

namespace korvane::db {
namespace {

// Room for every statement text the program runs on one connection; only generated texts (the
// pragma lists of the schema checks, say) can push old entries out.
constexpr std::size_t kStatementCacheSize = 256;

// Hashing and comparing by string_view, so a lookup needs no copy of the text.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

}  // namespace

// Statements by SQL text, the most recently used at the front of `order`.
struct Connection::StatementCache {
  struct Entry {
    std::string sql;
    Statement statement;
  };
  std::list<Entry> order;
  std::unordered_map<std::string_view, std::list<Entry>::iterator, TextHash, std::equal_to<>> by_sql;
};

void Statement::Finalize::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

StatementUse::~StatementUse() {
  if (stmt_ == nullptr) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

void Connection::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Connection::Connection() = default;
Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<StatementCache>()) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&& other) noexcept {
  cache_.reset();  // the statements go before the connection they belong to
  db_ = std::move(other.db_);
  cache_ = std::move(other.cache_);
  return *this;
}
Connection::~Connection() { cache_.reset(); }

SqliteError Connection::last_error(int result_code) const {
  if (!db_) return SqliteError::failure(result_code, std::nullopt);
  int extended = sqlite3_extended_errcode(db_.get());
  if ((extended & 0xff) != (result_code & 0xff)) extended = result_code;
  const char* message = sqlite3_errmsg(db_.get());
  return SqliteError::failure(extended, message ? std::optional<std::string>(message) : std::nullopt);
}

bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_.get()) == 0; }

std::expected<void, SqliteError> Connection::set_busy_timeout(int milliseconds) {
  const int rc = sqlite3_busy_timeout(db_.get(), milliseconds);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

std::expected<StatementUse, SqliteError> Connection::statement(std::string_view sql) {
  if (!cache_) cache_ = std::make_unique<StatementCache>();
  StatementCache& cache = *cache_;
  if (auto found = cache.by_sql.find(sql); found != cache.by_sql.end()) {
    cache.order.splice(cache.order.begin(), cache.order, found->second);
    sqlite3_stmt* kept = found->second->statement.get();
    if (sqlite3_stmt_busy(kept) == 0) return StatementUse(kept, Statement());
    // An outer use of the same text is still stepping: this use gets a statement of its own.
    auto own = prepare_single_statement(*this, sql);
    if (!own) return std::unexpected(std::move(own.error()));
    return StatementUse(nullptr, std::move(*own));
  }
  auto prepared = prepare_single_statement(*this, sql);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  // A statement still stepping for an outer use is never finalized under it.
  if (cache.order.size() >= kStatementCacheSize && sqlite3_stmt_busy(cache.order.back().statement.get()) == 0) {
    cache.by_sql.erase(cache.order.back().sql);
    cache.order.pop_back();
  }
  cache.order.push_front(StatementCache::Entry{std::string(sql), std::move(*prepared)});
  cache.by_sql.emplace(cache.order.front().sql, cache.order.begin());
  return StatementUse(cache.order.front().statement.get(), Statement());
}

std::expected<Statement, SqliteError> prepare_single_statement(Connection& connection,
                                                               std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(connection.get(), sql.data(), static_cast<int>(sql.size()), &raw,
                              &tail);
  Statement stmt(raw);
  if (rc != SQLITE_OK) return std::unexpected(connection.last_error(rc));
  if (!stmt) return std::unexpected(SqliteError::failure(SQLITE_MISUSE, "no statement in text"));
  const char* end = sql.data() + sql.size();
  if (tail != nullptr && tail < end) {
    // Only white space or comments may follow the first statement.
    sqlite3_stmt* rest_raw = nullptr;
    rc = sqlite3_prepare_v2(connection.get(), tail, static_cast<int>(end - tail), &rest_raw,
                            nullptr);
    Statement rest(rest_raw);
    if (rc != SQLITE_OK) return std::unexpected(connection.last_error(rc));
    if (rest) return std::unexpected(SqliteError::of_kind(SqliteErrorKind::MultipleStatement));
  }
  return stmt;
}

std::expected<Connection, SqliteError> open_connection(const std::filesystem::path& path,
                                                       int flags) {
  // SQLite's memory statistics take one process-wide mutex on every allocation, which makes
  // connections on different threads wait for each other; nothing here reads them. The setting
  // only takes before SQLite's first use, and this is the process's only way into SQLite.
  static const bool memory_statistics_off = [] {
    return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  }();
  (void)memory_statistics_off;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Connection connection(raw);  // closes the handle on every path, also when the open failed
  if (rc != SQLITE_OK) return std::unexpected(connection.last_error(rc));
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMillis);
  return connection;
}

}  // namespace korvane::db
