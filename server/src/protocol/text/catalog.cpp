// The built-in texts, names and groups of the catalog keys, generated from
// protocol_text_catalog.txt at build time.

#include "protocol/text/catalog.hpp"

#include <array>
#include <iterator>

namespace korvane::protocol_text {
namespace {

struct CatalogRow {
  std::string_view name;
  Group group;
  std::string_view english;
  std::string_view japanese;
};

constexpr CatalogRow kRows[] = {
#include "protocol/text/catalog_rows.inc"
};
static_assert(std::size(kRows) == KEY_COUNT, "one catalog row per key");

constexpr std::array<std::string_view, GROUP_COUNT> kGroupNames = {
    "Main",  "Registered", "Channels", "Users",    "Servers", "Share",
    "Admin", "Stats",      "Help",     "Services", "Log",     "Mail",
};

const CatalogRow& row_of(Key key) { return kRows[key_slot(key)]; }

}  // namespace

std::string_view group_name(Group group) { return kGroupNames[static_cast<std::size_t>(group)]; }

std::string_view protocol_locale_text(ProtocolLocale locale) {
  return locale == ProtocolLocale::En ? "en" : "ja-JP";
}

std::optional<ProtocolLocale> parse_protocol_locale(std::string_view text) {
  if (text == "ja-JP") return ProtocolLocale::JaJp;
  if (text == "en") return ProtocolLocale::En;
  return std::nullopt;
}

std::string_view protocol_text_catalog(Key key, ProtocolLocale locale) {
  const CatalogRow& row = row_of(key);
  return locale == ProtocolLocale::En ? row.english : row.japanese;
}

std::string_view protocol_text_key_name(Key key) { return row_of(key).name; }

Group protocol_text_group_of(Key key) { return row_of(key).group; }

std::string_view protocol_text_group(Key key) { return group_name(row_of(key).group); }

}  // namespace korvane::protocol_text
