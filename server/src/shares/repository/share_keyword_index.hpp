#pragma once
// The keyword index of the share database: a trigram index over the file names of `shares`,
// kept outside the schema digest (as share_counts is). The writer keeps it in step with the rows
// in the same transactions (an entry per inserted row, removed with the row). A search uses it
// only to narrow the rows it looks at: the search's own conditions stay the exact filter, so a
// narrowed search returns exactly the rows of the plain one.
//
// A file name can contain a spelling only if it contains every three-character piece of that
// spelling (the index folds letter case, and full-width digits and Latin letters to ASCII, which
// only lets more rows through). A spelling shorter than three characters has no such piece, so a
// group holding one cannot narrow and is left out.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db/sqlite_connection.hpp"
#include "shares/repository/share_schema.hpp"

namespace korvane::shares {

// The index table: created with the schema, after share_counts. Its tokenizer is
// kShareKeywordTokenizer over the trigram tokenizer.
extern const std::string_view kShareKeywordsTable;

// The tokenizer the index is built with: every share connection registers it before it touches
// the index (an unregistered connection cannot open the table).
inline constexpr std::string_view kShareKeywordTokenizer = "korvane_folded";
[[nodiscard]] std::expected<void, db::SqliteError> register_share_keyword_tokenizer(db::Connection& connection);

// Writer statements: one name indexed (?1 row, ?2 name), one name removed (the same two values,
// exactly as indexed), and every name of a session removed (?1 session_key), run before the
// session's rows are deleted.
extern const std::string_view kIndexShareNameSql;
extern const std::string_view kUnindexShareNameSql;
extern const std::string_view kUnindexSessionNamesSql;

// One small step of merging the index's segments (about 16 pages written), for the writer to run
// while it has nothing else to do. Only levels that hold several segments are merged; a step that
// changes fewer than two rows found nothing to merge.
extern const std::string_view kMergeShareKeywordsStepSql;

// At most this many groups and pieces per spelling go into one expression; leaving some out only
// lets more rows through, and keeps the expression small whatever the search holds.
inline constexpr std::size_t kKeywordIndexGroupLimit = 8;
inline constexpr std::size_t kKeywordIndexPieceLimit = 16;

// One FILENAME CONTAINS group of a search: the spellings its filename patterns match, any of
// which lets a row through.
using KeywordSpellings = std::vector<std::string>;

// The index expression for the groups: for each group that can narrow, one of its spellings must
// be present. Absent when no group can narrow (every group has a spelling shorter than three
// characters, or one that is not well-formed UTF-8 or holds NUL); the search then runs plain.
[[nodiscard]] std::optional<std::string> share_keyword_match(std::span<const KeywordSpellings> groups);

// The same search statement driven by the index. `exact` is a search statement as the search
// reader builds it: the schema's search base, its conditions, and " ORDER BY s.created_sequence
// LIMIT ?N" at the end. The result joins the index on the row (rows stay in created_sequence
// order, which the index reads in, so a page stops as early as the plain one), adds the index
// match bound to ?match_parameter with the watermark (?1) and cursor (?3) bounds on the index
// row, and keeps every condition of `exact`. Absent when `exact` does not have that form.
[[nodiscard]] std::optional<std::string> narrow_share_search(const ShareSchema& schema, std::string_view exact,
                                                             std::size_t match_parameter);

}  // namespace korvane::shares
