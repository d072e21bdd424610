#pragma once
// Row readers that the share database's queries share.

#include <cstdint>
#include <expected>
#include <utility>

#include "storage/db/statement.hpp"

namespace korvane::shares {

using ShareIntegerPair = std::pair<std::int64_t, std::int64_t>;

// Columns 0 and 1 as integers.
[[nodiscard]] inline std::expected<ShareIntegerPair, db::SqliteError> read_share_integer_pair(const db::Row& row) {
  auto first = row.integer(0);
  if (!first) return std::unexpected(first.error());
  auto second = row.integer(1);
  if (!second) return std::unexpected(second.error());
  return ShareIntegerPair{*first, *second};
}

}  // namespace korvane::shares
