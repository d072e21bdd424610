#pragma once
// The names whose local sessions a linked server's user just ended, or that two linked servers'
// users just claimed at once here, each kept until the removal of the name that is still on its
// way has arrived, the link it comes over has gone, or a few seconds have passed. A login of such
// a name is refused meanwhile: the removal, which names only the name, would otherwise end it as
// it arrived.
// Three ends are awaited. A collision here with a user of server S: S ends its own user too and
// sends its removal, over whatever servers lie between (a server in the middle may have sent
// one of its own first). Two linked servers' users of one name met here: each of the two servers
// ends its own as the other's record, passed on from here, reaches it, and sends its removal. A
// removal from server K that ended sessions here: K saw this server's user collide with another
// server's, whose own removal (or its user's record, then the removal) follows; any removal of
// the name from a server other than K is that one.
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
  // How long a removal is awaited at most: far past a round trip over a few links, short for a
  // user who logs in again.
  static constexpr Clock::duration kBound = std::chrono::seconds(3);

  // The name's sessions here ended at `now` for a user of server `origin`, heard over `link`
  // (its session generation): `origin`'s removal of the name is awaited.
  void await(std::string_view nickname, std::uint64_t link, std::int32_t origin, Clock::time_point now);
  // The user of server `origin`, heard over `link`, met another linked server's user of the name
  // here at `now` and both were dropped: `origin`'s removal of its own is awaited.
  void await_onward(std::string_view nickname, std::uint64_t link, std::int32_t origin, Clock::time_point now);
  // A removal of the name from server `kicker`, heard over `link`, ended its sessions here at
  // `now`: a removal from any other server is awaited.
  void await_after_removal(std::string_view nickname, std::uint64_t link, std::int32_t kicker,
                           Clock::time_point now);
  // A removal of the name from server `origin` arrived; what it does not answer is kept.
  void arrived(std::string_view nickname, std::int32_t origin);
  // The link is gone: nothing more comes over it.
  void link_ended(std::uint64_t link);
  // Whether a removal of the name is still awaited at `now`.
  [[nodiscard]] bool awaited(std::string_view nickname, Clock::time_point now) const;

 private:
  struct Awaited {
    std::uint64_t link = 0;
    std::int32_t server = 0;
    bool from_another = false;  // answered by a removal from any server but `server`
    Clock::time_point until;
    [[nodiscard]] bool answered_by(std::int32_t origin) const { return from_another ? origin != server : origin == server; }
  };

  void add(std::string_view nickname, Awaited awaited, Clock::time_point now);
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
