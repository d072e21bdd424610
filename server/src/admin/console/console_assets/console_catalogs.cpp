#include "admin/console/console_assets/console_catalogs.hpp"

namespace korvane::admin_console_assets {

const protocol_language::ConsoleTextCatalogs& console_catalogs() { return protocol_language::console_text_catalogs(); }

protocol_language::ConsoleTextCatalog english_console_catalog() {
  const auto& catalogs = console_catalogs();
  const auto english = catalogs.find("en");
  if (english == catalogs.end()) return {};
  return english->second;
}

std::optional<std::string> console_text_for_language(std::string_view language, ServerTextKey key) {
  const std::string name(ui_language::ui_text_key_name(key));
  const auto& catalogs = console_catalogs();
  const auto text_in = [&](std::string_view code) -> std::optional<std::string> {
    const auto catalog = catalogs.find(std::string(code));
    if (catalog == catalogs.end()) return std::nullopt;
    const auto text = catalog->second.find(name);
    if (text == catalog->second.end()) return std::nullopt;
    return text->second;
  };
  if (language == "en" || language == "ja") {
    if (auto text = text_in(language)) return text;
  } else if (const auto pack = ui_language::find_ui_language(language); pack && pack->catalog) {
    const auto text = pack->catalog->find(name);
    if (text != pack->catalog->end()) return text->second;
  }
  return text_in("en");
}

}  // namespace korvane::admin_console_assets
