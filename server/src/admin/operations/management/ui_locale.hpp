#pragma once
// The console's display language: GET and PUT /api/v1/settings/ui-locale over the stored
// "management_ui" section, the available languages (built-in "ja" and "en", then the installed
// language files that load), and the process-wide language of the server's own texts, which
// follows every read and change. The store calls are blocking: the routes run them on the
// blocking pool; the status document calls load_ui_locale from there too, and the start-up
// reads the stored choice once before anything is served.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "admin/listener/http/router.hpp"
#include "admin/operations/management/language_packs.hpp"
#include "rt/awaitable.hpp"
#include "settings/sections/ui_locale_section.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::admin_management {

inline constexpr std::string_view kUiLocalePath = "/api/v1/settings/ui-locale";

// The main database and the data root whose "languages" folder holds the language files.
struct UiLocaleState {
  db::MainDatabase database;
  std::filesystem::path data_root;
};

enum class UiLocaleError : std::uint8_t { InvalidLocale, RevisionConflict, Unavailable };

// The reply's error id: "invalid_ui_locale", "revision_conflict", "ui_locale_unavailable".
std::string_view to_error_id(UiLocaleError error);
// 400, 412, 503.
int to_status(UiLocaleError error);

using app_settings_sections::StoredUiLocale;

// The installed language of the tag, loaded; none for "ja" and "en" in any case, a tag that
// breaks the tag rule and a file that cannot be read or has no usable entry.
std::shared_ptr<const UiLanguagePack> resolve_ui_language(const std::filesystem::path& data_root,
                                                          std::string_view tag);

// "ja", "en", then the installed languages that resolve, ascending by bytes.
std::vector<std::string> available_ui_locales(const std::filesystem::path& data_root);

// Makes the tag the process's language: "ja" and "en" at once; another tag once its language is
// loaded and registered (false, nothing changed, when it cannot be).
bool set_ui_language(const std::filesystem::path& data_root, std::string_view tag);

// The stored choice, checked: a valid tag whose language no longer loads reads as "en" (the row
// stays). The result becomes the process's language.
[[nodiscard]] std::expected<StoredUiLocale, app_settings_sections::UiLocaleStoreError> load_ui_locale(
    const UiLocaleState& state);
// The same, creating the row with "ja" at revision 1 when there is none.
[[nodiscard]] std::expected<StoredUiLocale, app_settings_sections::UiLocaleStoreError> load_or_create_ui_locale(
    const UiLocaleState& state);
// The start-up's language of the server's own texts: the stored choice (read on the blocking
// pool, creating no row) becomes the process's; when it cannot be read, the process keeps the
// language of its environment. Answers the language in force.
[[nodiscard]] rt::Awaitable<std::string> apply_stored_ui_locale(UiLocaleState state);
// Stores the tag under the expected revision when it is one of the available languages; the new
// choice becomes the process's language.
[[nodiscard]] std::expected<StoredUiLocale, UiLocaleError> save_ui_locale(const UiLocaleState& state,
                                                                         std::uint64_t expected_revision,
                                                                         std::string_view tag,
                                                                         std::string_view actor);

// {"revision":R,"locale":"<tag>"} with the ETag "R" (in double quotes).
admin_http::AdminResponse ui_locale_reply(const StoredUiLocale& stored);

// GET (behind the authentication layer only) and PUT (an administrator; the body, If-Match,
// then the save) of the UI locale.
admin_http::Router ui_locale_routes(UiLocaleState state);

}  // namespace korvane::admin_management
