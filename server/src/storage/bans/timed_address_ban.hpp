#pragma once
// A ban of one network address that runs out after seven days: what the moderation runtime
// stores when it reflects a ban into the access rules. Blocking, like the ban store it calls.

#include <cstdint>
#include <expected>
#include <string_view>

#include "storage/bans/ban_target_address.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::bans {

inline constexpr std::int64_t kTimedAddressBanSeconds = 604800;

// True when a new ban was stored, false when the same address was banned already; any other
// store error unchanged. The expiry saturates at the largest time.
[[nodiscard]] std::expected<bool, db::StoreError> insert_timed_address_ban(const db::MainDatabase& database,
                                                                           const IpAddress& address,
                                                                           std::string_view reason,
                                                                           std::string_view admin, std::int64_t now);

}  // namespace korvane::bans
