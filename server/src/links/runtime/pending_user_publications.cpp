#include "links/runtime/pending_user_publications.hpp"

#include <utility>

#include "name_key.hpp"
#include "rt/tasks/branch.hpp"

namespace korvane::server_link {

void PendingUserPublications::note_queued(std::string_view nickname) {
  std::lock_guard held{mutex_};
  if (closed_) return;
  pending_[encoding::lowercase_chars(nickname)] += 1;
}

void PendingUserPublications::note_published(std::string_view nickname) {
  {
    std::lock_guard held{mutex_};
    const auto found = pending_.find(encoding::lowercase_chars(nickname));
    if (found == pending_.end()) return;
    if (--found->second == 0) pending_.erase(found);
  }
  published_.notify_waiters();
}

void PendingUserPublications::close() {
  {
    std::lock_guard held{mutex_};
    closed_ = true;
    pending_.clear();
  }
  published_.notify_waiters();
}

bool PendingUserPublications::settled(std::string_view nickname) const {
  std::lock_guard held{mutex_};
  return closed_ || !pending_.contains(encoding::lowercase_chars(nickname));
}

rt::Awaitable<void> PendingUserPublications::until_settled(std::string nickname) const {
  for (;;) {
    // Registered before the check, so a publication noted between the two still wakes it.
    rt::Notified published = published_.notified();
    if (settled(nickname)) co_return;
    auto waiting = rt::wait(std::move(published));
    co_await std::move(waiting);
  }
}

}  // namespace korvane::server_link
