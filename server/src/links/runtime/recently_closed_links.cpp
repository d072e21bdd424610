#include "links/runtime/recently_closed_links.hpp"

#include <utility>

#include "ascii_case.hpp"
#include "base/lock_rank/lock_rank.hpp"

namespace korvane::server_link {
namespace {

std::set<std::string> lowered(std::set<std::string> names) {
  std::set<std::string> result;
  for (const auto& name : names) result.insert(encoding::ascii_lowercase(name));
  return result;
}

}  // namespace

RecentlyClosedLinks::RecentlyClosedLinks(std::set<std::string> configured_hosts, std::size_t other_limit)
    : configured_(lowered(std::move(configured_hosts))), other_limit_(other_limit) {}

void RecentlyClosedLinks::record(std::string_view server_name, std::uint8_t close_kind) {
  std::string key = encoding::ascii_lowercase(server_name);
  lock_rank::RankedLock lock{mutex_, lock_rank::LockRank::LinkBookkeeping};
  if (configured_.contains(key)) {
    configured_kinds_[std::move(key)] = close_kind;
    return;
  }
  if (const auto found = others_.find(key); found != others_.end()) {
    found->second.kind = close_kind;
    other_ages_.splice(other_ages_.begin(), other_ages_, found->second.age);
    return;
  }
  if (other_limit_ == 0) return;
  if (others_.size() >= other_limit_) {
    others_.erase(other_ages_.back());
    other_ages_.pop_back();
  }
  other_ages_.push_front(key);
  others_.emplace(std::move(key), Other{close_kind, other_ages_.begin()});
}

std::optional<std::uint8_t> RecentlyClosedLinks::close_kind(std::string_view server_name) const {
  const std::string key = encoding::ascii_lowercase(server_name);
  lock_rank::RankedLock lock{mutex_, lock_rank::LockRank::LinkBookkeeping};
  if (const auto found = configured_kinds_.find(key); found != configured_kinds_.end()) return found->second;
  if (const auto found = others_.find(key); found != others_.end()) return found->second.kind;
  return std::nullopt;
}

std::size_t RecentlyClosedLinks::size() const {
  lock_rank::RankedLock lock{mutex_, lock_rank::LockRank::LinkBookkeeping};
  return configured_kinds_.size() + others_.size();
}

}  // namespace korvane::server_link
