#include "shares/search/search_rows.hpp"

#include <algorithm>
#include <limits>

#include "storage/db/statement.hpp"
#include "shares/repository/share_values.hpp"

namespace korvane::shares {

std::expected<std::optional<std::uint32_t>, bool> read_optional_share_u32(const db::Row& row, int column) {
  auto value = row.optional_integer(column);
  if (!value) return std::unexpected(false);
  if (!*value) return std::optional<std::uint32_t>();
  if (**value < 0 || **value > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) return std::unexpected(false);
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(**value));
}

namespace {

// One row where the statement holds it, or false when a value has the wrong type, size or sign.
std::expected<SearchRowView, bool> decode_search_row(const db::Row& row) {
  SearchRowView out;
  auto sequence = row.integer(0);
  // The blobs are decoded where the statement holds them, before the next step.
  auto instance = row.blob_view(1);
  auto generation = row.blob_view(2);
  auto filename = row.text_view(3);
  auto size = row.integer(4);
  auto media = row.integer(5);
  auto root = row.optional_blob_view(9);
  if (!sequence || !instance || !generation || !filename || !size || !media || !root) return std::unexpected(false);
  if (*sequence < 0 || *size < 0) return std::unexpected(false);
  auto id = decode_session_instance(*instance);
  auto decoded_generation = decode_session_generation(*generation);
  if (!id || !decoded_generation) return std::unexpected(false);
  auto bitrate = read_optional_share_u32(row, 6);
  auto frequency = read_optional_share_u32(row, 7);
  auto duration = read_optional_share_u32(row, 8);
  if (!bitrate || !frequency || !duration) return std::unexpected(false);
  if (*root) {
    if ((*root)->size() != ShareRoot{}.size()) return std::unexpected(false);
    ShareRoot value{};
    std::copy((*root)->begin(), (*root)->end(), value.begin());
    out.root = value;
  }
  out.created_sequence = static_cast<std::uint64_t>(*sequence);
  out.session = session_registry::SessionHandle{*id, *decoded_generation};
  out.filename = *filename;
  out.size = static_cast<std::uint64_t>(*size);
  out.media_class = *media;
  out.bitrate = *bitrate;
  out.frequency = *frequency;
  out.duration = *duration;
  return out;
}

}  // namespace

SearchRow search_row_of(const SearchRowView& row) {
  return SearchRow{.created_sequence = row.created_sequence,
                   .session = row.session,
                   .filename = std::string(row.filename),
                   .size = row.size,
                   .media_class = row.media_class,
                   .bitrate = row.bitrate,
                   .frequency = row.frequency,
                   .duration = row.duration,
                   .root = row.root};
}

std::expected<SearchPageExtent, ShareError> visit_search_page_rows(db::Connection& connection,
                                                                   sqlite3_stmt* statement, ShareStorageHealth& health,
                                                                   std::string_view stage,
                                                                   const SearchRowVisit& visit) {
  SearchPageExtent extent;
  for (;;) {
    auto has_row = db::detail::step(connection, statement);
    if (!has_row) return std::unexpected(share_storage_error(has_row.error(), health, ShareStorageFailure::Transaction, stage));
    if (!*has_row) break;
    auto row = decode_search_row(db::Row(statement));
    if (!row) return std::unexpected(share_value_error(health, ShareStorageFailure::Transaction, stage));
    visit(*row);
    ++extent.rows;
    extent.next_cursor = row->created_sequence;
  }
  return extent;
}

std::expected<SearchPage, ShareError> read_search_page_rows(db::Connection& connection, sqlite3_stmt* statement,
                                                            ShareStorageHealth& health, std::string_view stage) {
  SearchPage page;
  auto visited = visit_search_page_rows(connection, statement, health, stage,
                                        [&](const SearchRowView& row) { page.rows.push_back(search_row_of(row)); });
  if (!visited) return std::unexpected(std::move(visited.error()));
  page.next_cursor = visited->next_cursor;
  return page;
}

}  // namespace korvane::shares
