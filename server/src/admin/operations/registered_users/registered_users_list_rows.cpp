#include "admin/operations/registered_users/registered_users_list_rows.hpp"

#include <string_view>
#include <utility>

#include "storage/accounts/account_lookups.hpp"
#include "storage/accounts/account_records.hpp"
#include "storage/db/utc_time_text.hpp"
#include "base/security/credential_form.hpp"
#include "base/security/sealed_value.hpp"

namespace korvane::registered_users {

namespace {

// The last instant with a four-digit year; later (and 0) last-seen values show no time.
constexpr std::int64_t kLatestShownLastSeen = 253402300799;
constexpr std::string_view kRevisionPrefix = "users:";
constexpr std::string_view kAddressSeparator = " / ";

// The upper-case hex text of the id, as SQLite's hex() writes it.
void append_hex_text(std::string& out, std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (const std::uint8_t byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0f]);
  }
}

[[nodiscard]] std::expected<std::uint64_t, db::StoreError> stored_counter(
    const std::optional<std::int64_t>& value) {
  if (!value) return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
  if (*value < 0) return std::unexpected(db::invalid_schema());
  return static_cast<std::uint64_t>(*value);
}

}  // namespace

std::optional<std::span<const std::uint8_t>> sealed_slavanap_credential(const UserListQueryRow& row) {
  if (!row.password_ciphertext || row.credential_encoding != security::kSlavanapCredentialEncoding) {
    return std::nullopt;
  }
  return row.password_ciphertext;
}

std::expected<security::ApplicationKey, db::StoreError> load_list_application_key(
    const db::MainDatabase& database) {
  return security::load_or_create_application_secret(database);
}

std::expected<bool, db::StoreError> holds_empty_credential(std::span<const std::uint8_t> sealed,
                                                           const security::ApplicationKey& key) {
  if (sealed.size() < security::kSealedNonceBytes) {
    return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidCiphertext));
  }
  auto opened = security::open_with_application_key(key, sealed);
  if (!opened) return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidCiphertext));
  return security::secrets_equal(*opened, security::slavanap_encode_password(std::string_view()));
}

std::expected<UserListRow, db::StoreError> map_user_list_row(const UserListQueryRow& row,
                                                             UserListContext& context) {
  UserListRow out;
  if (!row.balance)
    return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
  out.balance = *row.balance;

  auto id = accounts::stored_account_id(row.id);
  if (!id) return std::unexpected(std::move(id.error()));
  out.id = accounts::account_id_text(*id);

  const std::int64_t bits = row.state_bits.value_or(0);
  if (bits < 0) return std::unexpected(db::invalid_schema());
  out.state_bits = static_cast<std::uint64_t>(bits);
  out.muzzled = (out.state_bits & 1u) != 0;

  if (context.keyset) {
    out.cursor.reserve(row.name_key.size() + 1 + 2 * row.id.size());
    out.cursor.append(row.name_key);
    out.cursor.push_back('\0');
    append_hex_text(out.cursor, row.id);
  } else {
    out.cursor = std::to_string(context.offset + static_cast<std::int64_t>(context.mapped) + 1);
  }

  if (row.level < 0 || row.level > accounts::kMaxAccountLevel) {
    return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
  }
  out.level = static_cast<std::uint8_t>(row.level);

  auto addresses = accounts::last_address_texts(row.last_ipv4, row.last_ipv6);
  if (!addresses) return std::unexpected(std::move(addresses.error()));
  if (addresses->ipv4 && addresses->ipv6) {
    out.last_address = *addresses->ipv4 + std::string(kAddressSeparator) + *addresses->ipv6;
  } else if (addresses->ipv4) {
    out.last_address = std::move(addresses->ipv4);
  } else {
    out.last_address = std::move(addresses->ipv6);
  }

  if (!row.last_seen)
    return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
  if (*row.last_seen >= 1 && *row.last_seen <= kLatestShownLastSeen) {
    auto text = db::format_utc_seconds(*row.last_seen);
    if (!text) return std::unexpected(std::move(text.error()));
    out.last_seen = std::move(*text);
  }

  auto downloads = stored_counter(row.downloads);
  if (!downloads) return std::unexpected(std::move(downloads.error()));
  auto uploads = stored_counter(row.uploads);
  if (!uploads) return std::unexpected(std::move(uploads.error()));
  out.downloads = *downloads;
  out.uploads = *uploads;

  out.username = row.username;
  out.friend_account = row.friend_account;
  out.online_rate = row.online_rate;
  ++context.mapped;
  return out;
}

UserListPage build_user_list_page(std::vector<UserListRow> rows, std::uint64_t total,
                                  std::int64_t revision) {
  return UserListPage{std::move(rows), total,
                      std::string(kRevisionPrefix) + std::to_string(revision)};
}

}  // namespace korvane::registered_users
