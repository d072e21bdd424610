#pragma once
// The console's two embedded catalogs as the server reads them: the English map for the
// protocol-language template and the text of one server-rendered key in a language, with its
// fallbacks. Parsed once on first use (guarded), read without locks afterwards. Any code may call.

#include <optional>
#include <string>
#include <string_view>

#include "protocol/language/known_entries.hpp"
#include "state/observability/ui_language/ui_language.hpp"

namespace korvane::admin_console_assets {

// The console keys the server itself renders, by index ("tray.tooltip" ... "locale.nativeName").
using ServerTextKey = ui_language::UiTextKey;

// Locale code ("en", "ja") to key to text.
const protocol_language::ConsoleTextCatalogs& console_catalogs();

// A copy of the English catalog; empty when there is none.
protocol_language::ConsoleTextCatalog english_console_catalog();

// The key's text: the catalog of "en" or "ja" when it is one of those; else the console texts of
// the loaded custom language of that name; else the English catalog's; else none.
std::optional<std::string> console_text_for_language(std::string_view language, ServerTextKey key);

}  // namespace korvane::admin_console_assets
