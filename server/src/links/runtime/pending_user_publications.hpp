#pragma once
// The logins and logouts of this server's users still on their way to the linked servers. The
// start-up notes each one the registry hands the user-lifecycle pusher to publish, as it goes on
// the pusher's queue (so before the login is answered); the pusher's publication notes it again
// once its record or removal is queued on the links, or has failed. What a user does that reaches
// the links waits first until none of the user's is on its way: a session's commands (command
// execution holds each until then) and the joins the server makes for a user. A linked server
// that read a message, a request or a join before the login would drop it as a stranger's. Any
// thread may call it; its lock is a leaf.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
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
  // Whether any name has a login or logout on its way, without the lock: a caller that saw its
  // own user's login answered after it was noted sees it here too.
  bool any_pending() const { return pending_names_.load(std::memory_order_acquire) != 0; }
  // Whether none of the name's logins or logouts is on its way, or the publisher has stopped.
  bool settled(std::string_view nickname) const;
  // Until settled(nickname). Only the publications of that name wake it.
  rt::Awaitable<void> until_settled(std::string nickname) const;

 private:
  struct Pending {
    std::uint64_t count = 0;  // how many on their way
    std::shared_ptr<rt::Notify> settled = std::make_shared<rt::Notify>();  // told as it reaches 0
  };

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Pending> pending_;  // by name key
  std::atomic<std::size_t> pending_names_{0};          // pending_.size(), written under the lock
  bool closed_ = false;
};

}  // namespace korvane::server_link
