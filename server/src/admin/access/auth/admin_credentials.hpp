#pragma once
// The console's administrator credential (the "admin_credentials" settings section) and its
// access policy (the single row of admin_access_policy): loading both, checking a login, saving
// a new policy with or without a new credential, and removing the credential. Blocking; start-up,
// the admin login, the admin-access settings route and the offline password reset call it on
// the blocking pool.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"
#include "base/json/records/admin_credential.hpp"
#include "secret.hpp"

namespace korvane::admin_auth {

using json::StoredAdminCredential;

inline constexpr std::string_view kAdminCredentialsSection = "admin_credentials";
// Written once per load that finds an unusable stored credential.
inline constexpr std::string_view kAdminCredentialInvalidLine =
    "KORVANE_ADMIN_CREDENTIAL_INVALID treated-as-absent section=admin_credentials";

// From where the console may be reached; the codes are those of the admin API.
enum class AdminExposure : std::uint8_t { Loopback = 0, Lan = 1, External = 2 };

// "loopback", "lan", "external".
std::string_view admin_exposure_text(AdminExposure exposure);
// Exactly one of the three words (case-sensitive); none otherwise.
std::optional<AdminExposure> parse_admin_exposure(std::string_view text);
// The three words in variant order, for the JSON record tables.
std::span<const std::string_view> variant_names(AdminExposure);

struct AdminAccessPolicy {
  AdminExposure exposure = AdminExposure::Loopback;
  bool password_configured = false;
  friend bool operator==(const AdminAccessPolicy&, const AdminAccessPolicy&) = default;
};

// The stored credential, or none without a row. A row whose JSON does not read (a key missing or
// given twice), whose name is refused in extended mode or whose hash is no PHC string is logged
// with kAdminCredentialInvalidLine and read as none; the row stays as it is.
[[nodiscard]] std::expected<std::optional<StoredAdminCredential>, db::StoreError> load_admin_credentials(
    const db::MainDatabase& database);

// The stored credential as one read found it, held while no write of the credential has begun
// since: the check that every signed-in request makes reads the store only after a change.
// Every write of the credential (save_admin_access with one, remove_admin_credentials) makes what
// is held stale as it begins, before its transaction, and a read that overlaps a write is not
// held. The writes are counted for the whole process, so a write to another database only costs
// a read. Safe from any thread; the holder shares it between its copies.
class AdminCredentialCache {
 public:
  // What a read found: the usable credential, or none.
  using Held = std::shared_ptr<const std::optional<StoredAdminCredential>>;

  // The held credential while no credential write has begun since it was read; null when the
  // store must be read. Never waits for the store.
  [[nodiscard]] Held peek() const;

  // load_admin_credentials; the result is held unless a credential write ran meanwhile.
  // Blocking.
  [[nodiscard]] std::expected<std::optional<StoredAdminCredential>, db::StoreError> load(
      const db::MainDatabase& database);

 private:
  mutable std::mutex mutex_;
  Held held_;
  std::uint64_t held_writes_ = 0;  // the count of credential writes begun when it was read
};

// The credential when the password verifies and the names are equal under lowercase_chars;
// none otherwise or without a credential. The password is checked even when the names differ.
// A stored credential whose hash is no PHC string is InvalidStoredAccount, not a refusal: no
// password can be checked against it. A row that does not read at all is logged and is none,
// as in load_admin_credentials.
[[nodiscard]] std::expected<std::optional<StoredAdminCredential>, db::StoreError> check_admin_credentials(
    const db::MainDatabase& database, std::string_view username,
    const protocol::SecretBytes& password);

// The policy row; an exposure word or flag outside the three words and 0/1 is InvalidSchema,
// a missing row Storage.
[[nodiscard]] std::expected<AdminAccessPolicy, db::StoreError> load_admin_access_policy(
    const db::MainDatabase& database);

// In one BEGIN IMMEDIATE transaction: the new credential when given (section revision 1, then +1
// per write), the policy, and the audit row "admin.access.update". With a credential the
// authentication revision clock is held around the whole transaction and released, advanced,
// whatever the outcome. A credential that could not be read back (name refused in extended
// mode, hash not a PHC string) is InvalidAccountInput and nothing is written; a policy row that
// does not change is InvalidSchema, with everything rolled back.
[[nodiscard]] std::expected<void, db::StoreError> save_admin_access(
    const db::MainDatabase& database, bool password_configured, AdminExposure exposure,
    const std::optional<StoredAdminCredential>& credential, std::string_view actor);

[[nodiscard]] inline std::expected<void, db::StoreError> save_admin_access_policy(
    const db::MainDatabase& database, bool password_configured, AdminExposure exposure,
    const std::optional<StoredAdminCredential>& credential, std::string_view actor) {
  return save_admin_access(database, password_configured, exposure, credential, actor);
}

// In one transaction: deletes the credential, forces the policy back to loopback without a
// password, and writes the audit row; true when a credential was stored. A policy row that does
// not change is InvalidSchema, with everything rolled back.
[[nodiscard]] std::expected<bool, db::StoreError> remove_admin_credentials(const db::MainDatabase& database,
                                                             std::string_view actor);

}  // namespace korvane::admin_auth
