#include "settings/sections/ui_locale_section.hpp"

#include <array>
#include <limits>

#include "base/json/record_reader.hpp"
#include "base/json/writer.hpp"
#include "storage/db/settings_sections.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_transaction.hpp"

namespace korvane::app_settings_sections {
namespace {

constexpr std::string_view kCreateDefault =
    "INSERT OR IGNORE INTO app_settings (section, revision, json_value, updated_at, updated_by) VALUES "
    "(?1, 1, ?2, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ?3)";
constexpr std::string_view kReplaceUnderRevision =
    "UPDATE app_settings SET revision = ?1, json_value = ?2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
    "updated_by = ?3 WHERE section = ?4 AND revision = ?5";

constexpr std::size_t kMaxTagBytes = 64;

bool is_tag_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

const json::RecordSpec& record_spec(const UiLocaleDocument*) {
  using D = UiLocaleDocument;
  static constexpr std::array kFields = {json::field<&D::locale>("locale")};
  static constexpr json::RecordSpec kSpec{"UiLocaleDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

std::string_view to_string(UiLocaleStoreError error) {
  switch (error) {
    case UiLocaleStoreError::NotFound:
      return "not_found";
    case UiLocaleStoreError::InvalidRevision:
      return "invalid_revision";
    case UiLocaleStoreError::InvalidJson:
      return "invalid_json";
    case UiLocaleStoreError::InvalidTag:
      return "invalid_tag";
    case UiLocaleStoreError::RevisionConflict:
      return "revision_conflict";
    case UiLocaleStoreError::Storage:
      break;
  }
  return "storage";
}

bool is_built_in_ui_locale(std::string_view tag) { return tag == "ja" || tag == "en"; }

bool is_ui_locale_tag(std::string_view tag) {
  if (tag.empty() || tag.size() > kMaxTagBytes) return false;
  for (const char c : tag) {
    if (!is_tag_char(c)) return false;
  }
  return true;
}

std::string write_ui_locale_document(std::string_view tag) {
  json::Writer writer;
  writer.begin_object();
  writer.key("locale");
  writer.string(tag);
  writer.end_object();
  return writer.finish().value_or(std::string());
}

std::expected<StoredUiLocale, UiLocaleStoreError> read_ui_locale_section(const db::MainDatabase& database) {
  auto row = db::with_reader(database, [](db::Connection& connection) {
    return db::absent_when_no_row(db::read_settings_section_with_revision(connection, kUiLocaleSection));
  });
  if (!row) return std::unexpected(UiLocaleStoreError::Storage);
  if (!*row) return std::unexpected(UiLocaleStoreError::NotFound);
  if ((*row)->revision < 0) return std::unexpected(UiLocaleStoreError::InvalidRevision);
  auto document = json::read_stored<UiLocaleDocument>((*row)->json);
  if (!document) return std::unexpected(UiLocaleStoreError::InvalidJson);
  if (!is_built_in_ui_locale(document->locale) && !is_ui_locale_tag(document->locale)) {
    return std::unexpected(UiLocaleStoreError::InvalidTag);
  }
  return StoredUiLocale{static_cast<std::uint64_t>((*row)->revision), std::move(document->locale)};
}

std::expected<void, UiLocaleStoreError> create_default_ui_locale_section(const db::MainDatabase& database) {
  auto writer = database.writer();
  if (!writer) return std::unexpected(UiLocaleStoreError::Storage);
  const std::string text = write_ui_locale_document(kDefaultUiLocale);
  auto inserted = db::execute_statement(writer->connection(), kCreateDefault,
                                        {kUiLocaleSection, std::string_view(text), kUiLocaleDefaultUpdater});
  if (!inserted) return std::unexpected(UiLocaleStoreError::Storage);
  return {};
}

std::expected<StoredUiLocale, UiLocaleStoreError> write_ui_locale_section(const db::MainDatabase& database,
                                                                          std::uint64_t expected_revision,
                                                                          std::string_view tag,
                                                                          std::string_view actor) {
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (expected_revision >= kLargest) return std::unexpected(UiLocaleStoreError::Storage);
  const auto expected = static_cast<std::int64_t>(expected_revision);
  const std::string text = write_ui_locale_document(tag);
  auto writer = database.writer();
  if (!writer) return std::unexpected(UiLocaleStoreError::Storage);
  // Left without commit, the guard rolls back.
  auto transaction = db::StoreTransaction::begin(writer->connection(), db::kBeginImmediate);
  if (!transaction) return std::unexpected(UiLocaleStoreError::Storage);
  auto rows = db::execute_statement(writer->connection(), kReplaceUnderRevision,
                                    {expected + 1, std::string_view(text), actor, kUiLocaleSection, expected});
  if (!rows) return std::unexpected(UiLocaleStoreError::Storage);
  if (*rows != 1) return std::unexpected(UiLocaleStoreError::RevisionConflict);
  if (!transaction->commit()) return std::unexpected(UiLocaleStoreError::Storage);
  return StoredUiLocale{expected_revision + 1, std::string(tag)};
}

}  // namespace korvane::app_settings_sections
