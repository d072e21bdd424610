#include "persistence/account_records.hpp"

#include <sqlite3.h>

#include <algorithm>

#include "hex_text.hpp"
#include "persistence/password_kind.hpp"
#include "persistence/store_error.hpp"
#include "persistence/statement.hpp"

namespace korvane::persistence {
namespace {

constexpr std::string_view kPresentAccount =
    "SELECT 1 FROM users JOIN registration_presence ON registration_presence.user_id = users.id "
    "WHERE users.id = ?1 AND registration_presence.present = 1";

}  // namespace

std::expected<AccountId, StoreError> stored_account_id(const Blob& blob) {
  AccountId id{};
  if (blob.size() != id.size()) return std::unexpected(StoreError(StoreErrorKind::InvalidStoredAccount));
  std::copy(blob.begin(), blob.end(), id.begin());
  return id;
}

std::string account_id_text(const AccountId& id) {
  return encoding::format_hyphenated_uuid(id);
}

std::expected<WallopPreference, StoreError> parse_wallop_preference(
    const std::optional<std::string>& text) {
  if (text == kVisibleWallopText) return WallopPreference::Visible;
  if (text == kHiddenWallopText) return WallopPreference::Hidden;
  return std::unexpected(StoreError(StoreErrorKind::InvalidWallopPreference));
}

std::expected<CredentialEncoding, StoreError> parse_credential_encoding(std::string_view text) {
  if (text == kRawCredentialEncoding) return CredentialEncoding::Raw;
  if (text == kSlavanapCredentialEncoding) return CredentialEncoding::SlavanapEncoded;
  return std::unexpected(StoreError(StoreErrorKind::InvalidStoredAccount));
}

std::expected<void, StoreError> check_kind_for_encoding(std::string_view kind,
                                                        CredentialEncoding encoding) {
  return check_password_kind(kind, /*refuse_generated=*/is_slavanap(encoding));
}

std::expected<void, StoreError> require_present_account(Connection& connection,
                                                        const AccountId& id) {
  auto present = absent_when_no_row(
      query_single_row(connection, kPresentAccount, {account_id_blob(id)}, read_integer_column));
  if (!present) return std::unexpected(std::move(present.error()));
  if (!present->has_value()) return std::unexpected(StoreError(StoreErrorKind::AccountNotFound));
  return {};
}

std::expected<std::optional<std::int64_t>, SqliteError> optional_integer(const Row& row,
                                                                         int column) {
  auto stored = row.storage_class(column);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored == SQLITE_NULL) return std::optional<std::int64_t>();
  auto value = row.integer(column);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<std::int64_t>(*value);
}

}  // namespace korvane::persistence
