#include "admin/operations/management/lists/online_page.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "admin/operations/management/lists/online_sort.hpp"
#include "dotted_quad.hpp"
#include "state/session_registry/operations/wildcard_match.hpp"
#include "state/session_registry/session_registry.hpp"
#include "storage/bans/ban_target_address.hpp"

namespace korvane::admin_management {
namespace {

using session_registry::OnlineUserEntry;

std::string context_of(std::uint64_t revision) { return fmt::format("{}:0:0", revision); }

std::string hidden_order_key(const OnlineUserEntry& entry) {
  std::string key = entry.name_key;
  key.push_back('\0');
  key.append(entry.entry_id);
  return key;
}

OnlineUserRow row_of(const OnlineUserEntry& entry, std::string_view server_name,
                     const open_nap_settings::RoleDisplayNames& level_names) {
  OnlineUserRow row;
  row.id = entry.entry_id;
  row.name = entry.display_name;
  row.level_name = level_names[std::min<std::size_t>(entry.level, level_names.size() - 1)];
  row.level = entry.level;
  row.shared_file_count = entry.share_count;
  row.client_software = entry.client_software;
  row.reported_speed = std::string(speed_word(entry.link_speed));
  row.ip_address = user_address_text(entry.ipv4_field, entry.peer_address);
  row.server_name = std::string(server_name);
  row.muzzled = entry.muzzled;
  row.cloaked = entry.cloaked;
  row.terminal_count = entry.terminal_count;
  return row;
}

// A decimal count of rows with at most one leading "+", within 64 bits.
std::optional<std::uint64_t> read_skip_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

OnlineSort online_sort_of(const ListSort& sort) {
  auto parsed = parse_online_sort(sort.key, sort.direction == ListDirection::Descending ? "desc" : "asc");
  return parsed && *parsed ? **parsed : OnlineSort{};
}

LevelRanks level_ranks(const open_nap_settings::RoleDisplayNames& names) {
  LevelRanks ranks;
  for (std::size_t level = 0; level < names.size(); ++level) ranks.emplace(names[level], static_cast<std::uint8_t>(level));
  return ranks;
}

// Every kept user, ordered by the sort (ties by the hidden order key), after the skip count. The
// ordering reads views of the entries (an address text is made only for the sort by address), and
// only the page's users are put in their places and made into rows: the ones before the page are
// put before it in any order, the ones after it are left unordered. The order key makes the
// ordering total, so the page is the one a full sort would cut.
ManagementPage<OnlineUserRow> sorted_page(const std::vector<OnlineUserEntry>& entries, const ListSort& sort,
                                          std::uint64_t skip, std::uint16_t limit, std::string_view server_name,
                                          const open_nap_settings::RoleDisplayNames& level_names) {
  const OnlineSort online_sort = online_sort_of(sort);
  const bool by_address = online_sort.key == OnlineSortKey::Ip;
  // Both reserved whole before the first view of them is taken: no reallocation moves a text.
  std::vector<std::string> order_keys;
  std::vector<std::optional<std::string>> addresses;
  order_keys.reserve(entries.size());
  if (by_address) addresses.reserve(entries.size());
  std::vector<OnlineUserFields> fields;
  fields.reserve(entries.size());
  for (const auto& entry : entries) {
    order_keys.push_back(hidden_order_key(entry));
    std::optional<std::string_view> address;
    if (by_address) {
      addresses.push_back(user_address_text(entry.ipv4_field, entry.peer_address));
      if (addresses.back()) address = *addresses.back();
    }
    fields.push_back(OnlineUserFields{entry.display_name,
                                      level_names[std::min<std::size_t>(entry.level, level_names.size() - 1)],
                                      speed_word(entry.link_speed), entry.share_count, server_name,
                                      entry.client_software, address, order_keys.back()});
  }
  std::vector<OnlineUserSortRow> order(fields.begin(), fields.end());
  const LevelRanks ranks = level_ranks(level_names);
  const auto before = [&](const OnlineUserSortRow& a, const OnlineUserSortRow& b) {
    return compare_online_users(online_sort, ranks, a, b);
  };
  const std::uint64_t first = std::min<std::uint64_t>(skip, order.size());
  const std::uint64_t last = std::min<std::uint64_t>(first + limit, order.size());
  const auto page_begin = order.begin() + static_cast<std::ptrdiff_t>(first);
  const auto page_end = order.begin() + static_cast<std::ptrdiff_t>(last);
  if (first > 0 && first < order.size()) std::ranges::nth_element(order, page_begin, before);
  std::partial_sort(page_begin, page_end, order.end(), before);

  ManagementPage<OnlineUserRow> page;
  page.total_count = entries.size();
  page.rows.reserve(last - first);
  for (auto at = page_begin; at != page_end; ++at) {
    const auto index = static_cast<std::size_t>(&at->fields() - fields.data());
    page.rows.push_back(row_of(entries[index], server_name, level_names));
  }
  if (last < order.size()) page.next_position = std::to_string(skip + limit);
  return page;
}

}  // namespace

std::optional<std::string> user_address_text(const std::array<std::uint8_t, 5>& ipv4_field,
                                             const bans::IpAddress& peer) {
  if (ipv4_field[0] == 1) return encoding::dotted_quad_text(std::span(ipv4_field).subspan<1, 4>());
  if (peer.family != bans::IpAddress::Family::V6) return std::nullopt;
  const bool unspecified = std::ranges::all_of(peer.bytes, [](std::uint8_t b) { return b == 0; });
  const bool mapped = std::all_of(peer.bytes.begin(), peer.bytes.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
                      peer.bytes[10] == 0xFF && peer.bytes[11] == 0xFF;
  if (unspecified || mapped) return std::nullopt;
  return bans::format_ipv6_canonical(peer);
}

std::expected<ManagementPage<OnlineUserRow>, PageError> read_online_users_page(
    const session_registry::SessionRegistry& registry, const ListRequest& request, std::string_view server_name,
    const open_nap_settings::RoleDisplayNames& level_names) {
  session_registry::OnlineUserWindowRequest window_request;
  if (request.filter) {
    window_request.keep = [pattern = *request.filter](std::string_view name) {
      return session_registry::wildcard_match(name, pattern);
    };
  }
  std::optional<std::uint64_t> skip;
  if (request.sort) {
    if (request.cursor_position) {
      skip = read_skip_count(*request.cursor_position);
      if (!skip) return std::unexpected(PageError::Stale);
    }
  } else {
    window_request.limit = request.limit;
    if (request.cursor_position) {
      const std::string_view position = *request.cursor_position;
      window_request.after_name_key = std::string(position.substr(0, position.find('\0')));
    }
  }
  auto window = registry.online_user_window(window_request);
  if (!window) return std::unexpected(PageError::Unavailable);
  const std::string context = context_of(window->revision);
  if (request.cursor_context && *request.cursor_context != context) return std::unexpected(PageError::Stale);

  ManagementPage<OnlineUserRow> page;
  if (request.sort) {
    page = sorted_page(window->entries, *request.sort, skip.value_or(0), request.limit, server_name,
                       level_names);
  } else {
    page.total_count = window->total;
    page.rows.reserve(window->entries.size());
    for (const auto& entry : window->entries) page.rows.push_back(row_of(entry, server_name, level_names));
    if (window->more && !window->entries.empty()) page.next_position = hidden_order_key(window->entries.back());
  }
  page.context = context;
  return page;
}

}  // namespace korvane::admin_management
