#pragma once
// Reading the rows of a search-shaped statement (the search and find-root readers): each row
// decoded strictly, as a view into the statement or into a SearchRow, the page's next cursor
// taken from the last one.

#include <expected>
#include <string_view>

#include <sqlite3.h>

#include "storage/db/sqlite_connection.hpp"
#include "storage/db/statement.hpp"
#include "shares/repository/share_error.hpp"
#include "shares/search/search_reader.hpp"

namespace korvane::shares {

// Steps the bound statement to its end. A step failure is classified under `stage` (Transaction
// by default); a value of the wrong type, size or sign fails with `stage` and is recorded.
[[nodiscard]] std::expected<SearchPage, ShareError> read_search_page_rows(db::Connection& connection,
                                                                         sqlite3_stmt* statement,
                                                                         ShareStorageHealth& health,
                                                                         std::string_view stage);

// The same rows handed to `visit` one by one, where the statement holds them.
[[nodiscard]] std::expected<SearchPageExtent, ShareError> visit_search_page_rows(db::Connection& connection,
                                                                                sqlite3_stmt* statement,
                                                                                ShareStorageHealth& health,
                                                                                std::string_view stage,
                                                                                const SearchRowVisit& visit);

// A row's own copy, for a caller that keeps rows past the step.
[[nodiscard]] SearchRow search_row_of(const SearchRowView& row);

// Reads an optional integer column that must hold 0 to 4294967295 when present.
[[nodiscard]] std::expected<std::optional<std::uint32_t>, bool> read_optional_share_u32(const db::Row& row, int column);

}  // namespace korvane::shares
