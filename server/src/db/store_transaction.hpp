#pragma once
// The transaction guard of the stores: begins a transaction on a borrowed connection, commits,
// and rolls back on every other path.

#include <expected>
#include <string_view>

#include "db/sqlite_connection.hpp"
#include "db/store_error.hpp"

namespace korvane::db {

inline constexpr std::string_view kBeginImmediate = "BEGIN IMMEDIATE";
inline constexpr std::string_view kBeginDeferred = "BEGIN DEFERRED";
inline constexpr std::string_view kCommit = "COMMIT";

// An open transaction on a borrowed connection. Leaving it without commit() executes
// "ROLLBACK" when the connection is still inside a transaction (a failed rollback is ignored:
// the caller already holds the error it reports).
class StoreTransaction {
 public:
  // begin_sql is kBeginImmediate for writes (and reads that may write) or kBeginDeferred.
  static std::expected<StoreTransaction, StoreError> begin(Connection& connection,
                                                           std::string_view begin_sql);

  StoreTransaction(StoreTransaction&& other) noexcept : connection_(other.connection_) {
    other.connection_ = nullptr;
  }
  StoreTransaction& operator=(StoreTransaction&&) = delete;
  ~StoreTransaction();

  std::expected<void, StoreError> commit();

 private:
  explicit StoreTransaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_;
};

}  // namespace korvane::db
