#pragma once
// What a running server stored, read from its data root on a read-only connection of the test's
// own: one value, the offline messages, an account's level and a bounded wait for it, the cost its password hashes are
// at, and a bounded wait for the background hardening to bring every one to the full cost.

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

// The stored offline messages ("<recipient> from <sender>: <body>", joined by "; "), read once
// the server has stopped; "<unreadable>" when they cannot be read.
inline std::string stored_offline_messages(const std::filesystem::path& root) {
  return read_served_text(root,
                          "SELECT coalesce(group_concat(recipient || ' from ' || sender || ': ' || body, '; '), '') "
                          "FROM msgserv_messages")
      .value_or("<unreadable>");
}

// How many accounts have a hash that does not begin with the prefix; none when unreadable.
inline std::optional<std::string> count_hashes_not_at(const std::filesystem::path& root, std::string_view prefix) {
  return read_served_text(root, "SELECT CAST(COUNT(*) AS TEXT) FROM users WHERE password_hash NOT GLOB '" +
                                    std::string(prefix) + "*'");
}

// The level of the registered account of the name, as text; "absent" when the name is not
// registered, "unreadable" when the data root cannot be read.
inline std::string registered_level_of(const std::filesystem::path& root, std::string_view name) {
  return read_served_text(root,
                          "SELECT COALESCE((SELECT CAST(level AS TEXT) FROM users JOIN registration_presence ON "
                          "registration_presence.user_id = users.id WHERE present = 1 AND username_key = '" +
                              std::string(name) + "'), 'absent')")
      .value_or("unreadable");
}

// Whether the name is registered at the level (as registered_level_of gives it) within the bound.
inline bool registered_level_within(const std::filesystem::path& root, std::string_view name, std::string_view level,
                                    std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (registered_level_of(root, name) == level) return true;
    ::usleep(100'000);
  }
  return false;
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
