#pragma once
// Fresh random identifiers (version-4 UUIDs) for the rows that the ban store and the link-sync
// replacement create. Any store may call it.

#include <array>
#include <cstdint>
#include <expected>

#include "persistence/store_error.hpp"

namespace korvane::persistence {

using RowId = std::array<std::uint8_t, 16>;

// 16 bytes from the secure random source with the version (4) and variant (10xx) bits set.
// A failing random source is Encryption: the caller then stores nothing.
std::expected<RowId, StoreError> random_uuid_v4();

}  // namespace korvane::persistence
