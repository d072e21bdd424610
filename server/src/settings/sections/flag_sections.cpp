#include "settings/sections/flag_sections.hpp"

#include <array>
#include <optional>
#include <string>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "base/json/record_reader.hpp"
#include "base/json/value_tree.hpp"
#include "storage/db/settings_sections.hpp"
#include "storage/db/statement.hpp"

namespace korvane::app_settings_sections {
namespace {

constexpr std::string_view kUpsertSection =
    "INSERT INTO app_settings (section, revision, json_value, updated_at, updated_by) VALUES "
    "(?1, 1, ?2, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ?3) ON CONFLICT(section) DO UPDATE SET "
    "revision = revision + 1, json_value = excluded.json_value, updated_at = excluded.updated_at, "
    "updated_by = excluded.updated_by";

struct FlagDocument {
  bool flag = false;
};

[[nodiscard]] std::expected<std::optional<std::string>, db::StoreError> stored_text(
    db::Connection& connection, std::string_view section) {
  auto text = db::absent_when_no_row(
      db::read_settings_section_json(connection, section));
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::optional<std::string>();
  return std::move(**text);
}

bool starts_as_object(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\n\r");
  return first != std::string_view::npos && text[first] == '{';
}

}  // namespace

std::expected<std::int64_t, db::SqliteError> upsert_app_settings_section(
    db::Connection& connection, std::string_view section, std::string_view json,
    std::string_view updater) {
  return db::execute_statement(connection, kUpsertSection, {section, json, updater});
}

std::expected<bool, db::StoreError> read_flag_section(db::Connection& connection,
                                                               const FlagSection& section,
                                                               std::ostream& diagnostics) {
  auto text = stored_text(connection, section.section);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return section.fallback;
  if (starts_as_object(**text)) {
    bool flag = section.fallback;
    if (section.read_record) {
      if (section.read_record(**text, flag)) return flag;
    } else {
      json::Field field = json::field<&FlagDocument::flag>("", json::Presence::defaulted);
      field.key = section.key;
      const std::array<json::Field, 1> fields{field};
      const json::RecordSpec declaration{section.section, json::UnknownKeys::skip, fields};
      FlagDocument document{section.fallback};
      if (json::read_text(**text, declaration, &document)) return document.flag;
    }
  }
  std::string line(section.degraded_line);
  line.push_back('\n');
  diagnostics.write(line.data(), static_cast<std::streamsize>(line.size()));
  diagnostics.flush();
  return section.fallback;
}

std::expected<std::int64_t, db::StoreError> store_flag_section(
    db::Connection& connection, const FlagSection& section, bool flag,
    std::string_view updater) {
  auto text = stored_text(connection, section.section);
  if (!text) return std::unexpected(std::move(text.error()));
  boost::json::object object;
  if (*text) {
    if (auto parsed = json::parse_to_value(**text); parsed && parsed->is_object()) {
      object = std::move(parsed->as_object());
    }
  }
  object[section.key] = flag;
  // The text was read by the JSON reader, so it is valid UTF-8 and the writer cannot fail on it.
  auto written = json::write_value(boost::json::value(std::move(object)));
  if (!written) return std::unexpected(db::StoreError(db::StoreErrorKind::Storage));
  return db::as_store_result(
      upsert_app_settings_section(connection, section.section, *written, updater));
}

}  // namespace korvane::app_settings_sections
