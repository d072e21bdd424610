#include "protocol/language/known_entries.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cstdio>
#include <cstdlib>

namespace korvane::protocol_language {
namespace {

[[noreturn]] void embedded_catalog_defect(std::string_view locale) {
  std::fprintf(stderr, "KORVANE_CONSOLE_CATALOG_INVALID locale=%.*s\n",
               static_cast<int>(locale.size()), locale.data());
  std::abort();
}

}  // namespace

ConsoleTextCatalogs parse_console_text_catalogs(std::span<const EmbeddedConsoleCatalog> sources) {
  ConsoleTextCatalogs catalogs;
  for (const EmbeddedConsoleCatalog& source : sources) {
    boost::system::error_code error;
    const boost::json::value document = boost::json::parse(source.json, error);
    if (error || !document.is_object()) embedded_catalog_defect(source.locale);
    ConsoleTextCatalog catalog;
    for (const auto& entry : document.get_object()) {
      if (!entry.value().is_string()) embedded_catalog_defect(source.locale);
      const boost::json::string& text = entry.value().get_string();
      catalog[std::string(entry.key())] = std::string(text.data(), text.size());
    }
    catalogs[std::string(source.locale)] = std::move(catalog);
  }
  return catalogs;
}

const ConsoleTextCatalogs& console_text_catalogs() {
  static const ConsoleTextCatalogs catalogs =
      parse_console_text_catalogs(embedded_console_catalogs());
  return catalogs;
}

protocol_text::ProtocolTextMap collect_protocol_text_entries(const ConsoleTextCatalogs& console) {
  using protocol_text::ProtocolLocale;
  protocol_text::ProtocolTextMap entries;
  for (const protocol_text::Key key : protocol_text::ALL_KEYS) {
    entries[{std::string(protocol_text::protocol_text_group(key)),
             std::string(protocol_text::protocol_text_key_name(key))}] =
        std::string(protocol_text::protocol_text_catalog(key, ProtocolLocale::En));
  }
  const auto english = console.find("en");
  if (english != console.end()) {
    for (const auto& [key, text] : english->second) {
      entries[{std::string(MANAGEMENT_SECTION), key}] = text;
    }
  }
  return entries;
}

protocol_text::ProtocolTextMap collect_protocol_text_entries() {
  return collect_protocol_text_entries(console_text_catalogs());
}

}  // namespace korvane::protocol_language
