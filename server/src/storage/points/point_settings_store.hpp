#pragma once
// The stored point settings document (section "points" of app_settings) with its revision:
// reading it (checked on every read) and saving it with a compare-and-set on the revision. The
// handle keeps the last document read (MainDatabase::point_settings), stale from the first row
// the writer changes in app_settings, so a save still takes effect with the next use. Blocking,
// but for the peek at the kept copy.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "storage/db/main_database.hpp"
#include "storage/db/sqlite_connection.hpp"
#include "settings/documents/point_settings.hpp"
#include "storage/points/point_error.hpp"

namespace korvane::points {

using open_nap_settings::PointSettings;

inline constexpr std::string_view kPointsSection = "points";

struct RevisionedPointSettings {
  std::int64_t revision = 0;
  PointSettings settings;
  friend bool operator==(const RevisionedPointSettings&, const RevisionedPointSettings&) = default;
};

// A negative revision, a text that does not read, or a document that fails the checks:
// InvalidSettings.
[[nodiscard]] std::expected<RevisionedPointSettings, PointError> decode_point_settings_row(
    std::int64_t revision, std::string_view json);

// The stored document on a borrowed reader. No row: InvalidSettings.
[[nodiscard]] std::expected<RevisionedPointSettings, PointError> read_point_settings(
    const db::MainDatabase& database);
// The kept copy when it is current; none when it is stale or none was read yet. Never reads the
// database, so it may be called anywhere.
[[nodiscard]] std::optional<RevisionedPointSettings> peek_point_settings(const db::MainDatabase& database);
// The same read on the caller's connection (inside its transaction).
[[nodiscard]] std::expected<RevisionedPointSettings, PointError> query_point_settings(
    db::Connection& connection);

// Replaces the document while the stored revision is still `expected_revision`; the result is
// the next revision with the document as given. Checks first (InvalidSettings); a negative or
// topmost expected revision is RevisionConflict without touching the database.
[[nodiscard]] std::expected<RevisionedPointSettings, PointError> save_point_settings(
    const db::MainDatabase& database, std::int64_t expected_revision, const PointSettings& settings);

}  // namespace korvane::points
