#pragma once
// The one ordering of the console's online-user page: the sort key and direction read from the
// `sort` and `direction` query values, and the comparison every sort of the page's rows uses
// (the key, reversed when descending, then the row's hidden order key ascending: the folded
// name, a NUL and the entry id, unique per row, so that paging by row count is stable). Pure.

#include <array>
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
// outlives the sort).
struct OnlineUserFields {
  std::string_view name;
  std::string_view level_name;
  std::string_view reported_speed;
  std::uint64_t shared_file_count = 0;
  std::string_view server_name;
  std::string_view client_software;
  std::optional<std::string_view> ip_address;
  // The folded user name, a NUL and the row's entry id: "alice" before "Bob".
  std::string_view order_key;
};

// What the page sorts: its row's fields by address, and the first bytes of the row's IP address
// kept inline, so that a sort by "ip" orders nearly every pair without reading the rows (an
// IPv4 address fits whole). As small as a string, and trivially copied: a sort moves no text.
class OnlineUserSortRow {
 public:
  // `fields` must outlive the row.
  explicit OnlineUserSortRow(const OnlineUserFields& fields);

  const OnlineUserFields& fields() const { return *fields_; }
  bool has_ip() const { return has_ip_; }
  // The address's first bytes, zero after its end.
  const std::array<char, 15>& ip_head() const { return ip_head_; }

 private:
  const OnlineUserFields* fields_;
  std::array<char, 15> ip_head_{};
  bool has_ip_ = false;
};

// Level name to level number, built by the page; it holds every level name of the rows (a name
// missing from it ranks as 0).
using LevelRanks = std::map<std::string, std::uint8_t, std::less<>>;

// Whether `a` comes before `b`: "name" by the order key, other texts bytewise, "shared" as
// numbers, "level" by rank, "ip" with rows without an address smallest; descending reverses the
// key only; equal keys fall back to the order key ascending. A strict weak ordering, for
// std::sort.
bool compare_online_users(const OnlineSort& sort, const LevelRanks& ranks, const OnlineUserSortRow& a,
                          const OnlineUserSortRow& b);

}  // namespace korvane::admin_management
