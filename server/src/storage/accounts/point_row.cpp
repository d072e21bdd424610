#include "storage/accounts/point_row.hpp"

#include <utility>

#include "storage/db/settings_sections.hpp"
#include "settings/documents/point_settings.hpp"

namespace korvane::accounts {
namespace {

constexpr std::string_view kPointsSection = "points";
constexpr std::string_view kInsertPointAccount =
    "INSERT INTO point_accounts (user_id, balance, updated_at) VALUES (?1, ?2, "
    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))";

}  // namespace

std::expected<std::int64_t, db::StoreError> read_initial_point_grant(db::Connection& connection) {
  const auto failed = std::unexpected(db::StoreError(db::StoreErrorKind::PointInitialization));
  auto document = db::read_settings_section_json(connection, kPointsSection);
  if (!document || !document->has_value()) return failed;
  auto settings = open_nap_settings::parse_point_settings(**document);
  if (!settings) return failed;
  return settings->initial_grant;
}

std::expected<void, db::StoreError> insert_point_account(db::Connection& connection,
                                                         db::BlobView user_id, std::int64_t balance) {
  auto inserted = db::execute_statement(connection, kInsertPointAccount, {user_id, balance});
  if (!inserted || *inserted != 1) {
    return std::unexpected(db::StoreError(db::StoreErrorKind::PointInitialization));
  }
  return {};
}

std::expected<void, db::StoreError> create_point_account(db::Connection& connection,
                                                         db::BlobView user_id) {
  auto grant = read_initial_point_grant(connection);
  if (!grant) return std::unexpected(std::move(grant.error()));
  return insert_point_account(connection, user_id, *grant);
}

}  // namespace korvane::accounts
