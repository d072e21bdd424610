// The admin console's text catalogs embedded in the program: those the build compiled in from
// the console folder, after checking that both hold the same keys and placeholders.

#include "base/console_files/console_files.hpp"
#include "protocol/language/known_entries.hpp"

namespace korvane::protocol_language {

std::span<const EmbeddedConsoleCatalog> embedded_console_catalogs() { return console_files::console_catalog_sources(); }

}  // namespace korvane::protocol_language
