#pragma once
// The stored orders of the user bans and muzzles (user_state_orders): for each ban target and
// each muzzled or unmuzzled user the order of the last change this server applied, a removal
// included, so that a restart brings it back and a change older than it never wins. Kept for a
// bounded time (the caller forgets the rows older than its bound). Blocking; callers run it on
// the blocking pool.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::bans {

// How long an order is kept, here and in the store: as long as a server of the network can
// plausibly be away (a split or a stopped server) and still come back with its copy from before,
// bounded by the longest ban a link exchange gives by default (31 days). A server away longer
// brings back a ban whose order every other server forgot, which then stands as a ban heard
// without an order does.
inline constexpr std::chrono::hours kUserStateOrdersKept{24 * 31};

// What an order belongs to; the values are the stored kinds.
enum class UserStateKind : std::uint8_t { Ban = 0, Muzzle = 1 };

struct StoredUserStateOrder {
  UserStateKind kind = UserStateKind::Ban;
  std::string key;  // a ban target in its normal form, or a user's folded name
  std::int64_t millis = 0;
  std::string server;
};

// Keeps the order for its key unless a later one is stored (time, then the server name byte by
// byte); InvalidAccountInput for a negative time or an empty server name.
[[nodiscard]] std::expected<void, db::StoreError> keep_user_state_order(const db::MainDatabase& database,
                                                                        const StoredUserStateOrder& order);

// Forgets the orders of changes made before `oldest_millis`, then reads the rest.
[[nodiscard]] std::expected<std::vector<StoredUserStateOrder>, db::StoreError> read_user_state_orders(
    const db::MainDatabase& database, std::int64_t oldest_millis);

}  // namespace korvane::bans
