#include "admin/operations/management/lists/online_sort.hpp"

#include <algorithm>
#include <array>
#include <compare>
#include <cstring>
#include <utility>

namespace korvane::admin_management {
namespace {

constexpr std::array<std::pair<std::string_view, OnlineSortKey>, 7> kKeys = {{
    {"name", OnlineSortKey::Name},
    {"level", OnlineSortKey::Level},
    {"speed", OnlineSortKey::Speed},
    {"shared", OnlineSortKey::Shared},
    {"server", OnlineSortKey::Server},
    {"software", OnlineSortKey::Software},
    {"ip", OnlineSortKey::Ip},
}};

std::uint8_t rank_of(const LevelRanks& ranks, std::string_view name) {
  const auto found = ranks.find(name);
  return found == ranks.end() ? 0 : found->second;
}

// Bytewise: char_traits<char> compares as unsigned char.
std::strong_ordering bytes(std::string_view a, std::string_view b) { return a.compare(b) <=> 0; }

// Bytewise on the inline heads first: where they differ, each holds either the address's byte
// or the zero after its end, so the first difference is the texts' own order. Equal heads leave
// the texts to decide.
std::strong_ordering compare_ips(const OnlineUserSortRow& a, const OnlineUserSortRow& b) {
  if (!a.has_ip() || !b.has_ip()) return a.has_ip() <=> b.has_ip();
  const int heads = std::memcmp(a.ip_head().data(), b.ip_head().data(), a.ip_head().size());
  if (heads != 0) return heads <=> 0;
  return bytes(*a.fields().ip_address, *b.fields().ip_address);
}

std::strong_ordering compare_key(OnlineSortKey key, const LevelRanks& ranks, const OnlineUserSortRow& row_a,
                                 const OnlineUserSortRow& row_b) {
  const OnlineUserFields& a = row_a.fields();
  const OnlineUserFields& b = row_b.fields();
  switch (key) {
    case OnlineSortKey::Name: return bytes(a.order_key, b.order_key);
    case OnlineSortKey::Speed: return bytes(a.reported_speed, b.reported_speed);
    case OnlineSortKey::Server: return bytes(a.server_name, b.server_name);
    case OnlineSortKey::Software: return bytes(a.client_software, b.client_software);
    case OnlineSortKey::Shared: return a.shared_file_count <=> b.shared_file_count;
    case OnlineSortKey::Level: return rank_of(ranks, a.level_name) <=> rank_of(ranks, b.level_name);
    case OnlineSortKey::Ip: return compare_ips(row_a, row_b);
  }
  return std::strong_ordering::equal;
}

}  // namespace

OnlineUserSortRow::OnlineUserSortRow(const OnlineUserFields& fields)
    : fields_(&fields), has_ip_(fields.ip_address.has_value()) {
  if (has_ip_) {
    std::copy_n(fields.ip_address->data(), std::min(fields.ip_address->size(), ip_head_.size()), ip_head_.begin());
  }
}

std::expected<std::optional<OnlineSort>, InvalidSort> parse_online_sort(std::optional<std::string_view> sort,
                                                                        std::optional<std::string_view> direction) {
  if (!sort) {
    if (direction) return std::unexpected(InvalidSort{});
    return std::nullopt;
  }
  OnlineSort parsed;
  bool known = false;
  for (const auto& [word, key] : kKeys) {
    if (word == *sort) {
      parsed.key = key;
      known = true;
    }
  }
  if (!known) return std::unexpected(InvalidSort{});
  if (direction && *direction == "desc") {
    parsed.direction = SortDirection::Descending;
  } else if (direction && *direction != "asc") {
    return std::unexpected(InvalidSort{});
  }
  return parsed;
}

bool compare_online_users(const OnlineSort& sort, const LevelRanks& ranks, const OnlineUserSortRow& a,
                          const OnlineUserSortRow& b) {
  const std::strong_ordering order = compare_key(sort.key, ranks, a, b);
  if (order != 0) return sort.direction == SortDirection::Ascending ? order < 0 : order > 0;
  return a.fields().order_key.compare(b.fields().order_key) < 0;
}

}  // namespace korvane::admin_management
