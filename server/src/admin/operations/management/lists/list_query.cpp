#include "admin/operations/management/lists/list_query.hpp"

#include <array>
#include <limits>

#include "admin/listener/http/query_string.hpp"
#include "admin/operations/management/lists/cursor_book.hpp"
#include "unicode_fold.hpp"

namespace korvane::admin_management {
namespace {

constexpr std::array<std::string_view, 7> kOnlineSortKeys = {"name", "level", "shared", "software",
                                                             "speed", "ip",    "server"};
constexpr std::array<std::string_view, 8> kRegisteredSortKeys = {"username",  "level", "points", "downloads",
                                                                 "uploads",   "ip",    "visit",  "rate"};

bool takes_filter_and_sort(ListRoute route) { return route == ListRoute::Online || route == ListRoute::Registered; }

std::expected<std::optional<ListSort>, std::string_view> check_sort(const ListQuery& query, ListRoute route) {
  if (!query.sort) {
    if (query.direction) return std::unexpected("invalid_sort");
    return std::nullopt;
  }
  bool known = false;
  for (const auto key : sort_keys(route)) known = known || key == *query.sort;
  if (!known) return std::unexpected("invalid_sort");
  ListSort sort{*query.sort, ListDirection::Ascending};
  if (query.direction) {
    if (*query.direction == "desc") {
      sort.direction = ListDirection::Descending;
    } else if (*query.direction != "asc") {
      return std::unexpected("invalid_sort");
    }
  }
  return sort;
}

std::string_view refusal_id(CursorRefusal refusal) {
  switch (refusal) {
    case CursorRefusal::Expired: return "expired_cursor";
    case CursorRefusal::Unavailable: return "management_unavailable";
    case CursorRefusal::Invalid: break;
  }
  return "invalid_cursor";
}

}  // namespace

std::string_view route_word(ListRoute route) {
  switch (route) {
    case ListRoute::Online: return "online";
    case ListRoute::Registered: return "registered";
    case ListRoute::Links: return "links";
    case ListRoute::Channels: return "channels";
    case ListRoute::Bans: return "bans";
  }
  return "online";
}

std::span<const std::string_view> sort_keys(ListRoute route) {
  if (route == ListRoute::Online) return kOnlineSortKeys;
  if (route == ListRoute::Registered) return kRegisteredSortKeys;
  return {};
}

std::expected<ListQuery, std::string> read_list_query(std::string_view target) {
  auto pairs = admin_http::decode_query_pairs(admin_http::query_of(target));
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  ListQuery query;
  for (auto& [key, value] : *pairs) {
    if (key == "limit") {
      auto limit = admin_http::read_query_unsigned(value, std::numeric_limits<std::uint16_t>::max());
      if (!limit) return std::unexpected(std::move(limit.error()));
      query.limit = static_cast<std::uint16_t>(*limit);
    } else if (key == "filter") {
      query.filter = std::move(value);
    } else if (key == "sort") {
      query.sort = std::move(value);
    } else if (key == "direction") {
      query.direction = std::move(value);
    } else if (key == "cursor") {
      query.cursor = std::move(value);
    }
  }
  return query;
}

std::expected<ListRequest, std::string_view> parse_list_request(const ListQuery& query, ListRoute route,
                                                               CursorBook& book) {
  ListRequest request;
  request.limit = query.limit.value_or(200);
  if (request.limit != 100 && request.limit != 200 && request.limit != 500) return std::unexpected("invalid_limit");

  if (query.filter) {
    const std::string_view trimmed = encoding::trim_unicode_space(*query.filter);
    if (trimmed.size() > kMaxFilterBytes) return std::unexpected("invalid_filter");
    if (!trimmed.empty()) {
      if (!takes_filter_and_sort(route)) return std::unexpected("filter_not_supported");
      request.filter = std::string(trimmed);
    }
  }

  auto sort = check_sort(query, route);
  if (!sort) return std::unexpected(sort.error());
  request.sort = std::move(*sort);

  if (query.cursor) {
    auto entry = book.find(*query.cursor);
    if (!entry) return std::unexpected(refusal_id(entry.error()));
    if (entry->route != route) return std::unexpected("cross_route_cursor");
    if (entry->limit != request.limit || entry->filter != request.filter || entry->sort != request.sort) {
      return std::unexpected("cursor_context_mismatch");
    }
    request.cursor_context = std::move(entry->context);
    request.cursor_position = std::move(entry->position);
  }
  return request;
}

}  // namespace korvane::admin_management
