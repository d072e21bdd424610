#pragma once
// Fresh random identifiers (version-4 UUIDs) for the rows that stores create (bans, accounts,
// linked servers ...). Any store may call it.

#include <array>
#include <cstdint>
#include <expected>

#include "storage/db/store_error.hpp"

namespace korvane::db {

using RowId = std::array<std::uint8_t, 16>;

// 16 bytes from the secure random source with the version (4) and variant (10xx) bits set.
// A failing random source is Encryption: the caller then stores nothing.
[[nodiscard]] std::expected<RowId, StoreError> random_uuid_v4();

}  // namespace korvane::db
