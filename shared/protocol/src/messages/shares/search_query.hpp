#pragma once
// The search query grammar of message 200: keyword tokens ("FILENAME CONTAINS x",
// "BITRATE AT_LEAST 128", "TYPE audio", ...) parsed into an ordered clause list that the share
// search executes and relays over server links. Pure; any caller.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "messages/shares/share_tokens.hpp"

namespace korvane::protocol {

enum class SearchClauseKind : std::uint8_t {
  FilenameContains = 0,
  FilenameExcludes = 1,
  MaxResults = 2,
  Type = 3,
  LineSpeed = 4,
  Bitrate = 5,
  Frequency = 6,
  Size = 7,
  Duration = 8,
  LocalOnly = 9,
  ShowSoftware = 10,
  ShowQueue = 11,
  WmaFile = 12,
  // Stands for "BITRATE EQUAL 24 FREQ EQUAL 16000", which clients send to ask for WMA files.
  WmaHint = 13,
};

// Read from the operator token: it contains "BEST", else "EQUAL", else "LEAST", else none.
enum class SearchOperator : std::uint8_t { None = 0, AtLeast = 1, Equal = 2, Best = 3 };

struct SearchClause {
  SearchClauseKind kind = SearchClauseKind::FilenameContains;
  std::size_t position = 0;  // index of the clause's keyword among the tokens
  // Filename clauses: the text, decoded to UTF-8. Type: the canonical class word ("audio",
  // "mp3", "invalid", ...).
  std::string text;
  SearchOperator op = SearchOperator::None;  // line speed, bitrate, frequency, size, duration
  std::uint64_t number = 0;                  // max results and the comparisons

  friend bool operator==(const SearchClause&, const SearchClause&) = default;
  friend std::ostream& operator<<(std::ostream& out, const SearchClause& clause);
};

// The clauses ordered by position, or NotCanonicalCp932, Malformed or, in strict mode (message
// 200), TooFewSearchTokens and MissingFilenameContains.
[[nodiscard]] std::expected<std::vector<SearchClause>, ShareRefusal> parse_search_query(
    const Bytes& payload, bool strict);

}  // namespace korvane::protocol
