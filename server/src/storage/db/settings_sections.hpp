#pragma once
// The JSON documents of app_settings, one per section, read and written as stored: the runtime
// settings document (section 'open_nap_runtime') and any other section by name. The migration
// steps, the schema verification and the stores that keep settings call them on their connection.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "storage/db/sqlite_connection.hpp"
#include "storage/db/statement.hpp"

namespace korvane::db {

// The stored runtime settings document (section 'open_nap_runtime'); none for a NULL value.
[[nodiscard]] std::expected<std::optional<std::string>, SqliteError> read_runtime_settings_json(
    Connection& connection);

// A section's JSON document; none for a NULL value.
[[nodiscard]] std::expected<std::optional<std::string>, SqliteError> read_settings_section_json(
    Connection& connection, std::string_view section);

struct SettingsSection {
  std::int64_t revision = 0;
  std::string json;
};
[[nodiscard]] std::expected<SettingsSection, SqliteError> read_settings_section_with_revision(
    Connection& connection, std::string_view section);

// Creates the section's row at revision 1, or replaces its document and adds one to its revision;
// updated_at is now and updated_by the writer given. No revision is compared.
[[nodiscard]] std::expected<std::int64_t, SqliteError> upsert_settings_section_json(Connection& connection,
                                                                      std::string_view section,
                                                                      std::string_view json,
                                                                      std::string_view updated_by);

// Replaces the runtime settings document; revision, updated_at and updated_by stay.
[[nodiscard]] std::expected<std::int64_t, SqliteError> write_runtime_settings_json(Connection& connection,
                                                                     std::string_view json);

}  // namespace korvane::db
