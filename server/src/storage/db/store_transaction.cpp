#include "storage/db/store_transaction.hpp"

#include "storage/db/main_database.hpp"
#include "storage/db/statement.hpp"

namespace korvane::db {

std::expected<StoreTransaction, StoreError> StoreTransaction::begin(Connection& connection,
                                                                    std::string_view begin_sql) {
  if (auto begun = execute_batch(connection, begin_sql); !begun) {
    rollback_if_in_transaction(connection);
    return std::unexpected(StoreError(std::move(begun.error())));
  }
  return StoreTransaction(connection);
}

StoreTransaction::~StoreTransaction() {
  if (connection_ != nullptr) rollback_if_in_transaction(*connection_);
}

std::expected<void, StoreError> StoreTransaction::commit() {
  if (connection_ == nullptr) return {};
  Connection& connection = *connection_;
  auto committed = execute_batch(connection, kCommit);
  if (!committed) return std::unexpected(StoreError(std::move(committed.error())));
  connection_ = nullptr;
  return {};
}

}  // namespace korvane::db
