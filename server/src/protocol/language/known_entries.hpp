#pragma once
// The entries a protocol language file may set: one per catalog key (section = group, variable
// = key name) and one per text of the admin console's English catalog (section "Management"),
// each mapped to its English default text. Also the template of a language file. Pure; any
// code may call.

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "base/console_files/console_files.hpp"
#include "protocol/text/catalog.hpp"

namespace korvane::protocol_language {

inline constexpr std::string_view MANAGEMENT_SECTION = "Management";

// Console text key to text.
using ConsoleTextCatalog = std::map<std::string, std::string>;
// Locale code ("en", "ja") to that locale's console texts.
using ConsoleTextCatalogs = std::map<std::string, ConsoleTextCatalog>;

// One catalog embedded in the program: a locale code and a JSON object of string texts.
using EmbeddedConsoleCatalog = console_files::ConsoleCatalogSource;

// The console catalogs the program embeds (compiled in with the admin console's files).
std::span<const EmbeddedConsoleCatalog> embedded_console_catalogs();

// Parses each embedded catalog under its locale code, a repeated code replacing the earlier.
// The embedded texts are well-formed by construction: a parse failure stops the process.
ConsoleTextCatalogs parse_console_text_catalogs(std::span<const EmbeddedConsoleCatalog> sources);

// The embedded catalogs, parsed once on first use and shared read-only.
const ConsoleTextCatalogs& console_text_catalogs();

// The known entries from the catalog and the given console catalogs' "en" texts.
protocol_text::ProtocolTextMap collect_protocol_text_entries(const ConsoleTextCatalogs& console);

// The known entries, freshly built from the embedded console catalogs.
protocol_text::ProtocolTextMap collect_protocol_text_entries();

}  // namespace korvane::protocol_language
