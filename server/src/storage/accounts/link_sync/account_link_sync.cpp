#include "storage/accounts/link_sync/account_link_sync.hpp"

#include "storage/accounts/account_input_rules.hpp"
#include "storage/accounts/account_queries.hpp"
#include "storage/accounts/account_registration.hpp"
#include "storage/accounts/account_write.hpp"
#include "storage/accounts/credentials/account_credential_store.hpp"
#include "storage/accounts/link_sync/link_sync_state.hpp"
#include "storage/accounts/point_row.hpp"
#include "storage/accounts/user_name_rules.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"
#include "name_key.hpp"
#include "base/security/sealed_value.hpp"
#include "utf8.hpp"

namespace korvane::accounts {
namespace {

constexpr std::string_view kSyncInsertUser =
    "INSERT INTO users (id, username, username_key, username_key_version, password_hash, "
    "password_kind, level, enabled, created_at, updated_at, created_by) VALUES (?1, ?2, ?3, 1, "
    "?4, 'normal', ?5, 1, 0, ?6, '')";
constexpr std::string_view kSyncInsertUserState =
    "INSERT INTO user_state (user_id, generic_wallop_preference) VALUES (?1, 'visible')";
constexpr std::string_view kSyncInsertLinkSync =
    "INSERT INTO user_link_sync (user_id, password_ciphertext, credential_encoding, downloads, "
    "uploads, last_ipv4, last_seen, state_bits, created, created_by, last_set_by) VALUES (?1, ?2, "
    "'slavanap_encoded', ?3, ?4, ?5, ?6, ?7, 0, '', '')";
constexpr std::string_view kSyncInsertPresence =
    "INSERT INTO registration_presence (user_id, present) VALUES (?1, 1)";
constexpr std::string_view kSyncReregisterUser =
    "UPDATE users SET username = ?1, password_hash = ?2, password_kind = 'normal', level = ?3, "
    "enabled = 1, created_at = 0, updated_at = ?4, created_by = '' WHERE id = ?5";
constexpr std::string_view kSyncReplaceLinkSync =
    "UPDATE user_link_sync SET password_ciphertext = ?1, credential_encoding = "
    "'slavanap_encoded', downloads = ?2, uploads = ?3, last_ipv4 = ?4, last_seen = ?5, state_bits "
    "= ?6, created = 0, created_by = '', last_set_by = '' WHERE user_id = ?7";
constexpr std::string_view kSyncMarkPresent =
    "UPDATE registration_presence SET present = 1 WHERE user_id = ?1";
constexpr std::string_view kSyncRefreshUser =
    "UPDATE users SET username = ?1, level = ?2, updated_at = ?3 WHERE id = ?4";
constexpr std::string_view kSyncRefreshLinkSync =
    "UPDATE user_link_sync SET downloads = ?1, uploads = ?2, last_ipv4 = ?3, last_seen = ?4, "
    "state_bits = ?5, created = 0, created_by = '', last_set_by = '' WHERE user_id = ?6";
constexpr std::string_view kSyncReplaceUser =
    "UPDATE users SET username = ?1, password_hash = ?2, password_kind = 'normal', level = ?3, "
    "updated_at = ?4, created_by = '' WHERE id = ?5";

// A password that comes later in the network's order than the stored one: only the credential
// changes, and the last-seen time does not go back.
constexpr std::string_view kSyncOrderedLevel =
    "UPDATE users SET level = ?1, updated_at = MAX(updated_at, ?2) WHERE id = ?3";
constexpr std::string_view kSyncOrderedCredentialUser =
    "UPDATE users SET password_hash = ?1, password_kind = 'normal', updated_at = MAX(updated_at, ?2) WHERE id = ?3";
constexpr std::string_view kSyncOrderedCredentialLinkSync =
    "UPDATE user_link_sync SET password_ciphertext = ?1, credential_encoding = 'slavanap_encoded', last_seen = "
    "MAX(last_seen, ?2) WHERE user_id = ?3";

constexpr std::int64_t kUserLevel = 1;
constexpr auto kSyncMuzzleBit = static_cast<std::int64_t>(kMuzzleBit);

[[nodiscard]] std::expected<void, db::StoreError> run_all(
    std::initializer_list<std::expected<std::int64_t, db::SqliteError>> results) {
  for (const auto& result : results) {
    if (!result) return std::unexpected(db::StoreError(result.error()));
  }
  return {};
}

struct SyncContext {
  const LinkAccountRecord& record;
  const std::string& key;
  const security::ApplicationKey& application_key;
};

[[nodiscard]] std::expected<LinkAccountOutcome, db::StoreError> store_new_or_returning(
    db::Connection& connection, const SyncContext& c,
    const std::optional<LinkSyncAccountRow>& row) {
  const LinkAccountRecord& r = c.record;
  auto credential = prepare_credential(c.application_key, r.credential.expose().view());
  if (!credential) return std::unexpected(std::move(credential.error()));
  AccountId id{};
  if (!row) {
    auto fresh = db::random_uuid_v4();
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    id = *fresh;
    const db::BlobView blob = account_id_blob(id);
    // One at a time: a failed statement must stop the ones after it.
    auto written = run_all({db::execute_statement(
        connection, kSyncInsertUser,
        {blob, r.username, c.key, credential->password_hash, r.level, r.last_seen})});
    if (written) written = run_all({db::execute_statement(connection, kSyncInsertUserState, {blob})});
    if (written) {
      written =
          run_all({db::execute_statement(connection, kSyncInsertLinkSync,
                                         {blob, credential->sealed.view(), r.downloads, r.uploads,
                                          r.last_ipv4, r.last_seen, r.state_bits})});
    }
    if (written) written = run_all({db::execute_statement(connection, kSyncInsertPresence, {blob})});
    if (written) written = create_point_account(connection, blob);
    if (!written) return std::unexpected(std::move(written.error()));
  } else {
    auto stored = stored_account_id(row->id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    id = *stored;
    const db::BlobView blob = account_id_blob(id);
    auto written = reset_account_for_reregistration(connection, id, "");
    if (written) {
      written = run_all({db::execute_statement(
          connection, kSyncReregisterUser,
          {r.username, credential->password_hash, r.level, r.last_seen, blob})});
    }
    if (written) {
      written = run_all({db::execute_statement(connection, kSyncReplaceLinkSync,
                                               {credential->sealed.view(), r.downloads, r.uploads,
                                                r.last_ipv4, r.last_seen, r.state_bits, blob})});
    }
    if (written) written = run_all({db::execute_statement(connection, kSyncMarkPresent, {blob})});
    if (!written) return std::unexpected(std::move(written.error()));
  }
  LinkAccountOutcome outcome;
  outcome.has_account = true;
  outcome.account_id = id;
  outcome.settled = true;
  outcome.accepted = true;
  return outcome;
}

[[nodiscard]] std::expected<LinkAccountOutcome, db::StoreError> merge_registered(db::Connection& connection,
                                                                   const SyncContext& c,
                                                                   LinkSyncAccountRow row, bool prevails,
                                                                   bool credential_ordered, bool keep_level,
                                                                   bool level_ordered, bool keep_password) {
  const LinkAccountRecord& r = c.record;
  // The level the copy leaves the account with: its own, or the stored one where the level
  // changes only in the network's order (unless the copy's level comes later in it).
  const std::int64_t level = keep_level && !level_ordered ? row.level : r.level;
  auto encoding = parse_credential_encoding(row.credential_encoding);
  if (!encoding) return std::unexpected(std::move(encoding.error()));
  if (auto kind = check_kind_for_encoding(row.password_kind, *encoding); !kind) {
    return std::unexpected(std::move(kind.error()));
  }
  if (!row.password_ciphertext) {
    return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
  }
  auto id = stored_account_id(row.id);
  if (!id) return std::unexpected(std::move(id.error()));
  auto opened = security::open_with_application_key(
      c.application_key, std::span<const std::uint8_t>(*row.password_ciphertext));
  if (!opened) return std::unexpected(std::move(opened.error()));
  protocol::SecretBytes stored_form = security::encode_link_password(*opened, /*slavanap=*/!is_slavanap(*encoding));
  bool same_credential = security::secrets_equal(stored_form, r.credential);
  if (row.last_seen < 0) return std::unexpected(db::invalid_schema());

  LinkAccountOutcome outcome;
  outcome.has_account = true;
  outcome.account_id = *id;
  const db::BlobView blob = account_id_blob(*id);
  if (level_ordered && row.level != r.level) {
    // The level first, as a password in the network's order is.
    auto written = run_all({db::execute_statement(connection, kSyncOrderedLevel, {r.level, r.last_seen, blob})});
    if (!written) return std::unexpected(std::move(written.error()));
    row.level = r.level;
    outcome.level_replaced = true;
  }
  if (credential_ordered && !same_credential) {
    // The password first; the other fields then follow the last-seen rule as for a copy that
    // holds the stored password.
    auto credential = prepare_credential(c.application_key, r.credential.expose().view());
    if (!credential) return std::unexpected(std::move(credential.error()));
    auto written = run_all({db::execute_statement(connection, kSyncOrderedCredentialUser,
                                                  {credential->password_hash, r.last_seen, blob})});
    if (written) {
      written = run_all({db::execute_statement(connection, kSyncOrderedCredentialLinkSync,
                                               {credential->sealed.view(), r.last_seen, blob})});
    }
    if (!written) return std::unexpected(std::move(written.error()));
    outcome.credential_replaced = true;
    stored_form = protocol::SecretBytes(r.credential.expose().view());
    same_credential = true;
  }
  // A password that changes only in the network's order: the copy's other fields follow the
  // last-seen rule as for a copy that holds the stored password, which stays.
  if (keep_password && !credential_ordered) same_credential = true;
  if (row.last_seen > r.last_seen) {
    if (auto counters = check_counters({row.downloads, row.uploads, row.last_ipv4,
                                        row.state_bits, row.created});
        !counters) {
      return std::unexpected(db::invalid_schema());
    }
    LinkAccountRecord echo;
    static_cast<LinkAccountFields&>(echo) = std::move(row);
    echo.credential = stored_form;
    echo.credential_is_slavanap = true;
    outcome.echo = std::move(echo);
    return outcome;
  }
  if (row.last_seen == r.last_seen && !(prevails && !same_credential)) {
    outcome.settled = same_credential;
    outcome.accepted = same_credential;
    return outcome;
  }
  outcome.settled = same_credential;
  outcome.accepted = true;
  if (same_credential) {
    auto written = run_all({db::execute_statement(connection, kSyncRefreshUser,
                                                  {r.username, level, r.last_seen, blob})});
    if (written) {
      written = run_all({db::execute_statement(
          connection, kSyncRefreshLinkSync,
          {r.downloads, r.uploads, r.last_ipv4, r.last_seen, r.state_bits, blob})});
    }
    if (!written) return std::unexpected(std::move(written.error()));
    return outcome;
  }
  auto credential = prepare_credential(c.application_key, r.credential.expose().view());
  if (!credential) return std::unexpected(std::move(credential.error()));
  auto written = run_all(
      {db::execute_statement(connection, kSyncReplaceUser,
                             {r.username, credential->password_hash, level, r.last_seen, blob})});
  if (written) {
    written = run_all({db::execute_statement(connection, kSyncReplaceLinkSync,
                                             {credential->sealed.view(), r.downloads, r.uploads,
                                              r.last_ipv4, r.last_seen, r.state_bits, blob})});
  }
  if (!written) return std::unexpected(std::move(written.error()));
  outcome.credential_replaced = true;
  outcome.echo = r;
  return outcome;
}

}  // namespace

std::expected<LinkAccountOutcome, db::StoreError> sync_account_from_link(
    const db::MainDatabase& database, const LinkAccountRecord& record, bool force, bool prevails,
    bool credential_ordered, bool keep_level, bool level_ordered, bool keep_password) {
  if (auto name = validate_user_name(record.username, link_user_name_mode()); !name) {
    return std::unexpected(std::move(name.error()));
  }
  if (!record.credential_is_slavanap)
    return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidAccountInput));
  if (auto checked = check_password_rule(record.credential.expose().view()); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  if (auto checked = check_counters({record.downloads, record.uploads, record.last_ipv4,
                                     record.last_seen, record.state_bits});
      !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  const std::string key = encoding::lowercase_chars(record.username);
  auto application_key = security::load_or_create_application_secret(database);
  if (!application_key) return std::unexpected(std::move(application_key.error()));
  const SyncContext context{record, key, *application_key};

  return run_account_write(
      database, AuthClock::Taken,
      [&](db::Connection& connection) -> std::expected<LinkAccountOutcome, db::StoreError> {
        auto row = db::absent_when_no_row(read_link_sync_account(connection, key));
        if (!row) return std::unexpected(std::move(row.error()));
        if (row->has_value() && (*row)->present == 1) {
          return merge_registered(connection, context, std::move(**row), prevails, credential_ordered, keep_level,
                                  level_ordered, keep_password);
        }
        const bool plain_user =
            record.level == kUserLevel && (record.state_bits & kSyncMuzzleBit) == 0;
        if (plain_user && !force) {
          LinkAccountOutcome outcome;
          outcome.settled = true;
          outcome.accepted = true;
          return outcome;
        }
        return store_new_or_returning(connection, context, *row);
      });
}

}  // namespace korvane::accounts
