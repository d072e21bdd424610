#include "settings/store/operator_notice_settings.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "settings/sections/flag_sections.hpp"
#include "base/json/value_tree.hpp"
#include "settings/record/settings_fallbacks.hpp"
#include "settings/record/settings_text_rules.hpp"
#include "storage/db/settings_sections.hpp"

namespace korvane::open_nap_settings {
namespace {

constexpr std::string_view kWallopServerBansKey = "wallopServerBans";
constexpr std::string_view kSaveDegradedPrefix =
    "KORVANE_OPERATOR_NOTICE_SETTINGS_DEGRADED save error=";

std::unexpected<OperatorNoticeSettingsError> fail(OperatorNoticeSettingsErrorKind kind) {
  return std::unexpected(OperatorNoticeSettingsError(kind));
}

}  // namespace

OperatorNoticeSettingsError OperatorNoticeSettingsError::from_store_error(db::StoreError error) {
  OperatorNoticeSettingsError result(OperatorNoticeSettingsErrorKind::Storage);
  result.source_text_ = error.message();
  return result;
}

OperatorNoticeSettingsError OperatorNoticeSettingsError::from_sqlite_error(db::SqliteError error) {
  OperatorNoticeSettingsError result(OperatorNoticeSettingsErrorKind::Sqlite);
  result.source_text_ = error.to_string();
  return result;
}

OperatorNoticeSettingsError OperatorNoticeSettingsError::from_write_error(json::WriteError error) {
  OperatorNoticeSettingsError result(OperatorNoticeSettingsErrorKind::Json);
  result.source_text_ = std::string(json::message(error));
  return result;
}

std::string OperatorNoticeSettingsError::message() const {
  switch (kind_) {
    case OperatorNoticeSettingsErrorKind::InvalidDocument:
      return "operator notice settings document is invalid";
    case OperatorNoticeSettingsErrorKind::InvalidUpdater:
      return "operator notice settings updater is invalid";
    case OperatorNoticeSettingsErrorKind::Storage:
    case OperatorNoticeSettingsErrorKind::Sqlite:
    case OperatorNoticeSettingsErrorKind::Json: break;
  }
  return source_text_;
}

std::expected<void, OperatorNoticeSettingsError> save_operator_notice_settings(
    db::Connection& connection, bool wallop_server_bans, std::string_view updater) {
  if (updater.empty() || has_control_character(updater)) {
    return fail(OperatorNoticeSettingsErrorKind::InvalidUpdater);
  }
  auto stored = db::read_settings_section_json(connection, kOperatorNoticesSection);
  if (!stored && stored.error().kind != db::SqliteErrorKind::QueryReturnedNoRows) {
    return std::unexpected(OperatorNoticeSettingsError::from_sqlite_error(std::move(stored.error())));
  }
  boost::json::object document;
  if (stored && *stored) {
    auto parsed = json::parse_to_value(**stored);
    if (!parsed || !parsed->is_object()) return fail(OperatorNoticeSettingsErrorKind::InvalidDocument);
    document = std::move(parsed->as_object());
  }
  document[kWallopServerBansKey] = wallop_server_bans;
  auto text = json::write_sorted(boost::json::value(std::move(document)));
  if (!text) return std::unexpected(OperatorNoticeSettingsError::from_write_error(text.error()));
  auto written = app_settings_sections::upsert_app_settings_section(
      connection, kOperatorNoticesSection, *text, updater);
  if (!written) return std::unexpected(OperatorNoticeSettingsError::from_sqlite_error(std::move(written.error())));
  return {};
}

std::expected<void, OpenNapSettingsError> save_operator_notice_setting(
    db::Connection& connection, bool wallop_server_bans, std::string_view updater,
    std::ostream& diagnostics) {
  auto saved = save_operator_notice_settings(connection, wallop_server_bans, updater);
  if (saved) return {};
  write_diagnostic_line(diagnostics, std::string(kSaveDegradedPrefix) + saved.error().message());
  return std::unexpected(OpenNapSettingsError(OpenNapSettingsErrorKind::InvalidStoredSettings));
}

}  // namespace korvane::open_nap_settings
