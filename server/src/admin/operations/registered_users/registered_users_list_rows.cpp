#include "admin/operations/registered_users/registered_users_list_rows.hpp"

#include <cstring>
#include <memory>
#include <string_view>
#include <tuple>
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

[[nodiscard]] std::expected<std::uint64_t, db::StoreError> stored_counter(
    const std::optional<std::int64_t>& value) {
  if (!value) return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
  if (*value < 0) return std::unexpected(db::invalid_schema());
  return static_cast<std::uint64_t>(*value);
}

// The last address of a row that has an IPv4 number or an IPv6 text: "IPv4 / IPv6", either
// alone, or none when both are empty.
[[nodiscard]] std::expected<void, db::StoreError> map_last_address(const UserListQueryRow& row, UserListRow& out) {
  auto addresses = accounts::last_address_texts(row.last_ipv4, row.last_ipv6);
  if (!addresses) return std::unexpected(std::move(addresses.error()));
  if (addresses->ipv4 && addresses->ipv6) {
    out.last_address = std::move(*addresses->ipv4);
    out.last_address->append(kAddressSeparator).append(*addresses->ipv6);
  } else if (addresses->ipv4) {
    out.last_address = std::move(addresses->ipv4);
  } else {
    out.last_address = std::move(addresses->ipv6);
  }
  return {};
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

std::expected<void, db::StoreError> map_user_list_row(const UserListQueryRow& row, UserListRow& out) {
  if (!row.balance)
    return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
  out.balance = *row.balance;

  // An id of any other size than 16 bytes is refused as stored_account_id refuses it. The text
  // is written straight into the row: a temporary copied in would read back the bytes just stored.
  constexpr std::size_t kIdBytes = std::tuple_size_v<accounts::AccountId>;
  if (row.id.size() != kIdBytes) return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
  std::construct_at(&out.id, row.id.first<kIdBytes>());

  const std::int64_t bits = row.state_bits.value_or(0);
  if (bits < 0) return std::unexpected(db::invalid_schema());
  out.state_bits = static_cast<std::uint64_t>(bits);
  out.muzzled = (out.state_bits & 1u) != 0;

  if (row.level < 0 || row.level > accounts::kMaxAccountLevel) {
    return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
  }
  out.level = static_cast<std::uint8_t>(row.level);

  out.last_address.reset();
  if ((row.last_ipv4 && *row.last_ipv4 != 0) || row.last_ipv6) {
    if (auto mapped = map_last_address(row, out); !mapped) return mapped;
  }

  if (!row.last_seen)
    return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
  out.last_seen.reset();
  if (*row.last_seen >= 1 && *row.last_seen <= kLatestShownLastSeen) {
    out.last_seen = db::utc_seconds_text(*row.last_seen);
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
  return {};
}

std::string user_list_keyset_cursor(const UserListQueryRow& row) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string cursor;
  cursor.resize_and_overwrite(row.name_key.size() + 1 + 2 * row.id.size(), [&](char* out, std::size_t size) {
    std::memcpy(out, row.name_key.data(), row.name_key.size());
    char* at = out + row.name_key.size();
    *at++ = '\0';
    for (const std::uint8_t byte : row.id) {
      *at++ = kDigits[byte >> 4];
      *at++ = kDigits[byte & 0x0f];
    }
    return size;
  });
  return cursor;
}

UserListPage build_user_list_page(std::vector<UserListRow> rows, std::uint64_t total, std::int64_t revision,
                                  std::optional<std::string> next_cursor) {
  return UserListPage{std::move(rows), total, std::string(kRevisionPrefix) + std::to_string(revision),
                      std::move(next_cursor)};
}

}  // namespace korvane::registered_users
