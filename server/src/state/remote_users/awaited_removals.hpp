#pragma once
// The names whose local sessions a collision with a linked server's user just ended, each kept
// until that link's removal of the name (the other server's own end of the collision) has
// arrived, the link has gone, or a few seconds have passed. A login of such a name is refused
// meanwhile: the removal, which names only the name, would otherwise end it as it arrived.
// Owned by the remote-user directory; any thread may call it, its lock is a leaf.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvane::remote_user_directory {

class AwaitedRemovals {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a removal is awaited at most: far past a link's round trip, short for a user who
  // logs in again.
  static constexpr Clock::duration kBound = std::chrono::seconds(3);

  // The link (its session generation) whose user ended the name's local sessions at `now`.
  void await(std::string_view nickname, std::uint64_t link, Clock::time_point now);
  // The link's removal of the name arrived; a name it was not awaited for is passed over.
  void arrived(std::string_view nickname, std::uint64_t link);
  // The link is gone: nothing more comes from it.
  void link_ended(std::uint64_t link);
  // Whether a removal of the name is still awaited at `now`.
  [[nodiscard]] bool awaited(std::string_view nickname, Clock::time_point now) const;

 private:
  struct Awaited {
    std::uint64_t link = 0;
    Clock::time_point until;
  };

  // Every entry `drop` holds for goes, and every name left without one; under the lock.
  template <class Drop>
  void drop_where(Drop drop);

  mutable std::mutex mutex_;
  // By name key; a name's entries pass their bound only as the name is next looked at, so the
  // table holds at most the names collided with in the last few seconds, plus the ones nobody
  // asked about since.
  mutable std::unordered_map<std::string, std::vector<Awaited>> by_name_;
};

}  // namespace korvane::remote_user_directory
