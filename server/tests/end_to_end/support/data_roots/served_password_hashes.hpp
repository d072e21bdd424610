#pragma once
// The password hashes of a running server's accounts, read from its data root on a read-only
// connection of the test's own: which cost they are at, and a bounded wait for the background
// hardening to bring every one to the full cost.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "storage/db/sqlite_connection.hpp"
#include "storage/db/statement.hpp"

namespace korvane::test_helpers {

inline constexpr std::string_view kFullCostHashPrefix = "$argon2id$v=19$m=19456,t=2,p=1$";
inline constexpr std::string_view kQuickHashPrefix = "$argon2id$v=19$m=64,t=1,p=1$";

// One text value of main.sqlite under the data root; none when it cannot be read.
inline std::optional<std::string> read_served_text(const std::filesystem::path& root, std::string_view sql) {
  auto connection = db::open_connection(root / "main.sqlite", db::kOpenReadOnly);
  if (!connection) return std::nullopt;
  auto value = db::query_single_row(*connection, sql, {}, db::read_text_column);
  if (!value) return std::nullopt;
  return *value;
}

// How many accounts have a hash that does not begin with the prefix; none when unreadable.
inline std::optional<std::string> count_hashes_not_at(const std::filesystem::path& root, std::string_view prefix) {
  return read_served_text(root, "SELECT CAST(COUNT(*) AS TEXT) FROM users WHERE password_hash NOT GLOB '" +
                                    std::string(prefix) + "*'");
}

// Whether every account's hash is at the full cost, within the bound.
inline bool all_hashes_at_full_cost_within(const std::filesystem::path& root, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (count_hashes_not_at(root, kFullCostHashPrefix) == "0") return true;
    ::usleep(100'000);
  }
  return false;
}

}  // namespace korvane::test_helpers
