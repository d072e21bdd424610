#pragma once
// The search reader: one page of a search from the share database. It builds one statement with
// numbered parameters from the search's terms (filename patterns, media class, numeric
// comparisons), runs it on a pooled reader and returns the matching visible shares of other
// owners in the order they were shared, with the cursor of the next page. A search whose
// FILENAME CONTAINS spellings are long enough is driven by the keyword index, which only narrows
// the rows looked at: the statement's own conditions stay the exact filter, so the rows are the
// same either way. Blocks: run it on the blocking pool.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "messages/shares/search_query.hpp"
#include "state/session_registry/session_id.hpp"
#include "shares/repository/share_error.hpp"
#include "shares/repository/share_repository.hpp"

namespace korvane::shares {

using ShareRoot = std::array<std::uint8_t, 32>;

// One search row: its own copy (SearchRow), or a view of the row where the statement holds it
// (SearchRowView, whose name is valid only while the visit runs).
template <class Text>
struct BasicSearchRow {
  std::uint64_t created_sequence = 0;
  session_registry::SessionHandle session;
  Text filename;
  std::uint64_t size = 0;
  std::int64_t media_class = 0;
  std::optional<std::uint32_t> bitrate;
  std::optional<std::uint32_t> frequency;
  std::optional<std::uint32_t> duration;
  std::optional<ShareRoot> root;

  friend bool operator==(const BasicSearchRow&, const BasicSearchRow&) = default;
};
using SearchRow = BasicSearchRow<std::string>;
using SearchRowView = BasicSearchRow<std::string_view>;

struct SearchPage {
  std::vector<SearchRow> rows;
  // The created_sequence of the last row; none for an empty page.
  std::optional<std::uint64_t> next_cursor;
};

// Called with each row of a page in order, before the statement steps on.
using SearchRowVisit = std::function<void(const SearchRowView&)>;

// What a visited page held: its number of rows and, as for a SearchPage, its next cursor.
struct SearchPageExtent {
  std::uint64_t rows = 0;
  std::optional<std::uint64_t> next_cursor;
};

// A page never holds more rows than this, whatever limit is asked for; a caller that wants more
// reads on from the next cursor. The rows, page after page, are those of one unbounded query.
inline constexpr std::uint64_t kSearchPageRowLimit = 500;

// The rows a page asked for `wanted` rows holds when it is full.
constexpr std::uint64_t search_page_size(std::uint64_t wanted) {
  return wanted < kSearchPageRowLimit ? wanted : kSearchPageRowLimit;
}

// One bound value of a search statement: an integer, a text or the owner key's bytes.
struct SearchOwnerKey {
  std::string bytes;
  friend bool operator==(const SearchOwnerKey&, const SearchOwnerKey&) = default;
};
using SearchParameter = std::variant<std::int64_t, std::string, SearchOwnerKey>;

struct SearchStatement {
  std::string sql;
  // The value of ?k is parameters[k - 1].
  std::vector<SearchParameter> parameters;
};

// Why no statement can be built over these terms, whatever the cursor, watermark and limit:
// "check-search-keywords" or "convert-search-comparison" as build_search_statement fails; none
// when they fit.
[[nodiscard]] std::optional<ShareError> search_terms_refusal(std::span<const protocol::SearchClause> terms);

// The exact statement of one page, and the groups of filename spellings of its CONTAINS terms
// (for the keyword index). Fails (Storage, Transaction) with "check-search-keywords" when the
// search exceeds the keyword limits, "convert-search-watermark", "convert-search-cursor",
// "convert-search-comparison" or "convert-search-limit" for a value above the signed maximum.
// Records nothing.
[[nodiscard]] std::expected<SearchStatement, ShareError> build_search_statement(
    std::string_view owner_key, std::span<const protocol::SearchClause> terms, std::uint64_t cursor,
    std::uint64_t watermark, std::uint64_t limit);

// The clause builders of the statement: the MP3 marker condition (mp3: MP3 files that are not
// generic files announced as MP3; otherwise the rest) and one numeric comparison (1 at least,
// 2 equal, 3 at most; 0 adds nothing).
void push_media_class_marker_clause(SearchStatement& statement, bool mp3);
[[nodiscard]] std::expected<void, ShareError> push_numeric_comparison(SearchStatement& statement,
                                                                     std::string_view column,
                                                                     protocol::SearchOperator comparison,
                                                                     std::uint64_t value);

enum class SearchKeywordIndex : std::uint8_t { Use, Skip };

// One page: at most min(limit, kSearchPageRowLimit) rows with created_sequence in
// (cursor, watermark], leaving out every share of `owner_key`. Storage failures that show damaged
// storage are recorded in the repository's health cell; a failure of the request alone (its
// values, a statement too large) is not.
[[nodiscard]] std::expected<SearchPage, ShareError> search_shares(const ShareRepository& repository,
                                                                 std::string_view owner_key,
                                                                 std::span<const protocol::SearchClause> terms,
                                                                 std::uint64_t cursor, std::uint64_t watermark,
                                                                 std::uint64_t limit,
                                                                 SearchKeywordIndex index = SearchKeywordIndex::Use);

// The same page handed row by row to `visit` without a copy of the row. A failure after some
// rows were visited still fails the page: the caller drops what it made of them.
[[nodiscard]] std::expected<SearchPageExtent, ShareError> visit_search_shares(
    const ShareRepository& repository, std::string_view owner_key, std::span<const protocol::SearchClause> terms,
    std::uint64_t cursor, std::uint64_t watermark, std::uint64_t limit, const SearchRowVisit& visit,
    SearchKeywordIndex index = SearchKeywordIndex::Use);

}  // namespace korvane::shares
