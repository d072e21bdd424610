#include "links/runtime/pending_user_publications.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "name_key.hpp"
#include "rt/tasks/branch.hpp"

namespace korvane::server_link {

void PendingUserPublications::note_queued(std::string_view nickname) {
  std::lock_guard held{mutex_};
  if (closed_) return;
  pending_[encoding::lowercase_chars(nickname)].count += 1;
  pending_names_.store(pending_.size(), std::memory_order_release);
}

void PendingUserPublications::note_published(std::string_view nickname) {
  std::shared_ptr<rt::Notify> settled;
  {
    std::lock_guard held{mutex_};
    const auto found = pending_.find(encoding::lowercase_chars(nickname));
    if (found == pending_.end()) return;
    if (--found->second.count != 0) return;
    settled = std::move(found->second.settled);
    pending_.erase(found);
    pending_names_.store(pending_.size(), std::memory_order_release);
  }
  settled->notify_waiters();
}

void PendingUserPublications::close() {
  std::vector<std::shared_ptr<rt::Notify>> settled;
  {
    std::lock_guard held{mutex_};
    closed_ = true;
    for (auto& [name, pending] : pending_) settled.push_back(std::move(pending.settled));
    pending_.clear();
    pending_names_.store(0, std::memory_order_release);
  }
  for (const auto& notify : settled) notify->notify_waiters();
}

bool PendingUserPublications::settled(std::string_view nickname) const {
  std::lock_guard held{mutex_};
  return closed_ || !pending_.contains(encoding::lowercase_chars(nickname));
}

rt::Awaitable<void> PendingUserPublications::until_settled(std::string nickname) const {
  const std::string key = encoding::lowercase_chars(nickname);
  for (;;) {
    // Registered under the lock that the last publication takes before it tells the name's
    // waiters, so one noted between the check and the wait still wakes it.
    std::optional<rt::Notified> published;
    {
      std::lock_guard held{mutex_};
      const auto found = pending_.find(key);
      if (!closed_ && found != pending_.end()) published.emplace(found->second.settled->notified());
    }
    if (!published) co_return;
    auto waiting = rt::wait(std::move(*published));
    co_await std::move(waiting);
  }
}

}  // namespace korvane::server_link
