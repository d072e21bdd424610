#include "state/remote_users/awaited_removals.hpp"

#include <algorithm>
#include <iterator>

#include "name_key.hpp"

namespace korvane::remote_user_directory {

template <class Drop>
void AwaitedRemovals::drop_where(Drop drop) {
  for (auto at = by_name_.begin(); at != by_name_.end();) {
    std::erase_if(at->second, drop);
    at = at->second.empty() ? by_name_.erase(at) : std::next(at);
  }
}

void AwaitedRemovals::add(std::string_view nickname, Awaited awaited, Clock::time_point now) {
  std::lock_guard held{mutex_};
  // Names left behind by servers that never answered go as the table is written.
  drop_where([&](const Awaited& entry) { return entry.until <= now; });
  auto& entries = by_name_[encoding::lowercase_chars(nickname)];
  std::erase_if(entries, [&](const Awaited& entry) {
    return entry.server == awaited.server && entry.from_another == awaited.from_another;
  });
  entries.push_back(awaited);
}

void AwaitedRemovals::await(std::string_view nickname, std::uint64_t link, std::int32_t origin,
                            Clock::time_point now) {
  add(nickname, {link, origin, false, now + kBound}, now);
}

void AwaitedRemovals::await_onward(std::string_view nickname, std::uint64_t link, std::int32_t origin,
                                   Clock::time_point now) {
  add(nickname, {link, origin, false, now + kBound}, now);
}

void AwaitedRemovals::await_after_removal(std::string_view nickname, std::uint64_t link, std::int32_t kicker,
                                          Clock::time_point now) {
  add(nickname, {link, kicker, true, now + kBound}, now);
}

void AwaitedRemovals::arrived(std::string_view nickname, std::int32_t origin) {
  std::lock_guard held{mutex_};
  const auto found = by_name_.find(encoding::lowercase_chars(nickname));
  if (found == by_name_.end()) return;
  std::erase_if(found->second, [&](const Awaited& awaited) { return awaited.answered_by(origin); });
  if (found->second.empty()) by_name_.erase(found);
}

void AwaitedRemovals::link_ended(std::uint64_t link) {
  std::lock_guard held{mutex_};
  drop_where([&](const Awaited& awaited) { return awaited.link == link; });
}

bool AwaitedRemovals::awaited(std::string_view nickname, Clock::time_point now) const {
  std::lock_guard held{mutex_};
  const auto found = by_name_.find(encoding::lowercase_chars(nickname));
  if (found == by_name_.end()) return false;
  std::erase_if(found->second, [&](const Awaited& awaited) { return awaited.until <= now; });
  if (!found->second.empty()) return true;
  by_name_.erase(found);
  return false;
}

}  // namespace korvane::remote_user_directory
