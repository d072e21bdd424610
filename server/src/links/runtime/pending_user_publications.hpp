#pragma once
// The logins and logouts of this server's users still on their way to the linked servers. The
// start-up notes each one the registry hands the user-lifecycle pusher to publish, as it goes on
// the pusher's queue (so before the login is answered); the pusher's publication notes it again
// once its record or removal is queued on the links, or has failed. A join of a user that is
// flooded to the links waits first until none of the user's is on its way: a linked server that
// read the join before the login would drop it as a stranger's, and keep the user out of the
// channel for good. Any thread may call it; its lock is a leaf.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "rt/awaitable.hpp"
#include "rt/sync/notify.hpp"

namespace korvane::server_link {

class PendingUserPublications {
 public:
  // One more of the name's logins or logouts is on its way; called in the pusher's queue order.
  void note_queued(std::string_view nickname);
  // One of the name's is published (or given up); a name never noted is passed over.
  void note_published(std::string_view nickname);
  // Nobody publishes any more (the pusher has stopped): no wait lasts from now on.
  void close();
  // Whether none of the name's logins or logouts is on its way, or the publisher has stopped.
  bool settled(std::string_view nickname) const;
  // Until settled(nickname).
  rt::Awaitable<void> until_settled(std::string nickname) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::uint64_t> pending_;  // name key → how many on their way
  bool closed_ = false;
  rt::Notify published_;
};

}  // namespace korvane::server_link
