#include "admin/access/auth/admin_credentials.hpp"

#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>

#include <fmt/core.h>

#include "storage/accounts/user_name_rules.hpp"
#include "storage/audit/audit_events.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"
#include "storage/db/store_transaction.hpp"
#include "base/json/writer.hpp"
#include "name_key.hpp"
#include "base/security/password_hash.hpp"

namespace korvane::admin_auth {
namespace {

constexpr std::array<std::string_view, 3> kExposureTexts = {"loopback", "lan", "external"};

constexpr std::string_view kSelectCredential =
    "SELECT json_value FROM app_settings WHERE section = ?1";
constexpr std::string_view kUpsertCredential =
    "INSERT INTO app_settings (section, revision, json_value, updated_at, updated_by) VALUES "
    "(?1, 1, ?2, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ?3) ON CONFLICT(section) DO UPDATE SET "
    "revision = app_settings.revision + 1, json_value = excluded.json_value, updated_at = "
    "excluded.updated_at, updated_by = excluded.updated_by";
constexpr std::string_view kDeleteCredential = "DELETE FROM app_settings WHERE section = ?1";
constexpr std::string_view kSelectPolicy =
    "SELECT exposure, password_configured FROM admin_access_policy WHERE singleton = 1";
constexpr std::string_view kUpdatePolicy =
    "UPDATE admin_access_policy SET exposure = ?1, password_configured = ?2 WHERE singleton = 1";
constexpr std::string_view kInsertAccessAudit =
    "INSERT INTO audit_events (occurred_at, actor, action, target, outcome, details_json) VALUES "
    "(strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ?1, ?2, 'admin-access', ?3, ?4)";

// The credential writes of this process: `begun` counts each as it starts, before its
// transaction, and `ended` once it has committed or rolled back. While they differ a write runs.
std::atomic<std::uint64_t> credential_writes_begun{0};
std::atomic<std::uint64_t> credential_writes_ended{0};

// Counts one credential write from its construction to its end, whatever the outcome.
class CountedCredentialWrite {
 public:
  CountedCredentialWrite() { credential_writes_begun.fetch_add(1); }
  CountedCredentialWrite(const CountedCredentialWrite&) = delete;
  CountedCredentialWrite& operator=(const CountedCredentialWrite&) = delete;
  ~CountedCredentialWrite() { credential_writes_ended.fetch_add(1); }
};

// Whether the stored form of a credential would be read back as a credential.
bool credential_is_usable(const StoredAdminCredential& credential) {
  return accounts::validate_user_name(credential.username, accounts::UserNameMode::Extended)
             .has_value() &&
         security::parse_password_hash(credential.password_hash).has_value();
}

// The stored row as read: none, a text that does not read (a key missing or given twice, a name
// refused in extended mode), a credential whose hash is no PHC string, or a usable one.
enum class StoredState : std::uint8_t { Absent, Unreadable, HashNotPhc, Usable };
struct StoredCredential {
  StoredState state = StoredState::Absent;
  std::optional<StoredAdminCredential> credential;  // with HashNotPhc and Usable
};

[[nodiscard]] std::expected<StoredCredential, db::StoreError> read_stored_credential(
    const db::MainDatabase& database) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto stored = db::absent_when_no_row(db::query_single_row(
      *connection, kSelectCredential, {kAdminCredentialsSection}, db::read_text_column));
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return StoredCredential{};
  auto credential = json::read_stored_admin_credential(**stored);
  if (!credential ||
      !accounts::validate_user_name(credential->username, accounts::UserNameMode::Extended)) {
    return StoredCredential{StoredState::Unreadable, std::nullopt};
  }
  const StoredState state = security::parse_password_hash(credential->password_hash)
                                ? StoredState::Usable
                                : StoredState::HashNotPhc;
  return StoredCredential{state, std::move(*credential)};
}

void log_unusable_credential() {
  fmt::print(stderr, "{}\n", kAdminCredentialInvalidLine);
  std::fflush(stderr);
}

// {"credentialsReplaced"|"credentialsRemoved": flag, "exposure": word, "passwordConfigured": flag}
std::string access_audit_details(std::string_view credentials_key, bool credentials_flag,
                                 AdminExposure exposure, bool password_configured) {
  json::Writer writer;
  writer.begin_object();
  writer.key(credentials_key);
  writer.boolean(credentials_flag);
  writer.key("exposure");
  writer.string(admin_exposure_text(exposure));
  writer.key("passwordConfigured");
  writer.boolean(password_configured);
  writer.end_object();
  return writer.finish().value_or("{}");  // only ASCII is written
}

[[nodiscard]] std::expected<void, db::StoreError> write_policy_and_audit(db::Connection& connection,
                                                           AdminExposure exposure,
                                                           bool password_configured,
                                                           std::string_view actor,
                                                           std::string_view details) {
  auto updated = db::execute_statement(
      connection, kUpdatePolicy, {admin_exposure_text(exposure), password_configured ? 1 : 0});
  if (!updated) return std::unexpected(db::StoreError(std::move(updated.error())));
  if (*updated != 1) return std::unexpected(db::invalid_schema());
  auto audited =
      db::execute_statement(connection, kInsertAccessAudit,
                            {actor, audit::audit_action_text(audit::AuditAction::AdminAccessUpdate),
                             audit::audit_outcome_text(audit::AuditOutcome::Success), details});
  if (!audited) return std::unexpected(db::StoreError(std::move(audited.error())));
  return {};
}

}  // namespace

std::string_view admin_exposure_text(AdminExposure exposure) {
  return kExposureTexts[static_cast<std::size_t>(exposure)];
}

std::span<const std::string_view> variant_names(AdminExposure) { return kExposureTexts; }

std::optional<AdminExposure> parse_admin_exposure(std::string_view text) {
  for (std::size_t i = 0; i < kExposureTexts.size(); ++i) {
    if (kExposureTexts[i] == text) return static_cast<AdminExposure>(i);
  }
  return std::nullopt;
}

std::expected<std::optional<StoredAdminCredential>, db::StoreError> load_admin_credentials(
    const db::MainDatabase& database) {
  auto stored = read_stored_credential(database);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (stored->state == StoredState::Usable) return std::move(stored->credential);
  if (stored->state != StoredState::Absent) log_unusable_credential();
  return std::optional<StoredAdminCredential>();
}

AdminCredentialCache::Held AdminCredentialCache::peek() const {
  const std::uint64_t begun = credential_writes_begun.load();
  std::lock_guard lock(mutex_);
  if (held_ && held_writes_ == begun) return held_;
  return nullptr;
}

std::expected<std::optional<StoredAdminCredential>, db::StoreError> AdminCredentialCache::load(
    const db::MainDatabase& database) {
  // `begun` first, then `ended`: when they are equal, every write counted in `begun` had ended
  // before the read below began, so the read sees all of them; a write that begins later moves
  // `begun` past the count held, and peek no longer answers.
  const std::uint64_t begun = credential_writes_begun.load();
  const bool quiet = credential_writes_ended.load() == begun;
  auto loaded = load_admin_credentials(database);
  if (loaded && quiet) {
    auto held = std::make_shared<const std::optional<StoredAdminCredential>>(*loaded);
    std::lock_guard lock(mutex_);
    held_ = std::move(held);
    held_writes_ = begun;
  }
  return loaded;
}

std::expected<std::optional<StoredAdminCredential>, db::StoreError> check_admin_credentials(
    const db::MainDatabase& database, std::string_view username,
    const protocol::SecretBytes& password) {
  auto stored = read_stored_credential(database);
  if (!stored) return std::unexpected(std::move(stored.error()));
  switch (stored->state) {
    case StoredState::Absent:
      return std::optional<StoredAdminCredential>();
    case StoredState::Unreadable:
      log_unusable_credential();
      return std::optional<StoredAdminCredential>();
    case StoredState::HashNotPhc:
      // Nobody could sign in until the credential is set again: the check cannot be made.
      return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
    case StoredState::Usable:
      break;
  }
  const StoredAdminCredential& credential = *stored->credential;
  auto verified = security::verify_password_hash(credential.password_hash, password);
  if (!verified) return std::unexpected(std::move(verified.error()));
  const bool same_name =
      encoding::lowercase_chars(credential.username) == encoding::lowercase_chars(username);
  if (!*verified || !same_name) return std::optional<StoredAdminCredential>();
  return std::move(stored->credential);
}

std::expected<AdminAccessPolicy, db::StoreError> load_admin_access_policy(
    const db::MainDatabase& database) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(std::move(connection.error()));
  struct Stored {
    std::string exposure;
    std::int64_t password_configured;
  };
  auto stored =
      db::query_single_row(*connection, kSelectPolicy, {},
                           [](const db::Row& row) -> std::expected<Stored, db::SqliteError> {
                             auto exposure = row.text(0);
                             if (!exposure) return std::unexpected(std::move(exposure.error()));
                             auto flag = row.integer(1);
                             if (!flag) return std::unexpected(std::move(flag.error()));
                             return Stored{std::move(*exposure), *flag};
                           });
  if (!stored) {
    // A value of another storage class is as wrong as an unknown word.
    if (stored.error().kind == db::SqliteErrorKind::InvalidColumnType ||
        stored.error().kind == db::SqliteErrorKind::Utf8Error) {
      return std::unexpected(db::invalid_schema());
    }
    return std::unexpected(db::StoreError(std::move(stored.error())));
  }
  const auto exposure = parse_admin_exposure(stored->exposure);
  if (!exposure || (stored->password_configured != 0 && stored->password_configured != 1)) {
    return std::unexpected(db::invalid_schema());
  }
  return AdminAccessPolicy{*exposure, stored->password_configured == 1};
}

std::expected<void, db::StoreError> save_admin_access(
    const db::MainDatabase& database, bool password_configured, AdminExposure exposure,
    const std::optional<StoredAdminCredential>& credential, std::string_view actor) {
  std::string credential_json;
  if (credential) {
    if (!credential_is_usable(*credential)) {
      return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidAccountInput));
    }
    auto written = json::serialize_stored_admin_credential(*credential);
    if (!written) return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidAccountInput));
    credential_json = std::move(*written);
  }

  // Held from before BEGIN IMMEDIATE until after COMMIT or the rollback: destroyed last.
  std::optional<db::AuthRevisionGuard> clock;
  std::optional<CountedCredentialWrite> counted;
  if (credential) {
    counted.emplace();
    auto taken = db::begin_auth_revision(database);
    if (!taken) return std::unexpected(std::move(taken.error()));
    clock.emplace(std::move(*taken));
  }
  const std::string details =
      access_audit_details("credentialsReplaced", credential.has_value(), exposure,
                           password_configured);
  return db::run_in_transaction(
      database, db::Access::Write, [&](db::Connection& connection) -> std::expected<void, db::StoreError> {
        if (credential) {
          auto stored = db::execute_statement(connection, kUpsertCredential,
                                              {kAdminCredentialsSection, credential_json, actor});
          if (!stored) return std::unexpected(db::StoreError(std::move(stored.error())));
        }
        return write_policy_and_audit(connection, exposure, password_configured, actor, details);
      });
}

std::expected<bool, db::StoreError> remove_admin_credentials(const db::MainDatabase& database,
                                                             std::string_view actor) {
  const CountedCredentialWrite counted;
  return db::run_in_transaction(
      database, db::Access::Write, [&](db::Connection& connection) -> std::expected<bool, db::StoreError> {
        auto deleted =
            db::execute_statement(connection, kDeleteCredential, {kAdminCredentialsSection});
        if (!deleted) return std::unexpected(db::StoreError(std::move(deleted.error())));
        const bool removed = *deleted > 0;
        const std::string details =
            access_audit_details("credentialsRemoved", removed, AdminExposure::Loopback, false);
        auto written =
            write_policy_and_audit(connection, AdminExposure::Loopback, false, actor, details);
        if (!written) return std::unexpected(std::move(written.error()));
        return removed;
      });
}

}  // namespace korvane::admin_auth
