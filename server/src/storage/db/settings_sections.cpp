#include "storage/db/settings_sections.hpp"

namespace korvane::db {
namespace {

constexpr std::string_view kReadRuntimeSettings =
    "SELECT json_value FROM app_settings WHERE section = 'open_nap_runtime'";
constexpr std::string_view kReadSettingsSection =
    "SELECT json_value FROM app_settings WHERE section = ?1";
constexpr std::string_view kReadSettingsSectionWithRevision =
    "SELECT revision, json_value FROM app_settings WHERE section = ?1";
constexpr std::string_view kUpsertSettingsSection =
    "INSERT INTO app_settings (section, revision, json_value, updated_at, updated_by) VALUES (?1, 1, ?2, "
    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ?3) ON CONFLICT(section) DO UPDATE SET revision = "
    "app_settings.revision + 1, json_value = excluded.json_value, updated_at = excluded.updated_at, updated_by = "
    "excluded.updated_by";
constexpr std::string_view kWriteRuntimeSettings =
    "UPDATE app_settings SET json_value = ?1 WHERE section = 'open_nap_runtime'";

}  // namespace

std::expected<std::optional<std::string>, SqliteError> read_runtime_settings_json(
    Connection& connection) {
  return query_single_row(connection, kReadRuntimeSettings, {}, read_optional_text_column);
}

std::expected<std::optional<std::string>, SqliteError> read_settings_section_json(
    Connection& connection, std::string_view section) {
  return query_single_row(connection, kReadSettingsSection, {section}, read_optional_text_column);
}

std::expected<SettingsSection, SqliteError> read_settings_section_with_revision(
    Connection& connection, std::string_view section) {
  return query_single_row(connection, kReadSettingsSectionWithRevision, {section},
                          [](const Row& row) -> std::expected<SettingsSection, SqliteError> {
                            auto revision = row.integer(0);
                            if (!revision) return std::unexpected(revision.error());
                            auto json = row.text(1);
                            if (!json) return std::unexpected(json.error());
                            return SettingsSection{*revision, std::move(*json)};
                          });
}

std::expected<std::int64_t, SqliteError> upsert_settings_section_json(Connection& connection,
                                                                      std::string_view section,
                                                                      std::string_view json,
                                                                      std::string_view updated_by) {
  return execute_statement(connection, kUpsertSettingsSection, {section, json, updated_by});
}

std::expected<std::int64_t, SqliteError> write_runtime_settings_json(Connection& connection,
                                                                     std::string_view json) {
  return execute_statement(connection, kWriteRuntimeSettings, {json});
}

}  // namespace korvane::db
