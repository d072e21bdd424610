#pragma once
// RAII owners of a SQLite connection and of prepared statements. A connection keeps the
// statements it ran, by SQL text, for as long as it lives. A connection is used by one thread at
// a time: the main database lends its connections out one operation at a time.

#include <filesystem>
#include <memory>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/db/sqlite_error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace korvane::db {

// Open flags of SQLite used here.
inline constexpr int kOpenReadOnly = 0x1;
// READWRITE | CREATE | URI | NOMUTEX: the flags of every main-database connection.
inline constexpr int kOpenMainDatabase = 0x8046;
inline constexpr int kBusyTimeoutMillis = 5000;

class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  sqlite3_stmt* get() const { return stmt_.get(); }
  explicit operator bool() const { return stmt_ != nullptr; }

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* stmt) const;
  };
  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

// One use of a prepared statement: the connection's kept statement, or a fresh one of its own
// when the kept one is still stepping for an outer use of the same text. Leaving it resets the
// statement and clears its bindings, so a kept statement holds no lock and no value between uses.
class StatementUse {
 public:
  StatementUse(sqlite3_stmt* kept, Statement own) : stmt_(own ? own.get() : kept), own_(std::move(own)) {}
  StatementUse(StatementUse&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)), own_(std::move(other.own_)) {}
  StatementUse& operator=(StatementUse&&) = delete;
  ~StatementUse();

  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_;
  Statement own_;
};

class Connection {
 public:
  Connection();
  explicit Connection(sqlite3* db);
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  sqlite3* get() const { return db_.get(); }

  // The current failure of the connection as a SqliteFailure, its message copied at once.
  SqliteError last_error(int result_code) const;

  // True while a transaction is open (SQLite is not in autocommit mode).
  bool in_transaction() const;

  // The statement for a text of exactly one statement (MultipleStatement otherwise), prepared on
  // first use and kept by its SQL text; the least recently used of more than 256 is finalized.
  [[nodiscard]] std::expected<StatementUse, SqliteError> statement(std::string_view sql);

  // Sets how long a statement waits for another connection's lock before it fails as busy.
  [[nodiscard]] std::expected<void, SqliteError> set_busy_timeout(int milliseconds);

 private:
  struct Close {
    void operator()(sqlite3* db) const;
  };
  struct StatementCache;
  std::unique_ptr<sqlite3, Close> db_;
  // Declared after db_ so that the statements are finalized before the connection closes.
  std::unique_ptr<StatementCache> cache_;
};

// Prepares the first statement of the text; MultipleStatement when another statement follows
// (white space and comments may). Not kept: the caller owns the statement.
[[nodiscard]] std::expected<Statement, SqliteError> prepare_single_statement(Connection& connection,
                                                               std::string_view sql);

// Opens a connection with the given flags, enables extended result codes and sets the busy
// timeout. The handle is closed again when the open fails.
[[nodiscard]] std::expected<Connection, SqliteError> open_connection(const std::filesystem::path& path,
                                                       int flags);

}  // namespace korvane::db
