#pragma once
// The one ordering of the console's online-user page: the sort key and direction read from the
// `sort` and `direction` query values, and the comparison every sort of the page's rows uses
// (the key, reversed when descending, then the user name ascending). Pure.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::admin_management {

enum class OnlineSortKey : std::uint8_t { Name, Level, Speed, Shared, Server, Software, Ip };
enum class SortDirection : std::uint8_t { Ascending, Descending };

struct OnlineSort {
  OnlineSortKey key = OnlineSortKey::Name;
  SortDirection direction = SortDirection::Ascending;
  friend bool operator==(const OnlineSort&, const OnlineSort&) = default;
};

// The page answers 400 "invalid_sort" for this.
struct InvalidSort {
  friend bool operator==(const InvalidSort&, const InvalidSort&) = default;
};
inline constexpr std::string_view kInvalidSortId = "invalid_sort";

// `sort` one of "name", "level", "speed", "shared", "server", "software", "ip" (exact bytes);
// `direction` "asc" (also when absent) or "desc", and only with `sort`. Neither: no sort.
[[nodiscard]] std::expected<std::optional<OnlineSort>, InvalidSort> parse_online_sort(
    std::optional<std::string_view> sort, std::optional<std::string_view> direction);

// The fields of an online-user row the ordering reads, as views of the page's own row (which
// outlives the sort): small and trivially copied, so a sort moves no text.
struct OnlineUserSortRow {
  std::string_view name;
  std::string_view level_name;
  std::string_view reported_speed;
  std::uint64_t shared_file_count = 0;
  std::string_view server_name;
  std::string_view client_software;
  std::optional<std::string_view> ip_address;
};

// Level name to level number, built by the page; it holds every level name of the rows (a name
// missing from it ranks as 0).
using LevelRanks = std::map<std::string, std::uint8_t, std::less<>>;

// Whether `a` comes before `b`: texts bytewise, "shared" as numbers, "level" by rank, "ip" with
// rows without an address smallest; descending reverses the key only; equal keys fall back to
// the name ascending. A strict weak ordering, for std::sort.
bool compare_online_users(const OnlineSort& sort, const LevelRanks& ranks, const OnlineUserSortRow& a,
                          const OnlineUserSortRow& b);

}  // namespace korvane::admin_management
