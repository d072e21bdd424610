#pragma once
// The query of the five management list routes (`limit`, `filter`, `sort`, `direction`,
// `cursor`), read from the request target and checked against the route it was sent to, in a
// fixed order whose first failure names the error id of the 400 reply. Pure apart from the
// cursor lookup, which asks the cursor book.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvane::admin_management {

// The five lists, each with the word its cursors carry: "online", "registered", "links",
// "channels", "bans".
enum class ListRoute : std::uint8_t { Online, Registered, Links, Channels, Bans };
std::string_view route_word(ListRoute route);

enum class ListDirection : std::uint8_t { Ascending, Descending };

struct ListSort {
  std::string key;  // one of the route's sort keys, exactly as sent
  ListDirection direction = ListDirection::Ascending;
  friend bool operator==(const ListSort&, const ListSort&) = default;
};

// The sort keys a route accepts (none for links, channels and bans).
std::span<const std::string_view> sort_keys(ListRoute route);

// The query values as sent (decoded), before any check.
struct ListQuery {
  std::optional<std::uint16_t> limit;
  std::optional<std::string> filter;
  std::optional<std::string> sort;
  std::optional<std::string> direction;
  std::optional<std::string> cursor;
};

// The query of a target: unknown keys ignored; a repeated key, a bad escape or a `limit` that is
// no 16-bit decimal is the cause text of the reader's plain-text 400.
[[nodiscard]] std::expected<ListQuery, std::string> read_list_query(std::string_view target);

inline constexpr std::size_t kMaxFilterBytes = 128;

struct CursorEntry;
class CursorBook;

// The checked request the read model is asked with.
struct ListRequest {
  std::optional<std::string> cursor_context;
  std::optional<std::string> cursor_position;
  std::optional<std::string> filter;  // trimmed, never empty
  std::optional<ListSort> sort;
  std::uint16_t limit = 200;
};

// The checks in order: limit ("invalid_limit"), filter ("invalid_filter",
// "filter_not_supported"), sort and direction ("invalid_sort"), cursor ("invalid_cursor",
// "expired_cursor", "management_unavailable", "cross_route_cursor", "cursor_context_mismatch").
// The error is the id of the 400 reply.
[[nodiscard]] std::expected<ListRequest, std::string_view> parse_list_request(const ListQuery& query, ListRoute route,
                                                                             CursorBook& book);

}  // namespace korvane::admin_management
