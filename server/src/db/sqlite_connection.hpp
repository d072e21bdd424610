#pragma once
// RAII owners of a SQLite connection and of a prepared statement. Every store operation
// holds its own Connection on one thread for the length of one blocking task; nothing is shared.

#include <filesystem>
#include <memory>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite_error.hpp"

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

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;
  ~Connection();

  sqlite3* get() const { return db_.get(); }

  // The current failure of the connection as a SqliteFailure, its message copied at once.
  SqliteError last_error(int result_code) const;

  // True while a transaction is open (SQLite is not in autocommit mode).
  bool in_transaction() const;

  // A statement kept prepared on this connection for repeated use; the least recently used of
  // more than 16 is finalized. The statement stays owned by the connection.
  std::expected<sqlite3_stmt*, SqliteError> cached_statement(std::string_view sql);

 private:
  struct Close {
    void operator()(sqlite3* db) const;
  };
  std::unique_ptr<sqlite3, Close> db_;
  // Declared after db_ so that the statements are finalized before the connection closes.
  std::vector<std::pair<std::string, Statement>> cache_;
};

// Opens a connection with the given flags, enables extended result codes and sets the busy
// timeout. The handle is closed again when the open fails.
std::expected<Connection, SqliteError> open_connection(const std::filesystem::path& path,
                                                       int flags);

}  // namespace korvane::db
