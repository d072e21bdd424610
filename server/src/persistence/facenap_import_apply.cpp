#include "persistence/facenap_import_apply.hpp"

#include <algorithm>
#include <cctype>

#include "name_key.hpp"
#include "persistence/account_registration.hpp"
#include "persistence/ban_store_random_id.hpp"
#include "persistence/ban_store_rows.hpp"
#include "persistence/ban_target.hpp"
#include "persistence/ban_text_rules.hpp"
#include "persistence/point_row.hpp"
#include "persistence/sealed_value.hpp"
#include "persistence/single_row_queries.hpp"
#include "persistence/statement.hpp"
#include "persistence/user_name_rules.hpp"

namespace korvane::persistence {

namespace {

constexpr std::uint8_t kHighestLevel = 5;
constexpr std::size_t kMaxCredentialBytes = 1024;
constexpr std::string_view kAuditAction = "admin.import.facenap";
constexpr std::string_view kAuditTarget = "facenap";
constexpr std::string_view kAuditOutcome = "applied";

constexpr std::string_view kFindByKey =
    "SELECT users.id, users.username, registration_presence.present FROM users JOIN "
    "registration_presence ON registration_presence.user_id = users.id WHERE users.username_key = ?1";
constexpr std::string_view kInsertUser =
    "INSERT INTO users (id, username, username_key, username_key_version, password_hash, "
    "password_kind, level, enabled, created_at, updated_at, created_by) VALUES (?1, ?2, ?3, ?4, ?5, "
    "'normal', ?6, 1, unixepoch(), unixepoch(), ?7)";
constexpr std::string_view kInsertUserState =
    "INSERT INTO user_state (user_id, generic_wallop_preference) VALUES (?1, 'visible')";
constexpr std::string_view kInsertLinkSync =
    "INSERT INTO user_link_sync (user_id, password_ciphertext, credential_encoding, downloads, "
    "uploads, last_ipv4, last_seen, state_bits, created, created_by, last_set_by) VALUES (?1, ?2, "
    "'slavanap_encoded', ?3, ?4, ?5, ?6, ?7, unixepoch(), ?8, ?8)";
constexpr std::string_view kInsertPresence =
    "INSERT INTO registration_presence (user_id, present) VALUES (?1, 1)";
constexpr std::string_view kInsertPoints =
    "INSERT INTO point_accounts (user_id, balance, updated_at) VALUES (?1, ?2, "
    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))";
constexpr std::string_view kRegisterAgain =
    "UPDATE registration_presence SET present = 1 WHERE user_id = ?1";
constexpr std::string_view kUpdateUser =
    "UPDATE users SET username = ?2, password_hash = ?3, password_kind = 'normal', level = ?4, "
    "updated_at = unixepoch() WHERE id = ?1";
constexpr std::string_view kUpdateLinkSync =
    "UPDATE user_link_sync SET password_ciphertext = ?2, credential_encoding = 'slavanap_encoded', "
    "downloads = ?3, uploads = ?4, last_ipv4 = ?5, last_seen = ?6, state_bits = ?7, last_set_by = "
    "?8 WHERE user_id = ?1";
constexpr std::string_view kUpdatePoints =
    "UPDATE point_accounts SET balance = ?2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
    "WHERE user_id = ?1";
constexpr std::string_view kDeleteReissue =
    "DELETE FROM password_reissue_pending WHERE user_id = ?1";
constexpr std::string_view kDeleteBansOfTarget =
    "DELETE FROM ban_entries WHERE lower(COALESCE(username, '*')) = ?1 AND "
    "lower(COALESCE(ip_address, '*')) = ?2";
constexpr std::string_view kInsertAudit =
    "INSERT INTO audit_events (occurred_at, actor, action, target, outcome, details_json) VALUES "
    "(strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ?1, ?2, ?3, ?4, ?5)";

struct SelectedImportAccount {
  std::optional<std::int64_t> balance;
  std::uint8_t level = 0;
  std::string name;
  const ImportCredential* credential = nullptr;
  std::int64_t downloads = 0;
  std::int64_t uploads = 0;
  std::int64_t last_seen = 0;
  std::uint32_t last_ipv4 = 0;
  std::uint32_t state_bits = 0;
};

struct FoundAccount {
  Blob id;
  std::string username;
  std::int64_t present = 0;
};

using Apply = std::expected<void, ImportApplyError>;

Apply store_failure(StoreError error) {
  return std::unexpected(ImportApplyError::of_store(std::move(error)));
}

bool credential_acceptable(std::string_view credential) {
  if (credential.empty() || credential.size() > kMaxCredentialBytes) return false;
  // Control characters: below U+0020, DEL, and the C1 range U+0080..U+009F (UTF-8 C2 80..C2 9F).
  for (std::size_t i = 0; i < credential.size(); ++i) {
    const auto c = static_cast<unsigned char>(credential[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c == 0xc2 && i + 1 < credential.size()) {
      const auto next = static_cast<unsigned char>(credential[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return false;
    }
  }
  return true;
}

// Every selected position must name a row of the preview and every taken row a prepared
// credential; anything else means the plan was not made from this preview.
std::expected<std::vector<SelectedImportAccount>, ImportApplyError> select_accounts(
    const std::vector<ImportPreviewUser>& users, const ImportPlan& plan,
    const std::map<std::string, ImportCredential>& credentials) {
  std::vector<SelectedImportAccount> selected;
  for (std::size_t position : *plan.selected_users) {
    if (position >= users.size()) return std::unexpected(ImportApplyError::preview_stale());
    const ImportPreviewUser& row = users[position];
    const auto credential = credentials.find(row.row_id);
    if (credential == credentials.end()) return std::unexpected(ImportApplyError::preview_stale());
    if (row.level > kHighestLevel) {
      return std::unexpected(ImportApplyError::of_store(StoreError(StoreErrorKind::InvalidStoredAccount)));
    }
    const bool active = plan.activity.contains(row.row_id);
    selected.push_back(SelectedImportAccount{row.balance, row.level, row.name, &credential->second,
                                             row.downloads, row.uploads,
                                             active ? row.last_seen : 0,
                                             active ? row.last_ipv4 : 0u, row.state_bits});
  }
  return selected;
}

Apply require_one_change(std::expected<std::int64_t, SqliteError> changed) {
  if (!changed) return store_failure(StoreError(std::move(changed.error())));
  if (*changed != 1) return store_failure(StoreError(StoreErrorKind::InvalidStoredAccount));
  return {};
}

Apply run(Connection& connection, std::string_view sql, std::initializer_list<SqlValue> values) {
  if (auto done = execute_statement(connection, sql, values); !done) {
    return store_failure(StoreError(std::move(done.error())));
  }
  return {};
}

Apply insert_account(Connection& connection, const SelectedImportAccount& account,
                     std::string_view name_key, const SealedValue& sealed) {
  auto id = random_uuid_v4();
  if (!id) return store_failure(std::move(id.error()));
  const BlobView id_blob{std::span<const std::uint8_t>(id->data(), id->size())};
  const BlobView sealed_blob{std::span<const std::uint8_t>(sealed.bytes())};
  if (auto done = run(connection, kInsertUser,
                      {id_blob, account.name, name_key, 1, account.credential->hash,
                       std::int64_t{account.level}, kFacenapImportActor});
      !done) {
    return done;
  }
  if (auto done = run(connection, kInsertUserState, {id_blob}); !done) return done;
  if (auto done = run(connection, kInsertLinkSync,
                      {id_blob, sealed_blob, account.downloads, account.uploads,
                       std::int64_t{account.last_ipv4}, account.last_seen,
                       std::int64_t{account.state_bits}, kFacenapImportActor});
      !done) {
    return done;
  }
  if (auto done = run(connection, kInsertPresence, {id_blob}); !done) return done;
  if (account.balance) return run(connection, kInsertPoints, {id_blob, *account.balance});
  if (auto points = create_point_account(connection, id_blob); !points) {
    return store_failure(std::move(points.error()));
  }
  return {};
}

Apply overwrite_account(Connection& connection, const SelectedImportAccount& account,
                        const FoundAccount& found, const SealedValue& sealed,
                        std::map<std::string, std::string>& overwritten, const std::string& key) {
  if (found.id.size() != 16) return store_failure(StoreError(StoreErrorKind::InvalidStoredAccount));
  const BlobView id_blob{std::span<const std::uint8_t>(found.id)};
  if (found.present == 1) {
    overwritten.emplace(key, found.username);
  } else {
    AccountId id{};
    std::copy(found.id.begin(), found.id.end(), id.begin());
    if (auto reset = reset_account_for_reregistration(connection, id, kFacenapImportActor); !reset) {
      return store_failure(std::move(reset.error()));
    }
    if (auto done = run(connection, kRegisterAgain, {id_blob}); !done) return done;
  }
  const BlobView sealed_blob{std::span<const std::uint8_t>(sealed.bytes())};
  if (auto done = require_one_change(execute_statement(
          connection, kUpdateUser,
          {id_blob, account.name, account.credential->hash, std::int64_t{account.level}}));
      !done) {
    return done;
  }
  if (auto done = require_one_change(execute_statement(
          connection, kUpdateLinkSync,
          {id_blob, sealed_blob, account.downloads, account.uploads,
           std::int64_t{account.last_ipv4}, account.last_seen, std::int64_t{account.state_bits},
           kFacenapImportActor}));
      !done) {
    return done;
  }
  if (account.balance) {
    if (auto done = require_one_change(
            execute_statement(connection, kUpdatePoints, {id_blob, *account.balance}));
        !done) {
      return done;
    }
  }
  return run(connection, kDeleteReissue, {id_blob});
}

Apply apply_accounts(Connection& connection, const ApplicationKey& key,
                     const std::vector<ImportPreviewUser>& users, const ImportPlan& plan,
                     const std::map<std::string, ImportCredential>& credentials) {
  auto selected = select_accounts(users, plan, credentials);
  if (!selected) return std::unexpected(selected.error());
  std::map<std::string, std::string> overwritten;  // name key -> stored user name
  for (const SelectedImportAccount& account : *selected) {
    if (auto valid = validate_user_name(account.name, UserNameMode::Extended); !valid) {
      return store_failure(std::move(valid.error()));
    }
    if (!credential_acceptable(account.credential->credential)) {
      return store_failure(StoreError(StoreErrorKind::InvalidPassword));
    }
    const std::string name_key = encoding::lowercase_chars(account.name);
    if (account.downloads < 0 || account.uploads < 0 || account.last_seen < 0) {
      return store_failure(StoreError(StoreErrorKind::InvalidAccountInput));
    }
    auto sealed = seal_with_application_key(key, std::string_view(account.credential->credential));
    if (!sealed) return store_failure(std::move(sealed.error()));
    auto found = absent_when_no_row(query_single_row(
        connection, kFindByKey, {name_key},
        [](const Row& row) -> std::expected<FoundAccount, SqliteError> {
          auto id = row.blob(0);
          if (!id) return std::unexpected(id.error());
          auto username = row.text(1);
          if (!username) return std::unexpected(username.error());
          auto present = row.integer(2);
          if (!present) return std::unexpected(present.error());
          return FoundAccount{std::move(*id), std::move(*username), *present};
        }));
    if (!found) return store_failure(std::move(found.error()));
    const Apply written =
        found->has_value()
            ? overwrite_account(connection, account, **found, *sealed, overwritten, name_key)
            : insert_account(connection, account, name_key, *sealed);
    if (!written) return written;
  }
  std::vector<std::string> stored_names;
  for (auto& [name_key, username] : overwritten) stored_names.push_back(username);
  if (stored_names != plan.expected_overwritten_accounts) {
    return std::unexpected(ImportApplyError::preview_stale());
  }
  return {};
}

Apply apply_bans(Connection& connection, const std::vector<LinkBanRecord>& bans,
                 const ImportPlan& plan) {
  std::set<std::string> replaced;
  for (const LinkBanRecord& ban : bans) {
    if (!ban_record_times_valid(ban)) {
      return store_failure(StoreError(StoreErrorKind::InvalidAccountInput));
    }
    const std::string user = normalize_ban_field(ban.username, false);
    const std::string address = normalize_ban_field(ban.ip_address, true);
    if (user == kAnyPattern && address == kAnyPattern) {
      return store_failure(StoreError(StoreErrorKind::InvalidAccountInput));
    }
    auto deleted = execute_statement(connection, kDeleteBansOfTarget, {user, address});
    if (!deleted) return store_failure(StoreError(std::move(deleted.error())));
    if (*deleted > 0) replaced.insert(user + "!" + address);
    if (auto inserted = insert_ban_with_link_state(connection, user, address, ban); !inserted) {
      return store_failure(std::move(inserted.error()));
    }
  }
  if (!std::equal(replaced.begin(), replaced.end(), plan.expected_replaced_bans.begin(),
                  plan.expected_replaced_bans.end())) {
    return std::unexpected(ImportApplyError::preview_stale());
  }
  return {};
}

}  // namespace

std::expected<void, ImportApplyError> apply_facenap_accounts_and_bans(
    Connection& connection, const ApplicationKey& key, const ImportPreview& preview,
    const ImportPlan& plan, const std::map<std::string, ImportCredential>& credentials) {
  if (preview.users && plan.selected_users) {
    if (auto done = apply_accounts(connection, key, *preview.users, plan, credentials); !done) {
      return done;
    }
  }
  if (preview.bans && plan.apply_bans) {
    if (auto done = apply_bans(connection, *preview.bans, plan); !done) return done;
  }
  return {};
}

std::expected<void, StoreError> record_facenap_import_audit(Connection& connection,
                                                            std::string_view actor,
                                                            std::string_view details_json) {
  auto inserted = execute_statement(connection, kInsertAudit,
                                    {actor, kAuditAction, kAuditTarget, kAuditOutcome, details_json});
  if (!inserted) return std::unexpected(StoreError(std::move(inserted.error())));
  return {};
}

std::string link_endpoint_key(std::string_view host, std::uint16_t port) {
  auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!host.empty() && is_space(host.front())) host.remove_prefix(1);
  while (!host.empty() && is_space(host.back())) host.remove_suffix(1);
  std::string key;
  for (char c : host) key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  key += ':';
  key += std::to_string(port);
  return key;
}

}  // namespace korvane::persistence
