#pragma once
// Login counts per client software name (client_software_stats). The login handling counts
// each login; the login statistics list them. Single autocommit statements on the blocking pool.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::client_stats {

inline constexpr std::size_t kClientNameChars = 32;

// The display form of a reported name: trimmed of Unicode white space, then its first 32
// characters.
std::string client_software_display_name(std::string_view reported);

// Counts one login under the name's key (the name-key fold of the display form); the first
// display form seen is kept.
[[nodiscard]] std::expected<void, db::StoreError> count_client_software_login(const db::MainDatabase& database,
                                                                std::string_view reported);

// (display name, login count), least used first, ties in the order first seen. A negative
// count fails the whole call (Storage).
[[nodiscard]] std::expected<std::vector<std::pair<std::string, std::uint64_t>>, db::StoreError>
list_client_software_stats(const db::MainDatabase& database);

}  // namespace korvane::client_stats
