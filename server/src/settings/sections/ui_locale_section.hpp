#pragma once
// The console's display language as stored: the app_settings section "management_ui" holding
// {"locale":"<tag>"} with its revision. Reading checks the stored row's shape and tag; writing
// replaces it only under the expected revision, in one BEGIN IMMEDIATE transaction. Which tags
// are available (the installed language files) is the caller's to decide. Blocking: run on the
// blocking pool.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/json/record.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::app_settings_sections {

inline constexpr std::string_view kUiLocaleSection = "management_ui";
inline constexpr std::string_view kDefaultUiLocale = "ja";
// The updater of the row created with the default.
inline constexpr std::string_view kUiLocaleDefaultUpdater = "management-ui-default";

// The stored form and the PUT body: one required string, other keys refused.
struct UiLocaleDocument {
  std::string locale;
};
const json::RecordSpec& record_spec(const UiLocaleDocument*);

// The stored choice and the revision the console sends back in If-Match.
struct StoredUiLocale {
  std::uint64_t revision = 0;
  std::string locale;
  friend bool operator==(const StoredUiLocale&, const StoredUiLocale&) = default;
};

enum class UiLocaleStoreError : std::uint8_t {
  NotFound,          // no row
  InvalidRevision,   // a negative stored revision
  InvalidJson,       // the stored text is no UiLocaleDocument
  InvalidTag,        // the stored tag breaks the tag rule
  RevisionConflict,  // the stored revision is not the expected one (or there is no row)
  Storage,           // the database failed, or the revision is out of range
};

// "not_found", "invalid_revision", "invalid_json", "invalid_tag", "revision_conflict", "storage".
std::string_view to_string(UiLocaleStoreError error);

// "ja" or "en".
bool is_built_in_ui_locale(std::string_view tag);
// 1 to 64 ASCII letters, digits, "-" or "_".
bool is_ui_locale_tag(std::string_view tag);

// {"locale":"<tag>"}, compact.
std::string write_ui_locale_document(std::string_view tag);

// The row read and checked: the revision and the tag as stored (a valid tag that names no
// installed language is the caller's to replace).
[[nodiscard]] std::expected<StoredUiLocale, UiLocaleStoreError> read_ui_locale_section(
    const db::MainDatabase& database);

// Creates the row with "ja" at revision 1 unless one exists (a concurrent creator wins quietly).
[[nodiscard]] std::expected<void, UiLocaleStoreError> create_default_ui_locale_section(
    const db::MainDatabase& database);

// Replaces the tag when the stored revision equals `expected_revision`; answers the new
// revision (expected + 1) and the tag. An expected revision at or above the largest signed
// 64-bit value is a Storage error; a changed or missing row is RevisionConflict.
[[nodiscard]] std::expected<StoredUiLocale, UiLocaleStoreError> write_ui_locale_section(
    const db::MainDatabase& database, std::uint64_t expected_revision, std::string_view tag,
    std::string_view actor);

}  // namespace korvane::app_settings_sections
