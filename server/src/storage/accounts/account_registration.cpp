#include "storage/accounts/account_registration.hpp"

#include "storage/accounts/account_input_rules.hpp"
#include "storage/accounts/account_queries.hpp"
#include "storage/accounts/account_write.hpp"
#include "storage/accounts/credentials/account_credential_store.hpp"
#include "storage/accounts/credentials/recovery_email.hpp"
#include "storage/accounts/point_row.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"
#include "name_key.hpp"

namespace korvane::accounts {
namespace {

constexpr std::string_view kInsertUser =
    "INSERT INTO users (id, username, username_key, username_key_version, password_hash, "
    "password_kind, level, enabled, created_at, updated_at, created_by) VALUES (?1, ?2, ?3, 1, "
    "?4, 'normal', ?5, 1, unixepoch(), unixepoch(), ?6)";
constexpr std::string_view kInsertUserState =
    "INSERT INTO user_state (user_id, generic_wallop_preference) VALUES (?1, ?2)";
constexpr std::string_view kInsertLinkSync =
    "INSERT INTO user_link_sync (user_id, password_ciphertext, credential_encoding, downloads, "
    "uploads, last_ipv4, last_seen, state_bits, created, created_by, last_set_by) VALUES (?1, ?2, "
    "?3, ?4, ?5, ?6, ?7, ?8, unixepoch(), ?9, ?10)";
constexpr std::string_view kInsertPresence =
    "INSERT INTO registration_presence (user_id, present) VALUES (?1, 1)";
constexpr std::string_view kReregisterUser =
    "UPDATE users SET username = ?1, password_hash = ?2, level = ?3, enabled = 1, created_at = "
    "unixepoch(), updated_at = unixepoch(), created_by = ?4 WHERE id = ?5";
constexpr std::string_view kReregisterLinkSync =
    "UPDATE user_link_sync SET password_ciphertext = ?1, credential_encoding = ?2, downloads = ?3, "
    "uploads = ?4, last_ipv4 = ?5, last_seen = ?6, state_bits = ?7, created = unixepoch(), "
    "created_by = ?8, last_set_by = ?9 WHERE user_id = ?10";
constexpr std::string_view kMarkPresent =
    "UPDATE registration_presence SET present = 1 WHERE user_id = ?1";
constexpr std::string_view kUpdateWallop =
    "UPDATE user_state SET generic_wallop_preference = ?1 WHERE user_id = ?2";
constexpr std::string_view kUpdateUser =
    "UPDATE users SET username = ?1, password_hash = ?2, level = ?3, enabled = 1, updated_at = "
    "unixepoch() WHERE id = ?4";
constexpr std::string_view kUpdateLinkSync =
    "UPDATE user_link_sync SET password_ciphertext = ?1, credential_encoding = ?2, downloads = ?3, "
    "uploads = ?4, last_ipv4 = ?5, last_seen = ?6, state_bits = ?7, last_set_by = ?8 WHERE "
    "user_id = ?9";

// Reset of an unregistered account.
constexpr std::string_view kResetUser =
    "UPDATE users SET password_kind = 'normal', enabled = 1, created_at = unixepoch(), created_by "
    "= ?2 WHERE id = ?1";
constexpr std::string_view kResetUserState =
    "UPDATE user_state SET generic_wallop_preference = 'visible' WHERE user_id = ?1";
constexpr std::string_view kResetLinkSync =
    "UPDATE user_link_sync SET downloads = 0, uploads = 0, last_ipv6 = NULL, last_ipv4 = 0, "
    "state_bits = 0, created = unixepoch(), created_by = ?2, last_set_by = ?2 WHERE user_id = ?1";
constexpr std::string_view kDeleteFriend = "DELETE FROM friend_accounts WHERE account_id = ?1";
constexpr std::string_view kDeleteOnlineRate = "DELETE FROM user_online_rates WHERE user_id = ?1";
constexpr std::string_view kDeletePointAccount = "DELETE FROM point_accounts WHERE user_id = ?1";

[[nodiscard]] std::expected<void, db::StoreError> execute(db::Connection& connection, std::string_view sql,
                                            std::initializer_list<db::SqlValue> values) {
  auto done = db::execute_statement(connection, sql, values);
  if (!done) return std::unexpected(db::StoreError(std::move(done.error())));
  return {};
}

struct WriteContext {
  const AccountWrite& write;
  const std::string& key;
  const PreparedCredential& credential;
  std::string_view encoding;
};

[[nodiscard]] std::expected<void, db::StoreError> update_wallop(db::Connection& connection, const AccountId& id,
                                                  std::optional<WallopPreference> preference) {
  if (!preference) return {};
  return execute(connection, kUpdateWallop,
                 {wallop_preference_text(*preference), account_id_blob(id)});
}

[[nodiscard]] std::expected<AccountId, db::StoreError> insert_account(db::Connection& connection,
                                                        const WriteContext& c) {
  const AccountWrite& w = c.write;
  const db::BlobView id = account_id_blob(w.new_id);
  if (auto done = execute(connection, kInsertUser,
                          {id, w.username, c.key, c.credential.password_hash,
                           std::int64_t{w.level}, w.created_by});
      !done) {
    return std::unexpected(std::move(done.error()));
  }
  const WallopPreference preference = w.wallop_preference.value_or(WallopPreference::Visible);
  if (auto done = execute(connection, kInsertUserState, {id, wallop_preference_text(preference)});
      !done) {
    return std::unexpected(std::move(done.error()));
  }
  if (auto done = execute(connection, kInsertLinkSync,
                          {id, c.credential.sealed.view(), c.encoding, w.downloads, w.uploads,
                           w.last_ipv4, w.last_seen, w.state_bits, w.created_by, w.last_set_by});
      !done) {
    return std::unexpected(std::move(done.error()));
  }
  if (auto done = execute(connection, kInsertPresence, {id}); !done) {
    return std::unexpected(std::move(done.error()));
  }
  if (auto points = create_point_account(connection, id); !points) {
    return std::unexpected(std::move(points.error()));
  }
  return w.new_id;
}

[[nodiscard]] std::expected<AccountId, db::StoreError> reregister_account(db::Connection& connection,
                                                            const AccountId& stored,
                                                            const WriteContext& c) {
  const AccountWrite& w = c.write;
  const db::BlobView id = account_id_blob(stored);
  if (auto reset = reset_account_for_reregistration(connection, stored, w.created_by); !reset) {
    return std::unexpected(std::move(reset.error()));
  }
  for (auto done : {execute(connection, kReregisterUser,
                            {w.username, c.credential.password_hash, std::int64_t{w.level},
                             w.created_by, id}),
                    execute(connection, kReregisterLinkSync,
                            {c.credential.sealed.view(), c.encoding, w.downloads, w.uploads,
                             w.last_ipv4, w.last_seen, w.state_bits, w.created_by, w.last_set_by,
                             id}),
                    execute(connection, kMarkPresent, {id}),
                    update_wallop(connection, stored, w.wallop_preference)}) {
    if (!done) return std::unexpected(std::move(done.error()));
  }
  return stored;
}

[[nodiscard]] std::expected<AccountId, db::StoreError> update_account(db::Connection& connection,
                                                        const AccountId& stored,
                                                        const WriteContext& c) {
  const AccountWrite& w = c.write;
  const db::BlobView id = account_id_blob(stored);
  if (auto done = execute(connection, kUpdateUser,
                          {w.username, c.credential.password_hash, std::int64_t{w.level}, id});
      !done) {
    return std::unexpected(std::move(done.error()));
  }
  if (auto done = execute(connection, kUpdateLinkSync,
                          {c.credential.sealed.view(), c.encoding, w.downloads, w.uploads,
                           w.last_ipv4, w.last_seen, w.state_bits, w.last_set_by, id});
      !done) {
    return std::unexpected(std::move(done.error()));
  }
  if (auto done = update_wallop(connection, stored, w.wallop_preference); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return stored;
}

}  // namespace

std::expected<std::optional<CheckedPresence>, db::StoreError> read_checked_presence(
    db::Connection& connection, std::string_view name_key) {
  auto row = db::absent_when_no_row(read_account_presence_by_key(connection, name_key));
  if (!row) return std::unexpected(std::move(row.error()));
  if (!row->has_value()) return std::optional<CheckedPresence>();
  auto id = stored_account_id((*row)->id);
  if (!id) return std::unexpected(std::move(id.error()));
  if ((*row)->level < 0 || (*row)->level > kMaxAccountLevel) {
    return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
  }
  return std::optional<CheckedPresence>(
      CheckedPresence{*id, (*row)->present, static_cast<std::uint8_t>((*row)->level),
                      std::move((*row)->password_kind)});
}

std::expected<void, db::StoreError> reset_account_for_reregistration(db::Connection& connection,
                                                                     const AccountId& id,
                                                                     std::string_view actor) {
  const db::BlobView blob = account_id_blob(id);
  for (const std::string_view sql : {kResetUser, kResetUserState, kResetLinkSync}) {
    auto changed = sql == kResetUserState ? db::execute_statement(connection, sql, {blob})
                                          : db::execute_statement(connection, sql, {blob, actor});
    if (!changed) return std::unexpected(db::StoreError(std::move(changed.error())));
    if (*changed != 1)
      return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
  }
  if (auto done = execute(connection, kDeleteFriend, {blob}); !done) return done;
  if (auto done = delete_account_recovery_rows(connection, id); !done) return done;
  if (auto done = execute(connection, kDeleteOnlineRate, {blob}); !done) return done;
  if (auto done = execute(connection, kDeletePointAccount, {blob}); !done) return done;
  return create_point_account(connection, blob);
}

std::expected<AccountId, db::StoreError> register_or_update_account(
    const db::MainDatabase& database, const AccountWrite& write) {
  const std::string_view credential = write.credential.expose().view();
  if (auto checked = check_actor_rule(write.username); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  if (auto checked = check_actor_rule(write.created_by); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  if (auto checked = check_short_password_rule(credential); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  const std::string key = encoding::lowercase_chars(write.username);
  auto prepared = prepare_credential(database, credential);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (auto checked = check_counters({write.downloads, write.uploads, write.last_ipv4,
                                     write.last_seen, write.state_bits});
      !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  const CredentialEncoding encoding =
      write.slavanap_encoded ? CredentialEncoding::SlavanapEncoded : CredentialEncoding::Raw;
  const WriteContext context{write, key, *prepared,
                             security::credential_encoding_text(write.slavanap_encoded)};

  return run_account_write(
      database, AuthClock::Taken,
      [&](db::Connection& connection) -> std::expected<AccountId, db::StoreError> {
        auto row = read_checked_presence(connection, key);
        if (!row) return std::unexpected(std::move(row.error()));
        if (row->has_value() && (*row)->present) {
          if (auto kind = check_kind_for_encoding((*row)->password_kind, encoding); !kind) {
            return std::unexpected(std::move(kind.error()));
          }
        }
        const auto not_found = std::unexpected(db::StoreError(db::StoreErrorKind::AccountNotFound));
        if (!write.expected) {
          if (!row->has_value()) return insert_account(connection, context);
          if (!(*row)->present) return reregister_account(connection, (*row)->id, context);
          return not_found;
        }
        if (!row->has_value() || !(*row)->present || (*row)->id != write.expected->id ||
            (*row)->level != write.expected->level) {
          return not_found;
        }
        return update_account(connection, (*row)->id, context);
      });
}

}  // namespace korvane::accounts
