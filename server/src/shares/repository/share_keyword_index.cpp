#include "shares/repository/share_keyword_index.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "utf8.hpp"

namespace korvane::shares {
namespace {

constexpr std::string_view kKeywordIndexExactFrom = " FROM shares AS s JOIN ";
constexpr std::string_view kKeywordIndexNarrowedFrom =
    " FROM share_keywords AS k JOIN shares AS s ON s.created_sequence=k.rowid JOIN ";
constexpr std::string_view kKeywordIndexWhere = " WHERE ";
constexpr std::string_view kKeywordIndexExactOrder = " ORDER BY s.created_sequence LIMIT ?";
constexpr std::string_view kKeywordIndexNarrowedOrder = " ORDER BY k.rowid LIMIT ?";

// One piece as an index phrase: between double quotes, a double quote doubled.
void append_keyword_index_phrase(std::string& out, std::string_view piece) {
  out += '"';
  for (char c : piece) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Every distinct three-character piece of the spelling (up to the limit), all required. Absent
// when the spelling cannot narrow.
std::optional<std::string> keyword_index_spelling(std::string_view spelling) {
  if (spelling.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < spelling.size();) {
    starts.push_back(pos);
    if (encoding::next_code_point(spelling, pos) == encoding::kInvalidUtf8) return std::nullopt;
  }
  if (starts.size() < 3) return std::nullopt;
  starts.push_back(spelling.size());
  std::vector<std::string_view> pieces;
  for (std::size_t i = 0; i + 3 < starts.size() && pieces.size() < kKeywordIndexPieceLimit; ++i) {
    auto piece = spelling.substr(starts[i], starts[i + 3] - starts[i]);
    if (std::find(pieces.begin(), pieces.end(), piece) == pieces.end()) pieces.push_back(piece);
  }
  std::string out = "(";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i != 0) out += " AND ";
    append_keyword_index_phrase(out, pieces[i]);
  }
  out += ')';
  return out;
}

// The spelling as the index compares it, as far as this needs to know: ASCII and full-width
// Latin capitals lowered (the index folds those and more), so two spellings that differ only in
// those letters' case are looked up once.
std::string keyword_index_folded(std::string_view spelling) {
  std::string folded(spelling);
  for (std::size_t i = 0; i < folded.size(); ++i) {
    auto& c = folded[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    } else if (i + 2 < folded.size() && static_cast<unsigned char>(c) == 0xEF &&
               static_cast<unsigned char>(folded[i + 1]) == 0xBC && static_cast<unsigned char>(folded[i + 2]) >= 0xA1 &&
               static_cast<unsigned char>(folded[i + 2]) <= 0xBA) {
      // U+FF21..U+FF3A (EF BC A1..BA) to U+FF41..U+FF5A (EF BD 81..9A).
      folded[i + 1] = static_cast<char>(0xBD);
      folded[i + 2] = static_cast<char>(static_cast<unsigned char>(folded[i + 2]) - 0xA1 + 0x81);
      i += 2;
    }
  }
  return folded;
}

}  // namespace

// Letter case folded, no positions and no per-row sizes: the index answers which rows hold every
// piece of a spelling, which is all the narrowing asks, at about half the size and two thirds the
// write cost of a positional index. Segments are merged sixteen at a time instead of four: a
// fifth less write work for ingest, at a fraction of a millisecond more per search.
const std::string_view kShareKeywordsTable =
    "CREATE VIRTUAL TABLE share_keywords USING fts5(filename, content='', columnsize=0, detail='none', "
    "tokenize='trigram'); INSERT INTO share_keywords (share_keywords, rank) VALUES ('automerge', 16);";
const std::string_view kIndexShareNameSql = "INSERT INTO share_keywords (rowid, filename) VALUES (?1, ?2)";
const std::string_view kUnindexShareNameSql =
    "INSERT INTO share_keywords (share_keywords, rowid, filename) VALUES ('delete', ?1, ?2)";
const std::string_view kUnindexSessionNamesSql =
    "INSERT INTO share_keywords (share_keywords, rowid, filename) SELECT 'delete', created_sequence, filename FROM "
    "shares WHERE session_key=?1";
const std::string_view kMergeShareKeywordsStepSql =
    "INSERT INTO share_keywords (share_keywords, rank) VALUES ('merge', 16)";

std::optional<std::string> share_keyword_match(std::span<const KeywordSpellings> groups) {
  std::string match;
  std::size_t used = 0;
  for (const auto& group : groups) {
    if (used == kKeywordIndexGroupLimit) break;
    if (group.empty()) continue;
    std::string alternatives = "(";
    bool narrows = true;
    std::vector<std::string> looked_up;
    for (std::size_t i = 0; i < group.size() && narrows; ++i) {
      auto spelling = keyword_index_spelling(group[i]);
      if (!spelling) {
        narrows = false;
        break;
      }
      auto folded = keyword_index_folded(group[i]);
      if (std::find(looked_up.begin(), looked_up.end(), folded) != looked_up.end()) continue;
      looked_up.push_back(std::move(folded));
      if (looked_up.size() > 1) alternatives += " OR ";
      alternatives += *spelling;
    }
    if (!narrows) continue;
    alternatives += ')';
    if (used != 0) match += " AND ";
    match += alternatives;
    ++used;
  }
  if (used == 0) return std::nullopt;
  return match;
}

std::optional<std::string> narrow_share_search(const ShareSchema& schema, std::string_view exact,
                                               std::size_t match_parameter) {
  const std::string& base = schema.search_base();
  if (!exact.starts_with(base)) return std::nullopt;
  auto from = base.find(kKeywordIndexExactFrom);
  if (from == std::string::npos) return std::nullopt;
  auto joined = from + kKeywordIndexExactFrom.size();
  auto where = base.find(kKeywordIndexWhere, joined);
  if (where == std::string::npos) return std::nullopt;
  auto order = exact.rfind(kKeywordIndexExactOrder);
  if (order == std::string_view::npos || order < base.size()) return std::nullopt;
  auto limit = exact.substr(order + kKeywordIndexExactOrder.size());
  if (limit.empty() || !std::all_of(limit.begin(), limit.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::string narrowed(base.substr(0, from));
  narrowed += kKeywordIndexNarrowedFrom;
  narrowed += base.substr(joined, where - joined);
  narrowed += fmt::format(" WHERE k.share_keywords MATCH ?{} AND k.rowid<=?1 AND k.rowid>?3 AND ", match_parameter);
  narrowed += base.substr(where + kKeywordIndexWhere.size());
  narrowed += exact.substr(base.size(), order - base.size());
  narrowed += kKeywordIndexNarrowedOrder;
  narrowed += limit;
  return narrowed;
}

}  // namespace korvane::shares
