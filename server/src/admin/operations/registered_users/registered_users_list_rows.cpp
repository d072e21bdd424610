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

bool has_sealed_slavanap_credential(const UserListQueryRow& row) {
  return row.password_ciphertext.has_value() &&
         row.credential_encoding ==
             std::optional<std::string>(security::kSlavanapCredentialEncoding);
}

[[nodiscard]] std::expected<bool, db::StoreError> holds_empty_credential(const UserListQueryRow& row,
                                                           const UserListContext& context) {
  if (context.key == nullptr || !has_sealed_slavanap_credential(row)) return false;
  const db::Blob& sealed = *row.password_ciphertext;
  if (sealed.size() < security::kSealedNonceBytes) {
    return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidCiphertext));
  }
  auto opened =
      security::open_with_application_key(*context.key, std::span<const std::uint8_t>(sealed));
  if (!opened) return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidCiphertext));
  return security::secrets_equal(*opened, context.empty_slavanap_form);
}

[[nodiscard]] std::expected<std::uint64_t, db::StoreError> stored_counter(
    const std::optional<std::int64_t>& value) {
  if (!value) return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
  if (*value < 0) return std::unexpected(db::invalid_schema());
  return static_cast<std::uint64_t>(*value);
}

}  // namespace

bool any_sealed_slavanap_credential(std::span<const UserListQueryRow> rows) {
  for (const UserListQueryRow& row : rows) {
    if (has_sealed_slavanap_credential(row)) return true;
  }
  return false;
}

std::expected<security::ApplicationKey, db::StoreError> load_list_application_key(
    const db::MainDatabase& database) {
  return security::load_or_create_application_secret(database);
}

std::expected<UserListRow, db::StoreError> map_user_list_row(const UserListQueryRow& row,
                                                             UserListContext& context) {
  UserListRow out;
  auto empty = holds_empty_credential(row, context);
  if (!empty) return std::unexpected(std::move(empty.error()));
  out.empty_credential = *empty;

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
    out.cursor = row.name_key;
    out.cursor.push_back('\0');
    out.cursor.append(row.hex_id);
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
