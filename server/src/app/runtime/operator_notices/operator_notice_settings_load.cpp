#include "app/runtime/operator_notices/operator_notice_settings_load.hpp"

#include <array>
#include <optional>
#include <string>

#include "storage/db/settings_sections.hpp"
#include "base/json/record_reader.hpp"

namespace korvane::runtime_bootstrap::operator_notices {
namespace {

constexpr std::string_view kSection = "operator_notices";
constexpr std::string_view kDegradedPrefix = "KORVANE_OPERATOR_NOTICE_SETTINGS_DEGRADED error=";

constexpr std::array kFields = {
    json::field<&StoredOperatorNoticeSettings::wallop_server_bans>("wallopServerBans", json::Presence::defaulted),
};
constexpr json::RecordSpec kDeclaration{"StoredOperatorNoticeSettings", json::UnknownKeys::skip, kFields};

// The stored switch, or the text of what failed.
std::expected<bool, std::string> read_stored_switch(const db::MainDatabase& database) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(connection.error().message());
  auto stored = db::read_settings_section_json(connection->connection(), kSection);
  if (!stored) {
    if (stored.error().kind == db::SqliteErrorKind::QueryReturnedNoRows) return true;
    return std::unexpected(stored.error().to_string());
  }
  if (!*stored) return true;
  auto document = json::read_stored<StoredOperatorNoticeSettings>(**stored);
  if (!document) return std::unexpected(document.error().text());
  return document->wallop_server_bans;
}

}  // namespace

const json::RecordSpec& record_spec(const StoredOperatorNoticeSettings*) { return kDeclaration; }

OperatorNoticeSettings load_operator_notice_settings(const db::MainDatabase& database, std::ostream& diagnostics) {
  auto stored = read_stored_switch(database);
  if (stored) return OperatorNoticeSettings(*stored);
  std::string line = std::string(kDegradedPrefix) + stored.error() + "\n";
  diagnostics.write(line.data(), static_cast<std::streamsize>(line.size()));
  diagnostics.flush();
  return OperatorNoticeSettings(true);
}

}  // namespace korvane::runtime_bootstrap::operator_notices
