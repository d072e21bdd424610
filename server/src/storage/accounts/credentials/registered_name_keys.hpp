#pragma once
// The name keys of the present accounts, kept in memory beside main.sqlite (the database
// handle's registered-names snapshot), so that a login can tell a name without an account
// without a statement. The snapshot is exact at the generation it was read at: the writer
// connection marks it stale from the first change of the account tables on. Callers that must
// not block ask registered_name_known; the login decision on the blocking pool refreshes it.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::accounts {

struct RegisteredNameKeys {
  std::unordered_set<std::string> keys;
};

// The statement the snapshot is read with: the keys find_registered_user_by_key finds a row for.
inline constexpr std::string_view kPresentNameKeys =
    "SELECT users.username_key FROM users JOIN registration_presence ON registration_presence.user_id = "
    "users.id WHERE registration_presence.present = 1";

// The snapshot itself, for many questions at one generation; null while it is stale or was
// never read. Never blocks on the store.
std::shared_ptr<const RegisteredNameKeys> registered_names_at_hand(const db::MainDatabase& database);

// Whether a present account has the name key, from the snapshot alone; none while the snapshot
// is stale or was never read. Never blocks on the store.
std::optional<bool> registered_name_known(const db::MainDatabase& database, std::string_view name_key);

// Reads the snapshot again when it is stale (on a reader of its own, in a transaction begun after
// the generation was read). The caller holds no connection of the database. Blocking.
[[nodiscard]] std::expected<void, db::StoreError> refresh_registered_names(const db::MainDatabase& database);

}  // namespace korvane::accounts
