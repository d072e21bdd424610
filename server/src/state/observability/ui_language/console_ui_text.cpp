#include "state/observability/ui_language/console_ui_text.hpp"

#include "protocol/language/known_entries.hpp"

namespace korvane::ui_language {

std::optional<std::string> console_text_for_language(std::string_view language, UiTextKey key) {
  const std::string_view name = ui_text_key_name(key);
  if (language == "en" || language == "ja") {
    const auto& catalogs = protocol_language::console_text_catalogs();
    const auto catalog = catalogs.find(std::string(language));
    if (catalog == catalogs.end()) return std::nullopt;
    const auto found = catalog->second.find(std::string(name));
    if (found == catalog->second.end()) return std::nullopt;
    return found->second;
  }
  const auto pack = find_ui_language(language);
  if (!pack || !pack->catalog) return std::nullopt;
  const auto found = pack->catalog->find(name);
  if (found == pack->catalog->end()) return std::nullopt;
  return found->second;
}

std::string console_ui_text(std::string_view language, UiTextKey key, const Placeholders& placeholders) {
  for (const std::string_view candidate : {language, std::string_view("en")}) {
    if (auto text = console_text_for_language(candidate, key)) {
      if (auto filled = check_template_placeholders(*text, placeholders)) return std::move(*filled);
    }
  }
  return localized_ui_text(language, key, placeholders);
}

}  // namespace korvane::ui_language
