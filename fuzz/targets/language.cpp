// An operator's language file: every line of any text is either accepted under a known entry or
// reported as rejected; nothing else comes out of it.

#include "message_input.hpp"
#include "protocol/language/known_entries.hpp"
#include "protocol/language/language_loader.hpp"

namespace korvane::fuzz {

namespace language = korvane::protocol_language;

KORVANE_FUZZ_TARGET(protocol_language_file) {
  static const auto known = language::collect_protocol_text_entries();
  const auto loaded = language::parse_protocol_language_text(as_text(data, size), known);
  for (const auto& [name, text] : loaded.accepted) require(known.contains(name));
  return 0;
}

}  // namespace korvane::fuzz
