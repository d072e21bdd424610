#pragma once
// The FaceNap import's account write: every account of the installation, written once into an
// account store that has no users row, all or nothing, with one audit row. Runs on the blocking
// pool under the auth revision clock.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "storage/db/main_database.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"
#include "secret.hpp"

namespace korvane::accounts {

struct FacenapAccount {
  std::string name;
  std::optional<protocol::SecretBytes> password;  // stored as a SlavaNap-form credential
  std::int64_t level = 0;
  std::int64_t downloads = 0;
  std::int64_t uploads = 0;
  std::int64_t last_seen = 0;
  std::uint32_t last_ipv4 = 0;
  std::uint32_t state_bits = 0;
  std::optional<std::int64_t> balance;  // none: the initial balance of the point settings
};

// An account without a password gets a placeholder credential nobody knows. Each credential
// gets the quick first hash, which the hardening task later replaces by a full-cost one. Users
// rows already stored (registered or not) are ImportTargetNotEmpty with their count. Returns the
// number of accounts created.
[[nodiscard]] std::expected<std::uint64_t, db::StoreError> import_facenap_accounts(
    const db::MainDatabase& database, std::span<const FacenapAccount> accounts,
    std::string_view details_json);

// One imported account as a brand-new registered account under a fresh random id: its users,
// user_state, user_link_sync (the sealed SlavaNap-form credential), registration_presence and
// point rows, created by "facenap-import". Without a balance the point row gets the initial
// grant of the point settings. On the caller's connection, inside its transaction.
struct NewImportedAccount {
  std::string_view name;
  std::string_view name_key;
  std::string_view password_hash;
  std::int64_t level = 0;
  db::BlobView sealed_credential;
  std::int64_t downloads = 0;
  std::int64_t uploads = 0;
  std::int64_t last_seen = 0;
  std::uint32_t last_ipv4 = 0;
  std::uint32_t state_bits = 0;
  std::optional<std::int64_t> balance;
};
[[nodiscard]] std::expected<void, db::StoreError> insert_imported_account(db::Connection& connection,
                                                            const NewImportedAccount& account);

}  // namespace korvane::accounts
