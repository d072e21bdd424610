#include "storage/points/point_settings_store.hpp"

#include <limits>
#include <string>

#include "storage/db/settings_sections.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_transaction.hpp"

namespace korvane::points {
namespace {

constexpr std::string_view kSavePointSettings =
    "UPDATE app_settings SET revision = ?1, json_value = ?2, updated_at = "
    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), updated_by = 'point-repository' WHERE section = ?3 AND "
    "revision = ?4";

}  // namespace

std::expected<RevisionedPointSettings, PointError> decode_point_settings_row(std::int64_t revision,
                                                                             std::string_view json) {
  if (revision < 0) return std::unexpected(PointErrorKind::InvalidSettings);
  auto settings = open_nap_settings::parse_point_settings(json);
  if (!settings || !open_nap_settings::point_settings_are_valid(*settings)) {
    return std::unexpected(PointErrorKind::InvalidSettings);
  }
  return RevisionedPointSettings{revision, std::move(*settings)};
}

std::expected<RevisionedPointSettings, PointError> query_point_settings(db::Connection& connection) {
  auto row = db::read_settings_section_with_revision(connection, kPointsSection);
  if (!row) {
    if (row.error().kind == db::SqliteErrorKind::QueryReturnedNoRows ||
        row.error().kind == db::SqliteErrorKind::InvalidColumnType) {
      // No row, or a NULL document: nothing that reads as settings.
      return std::unexpected(PointErrorKind::InvalidSettings);
    }
    return std::unexpected(PointError::storage(row.error()));
  }
  return decode_point_settings_row(row->revision, row->json);
}

std::expected<RevisionedPointSettings, PointError> read_point_settings(const db::MainDatabase& database) {
  // The build reports its failure through the cache as a store error; the point error it stood
  // for is kept here and returned instead.
  std::optional<PointError> failed;
  auto current = database.point_settings().current(
      [&]() -> std::expected<std::shared_ptr<const RevisionedPointSettings>, db::StoreError> {
        auto connection = database.reader();
        if (!connection) {
          failed = PointError::persistence(connection.error());
          return std::unexpected(std::move(connection.error()));
        }
        auto read = query_point_settings(*connection);
        if (!read) {
          failed = read.error();
          return std::unexpected(db::invalid_schema());
        }
        return std::make_shared<const RevisionedPointSettings>(std::move(*read));
      });
  if (!current) return std::unexpected(failed ? std::move(*failed) : PointError::persistence(current.error()));
  return **current;
}

std::optional<RevisionedPointSettings> peek_point_settings(const db::MainDatabase& database) {
  auto held = database.point_settings().peek();
  if (!held) return std::nullopt;
  return *held;
}

std::expected<RevisionedPointSettings, PointError> save_point_settings(const db::MainDatabase& database,
                                                                       std::int64_t expected_revision,
                                                                       const PointSettings& settings) {
  if (!open_nap_settings::point_settings_are_valid(settings)) {
    return std::unexpected(PointErrorKind::InvalidSettings);
  }
  const std::string json = open_nap_settings::serialize_point_settings(settings);
  if (expected_revision < 0 || expected_revision == std::numeric_limits<std::int64_t>::max()) {
    return std::unexpected(PointErrorKind::RevisionConflict);
  }
  auto connection = database.writer();
  if (!connection) return std::unexpected(PointError::persistence(connection.error()));
  auto transaction = db::StoreTransaction::begin(*connection, db::kBeginImmediate);
  if (!transaction) return std::unexpected(PointError::from_store(transaction.error()));
  const std::int64_t next = expected_revision + 1;
  auto changed = db::execute_statement(*connection, kSavePointSettings,
                                       {next, json, kPointsSection, expected_revision});
  if (!changed) return std::unexpected(PointError::storage(changed.error()));
  if (*changed != 1) return std::unexpected(PointErrorKind::RevisionConflict);
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(PointError::from_store(committed.error()));
  }
  return RevisionedPointSettings{next, settings};
}

}  // namespace korvane::points
