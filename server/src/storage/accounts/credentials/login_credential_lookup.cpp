#include "storage/accounts/credentials/login_credential_lookup.hpp"

#include <array>

#include "storage/accounts/account_queries.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"
#include "base/security/credential_form.hpp"
#include "base/security/password_hash.hpp"

namespace korvane::accounts {
namespace {

constexpr std::string_view kFindRegisteredUsernameById =
    "SELECT users.username FROM users JOIN registration_presence ON "
    "registration_presence.user_id = users.id WHERE users.id = ?1 AND "
    "registration_presence.present = 1";
constexpr std::string_view kReadAccountLevel =
    "SELECT users.level FROM users JOIN registration_presence ON registration_presence.user_id "
    "= users.id WHERE users.id = ?1 AND registration_presence.present = 1";
constexpr std::int64_t kConsoleLevel = 5;
constexpr std::int64_t kKeyVersion = 1;

// The row as stored, before its checks.
struct RawRegisteredUser {
  db::Blob id;
  std::string username;
  std::int64_t key_version = 0;
  std::int64_t level = 0;
  std::optional<std::string> preference;
  std::optional<std::int64_t> downloads;
  std::optional<std::int64_t> uploads;
  std::optional<std::int64_t> state_bits;
};

[[nodiscard]] std::expected<RawRegisteredUser, db::SqliteError> read_raw_user(const db::Row& row) {
  RawRegisteredUser raw;
  auto id = row.blob(0);
  if (!id) return std::unexpected(std::move(id.error()));
  raw.id = std::move(*id);
  auto username = row.text(1);
  if (!username) return std::unexpected(std::move(username.error()));
  raw.username = std::move(*username);
  auto version = row.integer(2);
  if (!version) return std::unexpected(std::move(version.error()));
  raw.key_version = *version;
  auto level = row.integer(3);
  if (!level) return std::unexpected(std::move(level.error()));
  raw.level = *level;
  auto preference = row.optional_text(4);
  if (!preference) return std::unexpected(std::move(preference.error()));
  raw.preference = std::move(*preference);
  for (auto [column, field] : {std::pair{5, &RawRegisteredUser::downloads},
                               std::pair{6, &RawRegisteredUser::uploads},
                               std::pair{7, &RawRegisteredUser::state_bits}}) {
    auto value = row.optional_integer(column);
    if (!value) return std::unexpected(std::move(value.error()));
    raw.*field = *value;
  }
  return raw;
}

// A counter of the link-sync row: NULL is a damaged account, a negative value a broken schema.
[[nodiscard]] std::expected<std::uint64_t, db::StoreError> stored_counter(std::optional<std::int64_t> value) {
  if (!value) return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
  if (*value < 0) return std::unexpected(db::invalid_schema());
  return static_cast<std::uint64_t>(*value);
}

[[nodiscard]] std::expected<RegisteredUser, db::StoreError> check_registered_user(RawRegisteredUser raw) {
  if (raw.key_version != kKeyVersion) return std::unexpected(db::invalid_schema());
  auto preference = parse_wallop_preference(raw.preference);
  if (!preference) return std::unexpected(std::move(preference.error()));
  auto id = stored_account_id(raw.id);
  if (!id) return std::unexpected(std::move(id.error()));
  if (raw.level < 0 || raw.level > kMaxAccountLevel) {
    return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
  }
  RegisteredUser user;
  user.id = *id;
  user.username = std::move(raw.username);
  user.level = static_cast<std::uint8_t>(raw.level);
  user.wallop_preference = *preference;
  for (auto [value, field] : {std::pair{raw.state_bits, &RegisteredUser::state_bits},
                              std::pair{raw.downloads, &RegisteredUser::downloads},
                              std::pair{raw.uploads, &RegisteredUser::uploads}}) {
    auto counter = stored_counter(value);
    if (!counter) return std::unexpected(std::move(counter.error()));
    user.*field = *counter;
  }
  return user;
}

}  // namespace

std::expected<std::optional<RegisteredUser>, db::StoreError> find_registered_user_by_key(
    const db::MainDatabase& database, std::string_view name_key) {
  return db::with_reader(database, [&](db::Connection& connection) {
    return find_registered_user_by_key(connection, name_key);
  });
}

std::expected<std::optional<RegisteredUser>, db::StoreError> find_registered_user_by_key(
    db::Connection& connection, std::string_view name_key) {
  auto raw = db::absent_when_no_row(
      db::query_single_row(connection, kFindRegisteredUserByKey, {name_key}, read_raw_user));
  if (!raw) return std::unexpected(std::move(raw.error()));
  if (!raw->has_value()) return std::optional<RegisteredUser>();
  auto user = check_registered_user(std::move(**raw));
  if (!user) return std::unexpected(std::move(user.error()));
  return std::optional<RegisteredUser>(std::move(*user));
}

std::expected<std::optional<StoredCredential>, db::StoreError> read_stored_credential(
    db::Connection& connection, const AccountId& id) {
  auto row = db::absent_when_no_row(read_login_credentials(connection, account_id_blob(id)));
  if (!row) return std::unexpected(std::move(row.error()));
  if (!row->has_value()) return std::optional<StoredCredential>();
  LoginCredentials& stored = **row;
  auto encoding = parse_credential_encoding(stored.credential_encoding);
  if (!encoding) return std::unexpected(std::move(encoding.error()));
  if (auto kind = check_kind_for_encoding(stored.password_kind, *encoding); !kind) {
    return std::unexpected(std::move(kind.error()));
  }
  return std::optional<StoredCredential>(StoredCredential{
      std::move(stored.password_hash), std::move(stored.password_kind), *encoding});
}

std::expected<bool, db::StoreError> credential_matches(const StoredCredential& stored,
                                                       std::string_view password) {
  const protocol::SecretBytes candidate =
      security::encode_link_password(password, is_slavanap(stored.encoding));
  return security::verify_password_hash(stored.password_hash, candidate);
}

std::expected<PasswordCheckDetail, db::StoreError> check_password_detail(
    const std::optional<StoredCredential>& stored, std::string_view password) {
  if (!stored) return PasswordCheckDetail{};
  const CredentialEncoding encoding = stored->encoding;
  auto matches = credential_matches(*stored, password);
  if (!matches) return std::unexpected(std::move(matches.error()));
  if (*matches) return PasswordCheckDetail{PasswordCheck::Verified, encoding};
  auto empty =
      security::is_slavanap_empty_password_hash(stored->password_hash, is_slavanap(encoding));
  if (!empty) return std::unexpected(std::move(empty.error()));
  return PasswordCheckDetail{*empty ? PasswordCheck::EmptyCredential : PasswordCheck::Rejected,
                             encoding};
}

std::expected<PasswordCheckDetail, db::StoreError> check_account_password_detail(
    const db::MainDatabase& database, const AccountId& id, std::string_view password) {
  auto stored = db::with_reader(
      database, [&](db::Connection& connection) { return read_stored_credential(connection, id); });
  if (!stored) return std::unexpected(std::move(stored.error()));
  return check_password_detail(*stored, password);
}

std::expected<PasswordCheck, db::StoreError> check_account_password(
    const db::MainDatabase& database, const AccountId& id, std::string_view password) {
  auto detail = check_account_password_detail(database, id, password);
  if (!detail) return std::unexpected(std::move(detail.error()));
  return detail->check;
}

std::expected<std::optional<std::string>, db::StoreError> find_registered_username_by_id(
    const db::MainDatabase& database, const AccountId& id) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(std::move(connection.error()));
  return db::absent_when_no_row(db::query_single_row(*connection, kFindRegisteredUsernameById,
                                                     {account_id_blob(id)}, db::read_text_column));
}

std::expected<std::optional<std::uint8_t>, db::StoreError> read_account_level(
    const db::MainDatabase& database, const AccountId& id) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto level = db::absent_when_no_row(db::query_single_row(
      *connection, kReadAccountLevel, {account_id_blob(id)}, db::read_integer_column));
  if (!level) return std::unexpected(std::move(level.error()));
  if (!level->has_value()) return std::optional<std::uint8_t>();
  if (**level < 0 || **level > kMaxAccountLevel) {
    return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
  }
  return std::optional<std::uint8_t>(static_cast<std::uint8_t>(**level));
}

std::expected<std::uint64_t, db::StoreError> count_registered_accounts(
    const db::MainDatabase& database) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto count = count_registered_users_below_level(*connection, kConsoleLevel);
  if (!count) return std::unexpected(db::StoreError(std::move(count.error())));
  if (*count < 0) return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
  return static_cast<std::uint64_t>(*count);
}

}  // namespace korvane::accounts
