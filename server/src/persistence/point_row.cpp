#include "persistence/point_row.hpp"

#include "persistence/point_settings.hpp"
#include "persistence/settings_sections.hpp"

namespace korvane::persistence {
namespace {

constexpr std::string_view kPointsSection = "points";
constexpr std::string_view kInsertPointAccount =
    "INSERT INTO point_accounts (user_id, balance, updated_at) VALUES (?1, ?2, "
    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))";

}  // namespace

std::expected<void, StoreError> create_point_account(Connection& connection, BlobView user_id) {
  const auto failed = std::unexpected(StoreError(StoreErrorKind::PointInitialization));
  auto document = read_settings_section_json(connection, kPointsSection);
  if (!document || !document->has_value()) return failed;
  auto settings = parse_point_settings(**document);
  if (!settings) return failed;
  auto inserted = execute_statement(connection, kInsertPointAccount,
                                    {user_id, settings->initial_grant});
  if (!inserted || *inserted != 1) return failed;
  return {};
}

}  // namespace korvane::persistence
