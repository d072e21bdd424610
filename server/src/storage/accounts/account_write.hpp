#pragma once
// The frame of every write on the account tables: optionally the auth revision clock, then the
// database's writer, "BEGIN IMMEDIATE", the body, "COMMIT"; on any failure "ROLLBACK" while
// still inside the transaction, and the clock released (advanced by 2) in every case.
// Used by the account, link-sync state, friend, recovery and reissue stores.

#include <expected>
#include <optional>
#include <type_traits>
#include <utility>

#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"
#include "storage/db/store_transaction.hpp"

namespace korvane::accounts {

// Whether a write changes authentication data and so must hold the auth revision clock.
enum class AuthClock : bool { NotTaken, Taken };

// Runs body(connection) inside one immediate transaction. The body returns
// std::expected<T, StoreError>; its failure rolls back and is returned unchanged. The clock is
// taken before the connection is opened and released after COMMIT or the rollback.
template <class Body>
[[nodiscard]] auto run_account_write(const db::MainDatabase& database, AuthClock clock, Body&& body)
    -> std::invoke_result_t<Body&, db::Connection&> {
  using Result = std::invoke_result_t<Body&, db::Connection&>;
  std::optional<db::AuthRevisionGuard> guard;
  if (clock == AuthClock::Taken) {
    auto taken = db::begin_auth_revision(database);
    if (!taken) return Result(std::unexpected(std::move(taken.error())));
    guard.emplace(std::move(*taken));
  }
  return db::run_in_transaction(database, db::Access::Write, body);
}

}  // namespace korvane::accounts
