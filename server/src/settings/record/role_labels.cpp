#include "settings/record/role_labels.hpp"

#include "cp932.hpp"
#include "base/json/writer.hpp"
#include "settings/record/settings_fallbacks.hpp"
#include "settings/record/settings_text_rules.hpp"
#include "settings/documents/role_reserved_keys.hpp"
#include "storage/db/statement.hpp"
#include "commands/motd/motd_frames.hpp"

namespace korvane::open_nap_settings {
namespace {

constexpr std::string_view kReservedKeyTakenSql =
    "SELECT EXISTS(SELECT 1 FROM users JOIN registration_presence ON "
    "registration_presence.user_id = users.id WHERE users.username_key = ?1 AND "
    "registration_presence.present = 1)";
constexpr std::string_view kStoreRoleLabelsSql =
    "UPDATE app_settings SET json_value = json_set(json_value, '$.roleDisplayNames', json(?1), "
    "'$.roleReservedKeys', json(?2)) WHERE section = ?3 AND "
    "(json_extract(json_value, '$.roleDisplayNames') IS NOT json(?1) OR "
    "json_extract(json_value, '$.roleReservedKeys') IS NOT json(?2))";
constexpr std::string_view kRemoveAnnouncementSenderKeySql =
    "UPDATE app_settings SET json_value = json_remove(json_value, '$.announcementSenderKey') "
    "WHERE section = ?1 AND json_type(json_value, '$.announcementSenderKey') IS NOT NULL";

OpenNapSettingsError role_label_store_error(db::SqliteError error) {
  return OpenNapSettingsError::persistence(db::StoreError(std::move(error)));
}

template <class Texts>
[[nodiscard]] std::expected<std::string, json::WriteError> string_array(const Texts& texts) {
  json::Writer writer;
  writer.begin_array();
  for (const std::string& text : texts) writer.string(text);
  writer.end_array();
  return writer.finish();
}

}  // namespace

std::vector<std::string> role_reserved_keys(const RoleDisplayNames& labels) {
  return derive_role_reserved_keys(labels);
}

std::expected<bool, OpenNapSettingsError> name_key_taken(db::Connection& connection,
                                                         std::string_view name_key) {
  auto taken = db::query_single_row(connection, kReservedKeyTakenSql, {name_key},
                                             db::read_boolean_column);
  if (!taken) return std::unexpected(role_label_store_error(std::move(taken.error())));
  return *taken;
}

std::expected<void, OpenNapSettingsError> find_reserved_name_collision(
    db::Connection& connection, const RoleDisplayNames& labels) {
  for (const std::string& key : role_reserved_keys(labels)) {
    auto taken = name_key_taken(connection, key);
    if (!taken) return std::unexpected(std::move(taken.error()));
    if (*taken) return std::unexpected(invalid_settings());
  }
  return {};
}

std::expected<void, OpenNapSettingsError> reset_colliding_role_labels(
    db::Connection& connection, LoadedOpenNapSettings& loaded, std::ostream& diagnostics) {
  auto checked = find_reserved_name_collision(connection, loaded.settings.role_display_names);
  if (checked) return {};
  if (checked.error().kind() != OpenNapSettingsErrorKind::InvalidSettings) {
    return std::unexpected(std::move(checked.error()));
  }
  write_diagnostic_line(diagnostics, kRoleLabelsCollisionLine);
  loaded.settings.role_display_names = kBuiltInLevelNames;
  return {};
}

std::expected<void, OpenNapSettingsError> store_role_labels(db::Connection& connection,
                                                            const OpenNapSettings& settings) {
  const auto labels = string_array(settings.role_display_names);
  const auto keys = string_array(role_reserved_keys(settings.role_display_names));
  if (!labels || !keys) {
    return std::unexpected(OpenNapSettingsError(OpenNapSettingsErrorKind::InvalidStoredSettings));
  }
  auto done = db::execute_statement(connection, kStoreRoleLabelsSql,
                                             {*labels, *keys, kRuntimeSection});
  if (!done) return std::unexpected(role_label_store_error(std::move(done.error())));
  return {};
}

std::expected<void, OpenNapSettingsError> remove_announcement_sender_key(
    db::Connection& connection) {
  auto done = db::execute_statement(connection, kRemoveAnnouncementSenderKeySql,
                                             {kRuntimeSection});
  if (!done) return std::unexpected(role_label_store_error(std::move(done.error())));
  return {};
}

std::expected<void, DisplayLabelFault> validate_display_label(std::string_view text,
                                                              std::size_t frame_limit) {
  if (text.empty()) return std::unexpected(DisplayLabelFault::Empty);
  if (has_control_character(text)) return std::unexpected(DisplayLabelFault::ControlCharacter);
  if (text.find('"') != std::string_view::npos) {
    return std::unexpected(DisplayLabelFault::DoubleQuote);
  }
  if (!encoding::encode_cp932_text(text)) return std::unexpected(DisplayLabelFault::NotCp932);
  if (!server_motd::build_motd_frames(text, text, true, frame_limit)) {
    return std::unexpected(DisplayLabelFault::MotdFrames);
  }
  return {};
}

}  // namespace korvane::open_nap_settings
