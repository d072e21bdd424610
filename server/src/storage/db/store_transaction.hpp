#pragma once
// The transaction guard of the stores: begins a transaction on a borrowed connection, commits,
// and rolls back on every other path.

#include <expected>
#include <type_traits>
#include <utility>
#include <string_view>

#include "storage/db/main_database.hpp"
#include "storage/db/sqlite_connection.hpp"
#include "storage/db/store_error.hpp"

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
  [[nodiscard]] static std::expected<StoreTransaction, StoreError> begin(Connection& connection,
                                                           std::string_view begin_sql);

  StoreTransaction(StoreTransaction&& other) noexcept : connection_(other.connection_) {
    other.connection_ = nullptr;
  }
  StoreTransaction& operator=(StoreTransaction&&) = delete;
  ~StoreTransaction();

  [[nodiscard]] std::expected<void, StoreError> commit();

 private:
  explicit StoreTransaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_;
};

// Borrows the writer ("BEGIN IMMEDIATE") or a reader ("BEGIN DEFERRED"), runs work(connection)
// inside that one transaction and commits. work returns std::expected<T, StoreError>; its
// failure, or a failure to borrow, begin or commit, rolls back and is returned unchanged.
template <class Work>
[[nodiscard]] auto run_in_transaction(const MainDatabase& database, Access access, Work&& work)
    -> std::invoke_result_t<Work&, Connection&> {
  using Result = std::invoke_result_t<Work&, Connection&>;
  auto connection = database.borrow(access);
  if (!connection) return Result(std::unexpected(std::move(connection.error())));
  auto transaction = StoreTransaction::begin(
      *connection, access == Access::Write ? kBeginImmediate : kBeginDeferred);
  if (!transaction) return Result(std::unexpected(std::move(transaction.error())));
  Result result = work(connection->connection());
  if (!result) return result;
  if (auto committed = transaction->commit(); !committed) {
    return Result(std::unexpected(std::move(committed.error())));
  }
  return result;
}

}  // namespace korvane::db
