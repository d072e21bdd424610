#include "storage/accounts/account_lookups.hpp"

#include "storage/accounts/credentials/login_credential_lookup.hpp"
#include "storage/accounts/login_address.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"
#include "name_key.hpp"

namespace korvane::accounts {
namespace {

constexpr std::string_view kIsAccountEnabled =
    "SELECT users.enabled FROM users JOIN registration_presence ON registration_presence.user_id "
    "= users.id WHERE users.id = ?1 AND registration_presence.present = 1";
constexpr std::string_view kCountUsers = "SELECT COUNT(*) FROM users";
constexpr std::string_view kIpv6ShapedUsernames =
    "SELECT users.username FROM users JOIN registration_presence ON "
    "registration_presence.user_id = users.id WHERE registration_presence.present = 1 AND "
    "users.username LIKE '%:%'";
constexpr std::string_view kUsersWithLevels =
    "SELECT username, level FROM users JOIN registration_presence ON "
    "registration_presence.user_id = users.id WHERE registration_presence.present = 1 ORDER BY "
    "username_key";
constexpr std::string_view kAccountSummary =
    "SELECT users.username, users.level, user_link_sync.last_ipv4, user_link_sync.last_seen FROM "
    "users JOIN registration_presence ON registration_presence.user_id = users.id JOIN "
    "user_link_sync ON user_link_sync.user_id = users.id WHERE users.username_key = ?1 AND "
    "registration_presence.present = 1";
constexpr std::string_view kLastAddress =
    "SELECT user_link_sync.last_ipv6, user_link_sync.last_ipv4 FROM users LEFT JOIN "
    "user_link_sync ON user_link_sync.user_id = users.id WHERE users.username_key = ?1";

[[nodiscard]] std::expected<std::uint8_t, db::StoreError> checked_level(std::int64_t level) {
  if (level < 0 || level > kMaxAccountLevel) {
    return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
  }
  return static_cast<std::uint8_t>(level);
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

}  // namespace

std::expected<bool, db::StoreError> is_account_enabled(db::Connection& connection,
                                                       const AccountId& id) {
  auto enabled = db::absent_when_no_row(db::query_single_row(
      connection, kIsAccountEnabled, {account_id_blob(id)}, db::read_integer_column));
  if (!enabled) return std::unexpected(std::move(enabled.error()));
  return *enabled == std::optional<std::int64_t>(1);
}

std::expected<bool, db::StoreError> is_account_enabled(const db::MainDatabase& database,
                                                       const AccountId& id) {
  return db::with_reader(
      database, [&](db::Connection& connection) { return is_account_enabled(connection, id); });
}

std::expected<std::uint64_t, db::StoreError> count_users(const db::MainDatabase& database) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(std::move(connection.error()));
  return count_user_rows(*connection);
}

std::expected<std::uint64_t, db::StoreError> count_user_rows(db::Connection& connection) {
  auto count = db::query_single_row(connection, kCountUsers, {}, db::read_integer_column);
  if (!count) return std::unexpected(db::StoreError(std::move(count.error())));
  if (*count < 0) return std::unexpected(db::invalid_schema());
  return static_cast<std::uint64_t>(*count);
}

std::expected<std::vector<std::string>, db::StoreError> list_ipv6_shaped_usernames(
    const db::MainDatabase& database) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(std::move(connection.error()));
  return db::as_store_result(
      db::query_rows(*connection, kIpv6ShapedUsernames, {}, db::read_text_column));
}

std::expected<std::vector<std::pair<std::string, std::uint8_t>>, db::StoreError>
list_registered_users_with_levels(const db::MainDatabase& database) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto rows =
      db::query_rows(*connection, kUsersWithLevels, {},
                     [](const db::Row& row)
                         -> std::expected<std::pair<std::string, std::int64_t>, db::SqliteError> {
                       auto name = row.text(0);
                       if (!name) return std::unexpected(std::move(name.error()));
                       auto level = row.integer(1);
                       if (!level) return std::unexpected(std::move(level.error()));
                       return std::pair(std::move(*name), *level);
                     });
  if (!rows) return std::unexpected(db::StoreError(std::move(rows.error())));
  std::vector<std::pair<std::string, std::uint8_t>> users;
  users.reserve(rows->size());
  for (auto& [name, stored_level] : *rows) {
    auto level = checked_level(stored_level);
    if (!level) return std::unexpected(std::move(level.error()));
    users.emplace_back(std::move(name), *level);
  }
  return users;
}

std::expected<std::optional<AccountSummary>, db::StoreError> read_account_summary(
    const db::MainDatabase& database, std::string_view name_key) {
  struct RawSummary {
    std::string username;
    std::int64_t level, last_ipv4, last_seen;
  };
  auto connection = database.reader();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto raw = db::absent_when_no_row(db::query_single_row(
      *connection, kAccountSummary, {name_key},
      [](const db::Row& row) -> std::expected<RawSummary, db::SqliteError> {
        RawSummary summary{};
        auto name = row.text(0);
        if (!name) return std::unexpected(std::move(name.error()));
        summary.username = std::move(*name);
        for (auto [column, field] : {std::pair{1, &RawSummary::level},
                                     std::pair{2, &RawSummary::last_ipv4},
                                     std::pair{3, &RawSummary::last_seen}}) {
          auto value = row.integer(column);
          if (!value) return std::unexpected(std::move(value.error()));
          summary.*field = *value;
        }
        return summary;
      }));
  if (!raw) return std::unexpected(std::move(raw.error()));
  if (!raw->has_value()) return std::optional<AccountSummary>();
  auto level = checked_level((*raw)->level);
  if (!level) return std::unexpected(std::move(level.error()));
  if ((*raw)->last_ipv4 < 0 || (*raw)->last_seen < 0) return std::unexpected(db::invalid_schema());
  return std::optional<AccountSummary>(AccountSummary{
      std::move((*raw)->username), *level, static_cast<std::uint64_t>((*raw)->last_ipv4),
      static_cast<std::uint64_t>((*raw)->last_seen)});
}

std::expected<LastAddresses, db::StoreError> last_address_texts(
    std::optional<std::int64_t> ipv4, std::optional<std::string_view> ipv6) {
  LastAddresses texts;
  if (ipv4 && *ipv4 != 0) {
    if (*ipv4 < 0) return std::unexpected(db::invalid_schema());
    if (*ipv4 > 0xFFFFFFFF)
      return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
    const auto number = static_cast<std::uint32_t>(*ipv4);
    texts.ipv4 = LoginAddress::v4({static_cast<std::uint8_t>(number),
                                   static_cast<std::uint8_t>(number >> 8),
                                   static_cast<std::uint8_t>(number >> 16),
                                   static_cast<std::uint8_t>(number >> 24)})
                     .text();
  }
  if (ipv6 && !is_blank(*ipv6)) texts.ipv6 = std::string(*ipv6);
  return texts;
}

std::expected<std::optional<std::string>, db::StoreError> read_last_address(
    const db::MainDatabase& database, std::string_view name_key) {
  struct RawAddresses {
    std::optional<std::string> ipv6;
    std::optional<std::int64_t> ipv4;
  };
  auto connection = database.reader();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto raw = db::absent_when_no_row(
      db::query_single_row(*connection, kLastAddress, {name_key},
                           [](const db::Row& row) -> std::expected<RawAddresses, db::SqliteError> {
                             auto ipv6 = row.optional_text(0);
                             if (!ipv6) return std::unexpected(std::move(ipv6.error()));
                             auto ipv4 = row.optional_integer(1);
                             if (!ipv4) return std::unexpected(std::move(ipv4.error()));
                             return RawAddresses{std::move(*ipv6), *ipv4};
                           }));
  if (!raw) return std::unexpected(std::move(raw.error()));
  if (!raw->has_value()) return std::optional<std::string>();
  auto texts = last_address_texts((*raw)->ipv4, (*raw)->ipv6);
  if (!texts) return std::unexpected(std::move(texts.error()));
  return texts->ipv4 ? texts->ipv4 : texts->ipv6;
}

RegisteredUserDetail read_registered_user_detail(const db::MainDatabase& database,
                                                 const AccountId& id) {
  RegisteredUserDetail detail;
  detail.status = UserDetailStatus::Failed;
  auto name = find_registered_username_by_id(database, id);
  if (!name) return detail;
  detail.status = UserDetailStatus::NotFound;
  if (!name->has_value()) return detail;
  auto summary = read_account_summary(database, encoding::lowercase_chars(**name));
  if (!summary) return RegisteredUserDetail{UserDetailStatus::Failed, {}, {}};
  if (!summary->has_value()) return detail;
  auto address = read_last_address(database, encoding::lowercase_chars((*summary)->username));
  if (!address) return RegisteredUserDetail{UserDetailStatus::Failed, {}, {}};
  return RegisteredUserDetail{UserDetailStatus::Found, std::move((*summary)->username),
                              std::move(*address)};
}

}  // namespace korvane::accounts
