// The admin console's text catalogs embedded in the program. Their texts belong to the
// console's assets; until those are built in, both catalogs are empty objects.

#include "protocol/language/known_entries.hpp"

namespace korvane::protocol_language {
namespace {

constexpr EmbeddedConsoleCatalog kEmbeddedCatalogs[] = {
    {"en", "{}"},
    {"ja", "{}"},
};

}  // namespace

std::span<const EmbeddedConsoleCatalog> embedded_console_catalogs() { return kEmbeddedCatalogs; }

}  // namespace korvane::protocol_language
