#pragma once
// How the last link of each server ended, for the relink decisions: close kind 3 (lost), 4
// (ended by this side or the peer's removal) or 5 (an operator's disconnect), by server name
// with ASCII letters lower-cased. A later close of the same name replaces the earlier one. The
// configured hosts are always kept; any other name a peer announced counts against a bound and
// the least recently closed of them goes first, so announcements cannot grow the map.

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace korvane::server_link {

inline constexpr std::size_t kRecentlyClosedOtherNames = 1024;

class RecentlyClosedLinks {
 public:
  explicit RecentlyClosedLinks(std::set<std::string> configured_hosts = {},
                               std::size_t other_limit = kRecentlyClosedOtherNames);

  void record(std::string_view server_name, std::uint8_t close_kind);
  std::optional<std::uint8_t> close_kind(std::string_view server_name) const;
  std::size_t size() const;

 private:
  struct Other {
    std::uint8_t kind = 0;
    std::list<std::string>::iterator age;
  };

  const std::set<std::string> configured_;  // lower-cased
  const std::size_t other_limit_;
  mutable std::mutex mutex_;
  std::map<std::string, std::uint8_t> configured_kinds_;
  std::map<std::string, Other> others_;
  std::list<std::string> other_ages_;  // the most recent first
};

}  // namespace korvane::server_link
