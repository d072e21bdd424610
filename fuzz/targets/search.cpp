// The search grammar: a search payload read strictly (a client's 200) and leniently (a search
// relayed by a linked server). A strict reading that succeeds has a filename clause and reads
// the same leniently.

#include <algorithm>

#include "message_input.hpp"
#include "messages/shares/search_query.hpp"

namespace korvane::fuzz {

KORVANE_FUZZ_TARGET(parse_search_query) {
  const auto payload = protocol::Bytes::copy_of(as_text(data, size));
  const auto strict = protocol::parse_search_query(payload, true);
  const auto lenient = protocol::parse_search_query(payload, false);
  if (strict) {
    require(lenient && *lenient == *strict);
    require(std::any_of(strict->begin(), strict->end(), [](const protocol::SearchClause& c) {
      return c.kind == protocol::SearchClauseKind::FilenameContains;
    }));
  }
  return 0;
}

}  // namespace korvane::fuzz
