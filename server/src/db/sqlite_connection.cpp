#include "db/sqlite_connection.hpp"

#include <sqlite3.h>

#include <algorithm>

namespace korvane::db {
namespace {

constexpr std::size_t kStatementCacheSize = 16;

}  // namespace

void Statement::Finalize::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

void Connection::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Connection::~Connection() { cache_.clear(); }

SqliteError Connection::last_error(int result_code) const {
  if (!db_) return SqliteError::failure(result_code, std::nullopt);
  int extended = sqlite3_extended_errcode(db_.get());
  if ((extended & 0xff) != (result_code & 0xff)) extended = result_code;
  const char* message = sqlite3_errmsg(db_.get());
  return SqliteError::failure(extended, message ? std::optional<std::string>(message) : std::nullopt);
}

bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_.get()) == 0; }

std::expected<sqlite3_stmt*, SqliteError> Connection::cached_statement(std::string_view sql) {
  auto found = std::find_if(cache_.begin(), cache_.end(),
                            [&](const auto& entry) { return entry.first == sql; });
  if (found != cache_.end()) {
    // Most recently used entries live at the back.
    std::rotate(found, found + 1, cache_.end());
    sqlite3_stmt* stmt = cache_.back().second.get();
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return stmt;
  }
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw,
                                    nullptr);
  Statement stmt(raw);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  if (!stmt) return std::unexpected(SqliteError::failure(SQLITE_MISUSE, "no statement in text"));
  if (cache_.size() >= kStatementCacheSize) cache_.erase(cache_.begin());
  cache_.emplace_back(std::string(sql), std::move(stmt));
  return cache_.back().second.get();
}

std::expected<Connection, SqliteError> open_connection(const std::filesystem::path& path,
                                                       int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Connection connection(raw);  // closes the handle on every path, also when the open failed
  if (rc != SQLITE_OK) return std::unexpected(connection.last_error(rc));
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMillis);
  return connection;
}

}  // namespace korvane::db
