#pragma once
// Login counts per client software name (client_software_stats). The login handling counts
// each login (gathered in PendingClientSoftwareLogins and written by one job at a time); the login
// statistics list them. Store work on the blocking pool.

#include <cstdint>
#include <expected>
#include <mutex>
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
// Counts several logins, one per reported name, as count_client_software_login would one by one,
// with one statement per key (its logins added at once, keys in the order first seen); a
// failure loses only that key's logins, and the first failure is answered once all were tried.
[[nodiscard]] std::expected<void, db::StoreError> count_client_software_logins(
    const db::MainDatabase& database, const std::vector<std::string>& reported);

// The reported names of logins not yet written. Logins add to it; one writer at a time takes
// everything added and writes it, taking again until nothing is left, so a burst of logins
// makes a few writes and no login waits for one.
class PendingClientSoftwareLogins {
 public:
  // Adds one login; true when no writer is under way, so the caller is to start one.
  [[nodiscard]] bool add(std::string reported);
  // Everything added since the last take; empty ends the writer's turn (the next add starts
  // another).
  [[nodiscard]] std::vector<std::string> take();

 private:
  std::mutex mutex_;
  std::vector<std::string> reported_;
  bool writing_ = false;
};

// (display name, login count), least used first, ties in the order first seen. A negative
// count fails the whole call (Storage).
[[nodiscard]] std::expected<std::vector<std::pair<std::string, std::uint64_t>>, db::StoreError>
list_client_software_stats(const db::MainDatabase& database);

}  // namespace korvane::client_stats
