#pragma once
// The server's own texts as the console's catalogs give them: the embedded console catalog of
// "en" or "ja" (or a registered language's texts), filled, before the built-in defaults of
// ui_language. Any thread.

#include <optional>
#include <string>
#include <string_view>

#include "state/observability/ui_language/ui_language.hpp"

namespace korvane::ui_language {

// The key's text for the language from the console catalogs: the embedded catalog of "en" or
// "ja", else the language registered under the code; none when it has none.
std::optional<std::string> console_text_for_language(std::string_view language, UiTextKey key);

// The language's console text filled with the placeholders; else the English console text
// filled; else localized_ui_text (the built-in texts, never failing).
std::string console_ui_text(std::string_view language, UiTextKey key, const Placeholders& placeholders);

}  // namespace korvane::ui_language
