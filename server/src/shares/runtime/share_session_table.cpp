#include "shares/runtime/share_session_table.hpp"

#include "shares/runtime/share_spool.hpp"

namespace korvane::shares {

std::expected<void, ShareError> register_share_session(ShareSessionTable& table, const SessionHandle& session) {
  std::lock_guard lock(table.mutex_);
  auto found = table.entries_.find(session.id);
  if (found != table.entries_.end() && found->second.generation >= session.generation) {
    return std::unexpected(ShareError::of_kind(ShareErrorKind::SessionStale));
  }
  table.entries_[session.id] = ShareSessionTable::Entry{session.generation, true};
  return {};
}

bool unregister_share_session(ShareSessionTable& table, const SessionHandle& session) {
  std::lock_guard lock(table.mutex_);
  auto found = table.entries_.find(session.id);
  if (found == table.entries_.end() || found->second.generation != session.generation || !found->second.active) {
    return false;
  }
  table.entries_.erase(found);
  return true;
}

bool is_share_session_current(const ShareSessionTable& table, const SessionHandle& session) {
  std::lock_guard lock(table.mutex_);
  auto found = table.entries_.find(session.id);
  return found != table.entries_.end() && found->second.generation == session.generation && found->second.active;
}

void attach_share_session_spool(ShareSessionTable& table, const SessionHandle& session,
                                std::weak_ptr<const ShareSpool> spool) {
  std::lock_guard lock(table.mutex_);
  auto found = table.entries_.find(session.id);
  if (found != table.entries_.end() && found->second.generation == session.generation) {
    found->second.spool = std::move(spool);
  }
}

bool share_upload_in_progress(const ShareSessionTable& table, const SessionHandle& session) {
  std::shared_ptr<const ShareSpool> spool;
  {
    std::lock_guard lock(table.mutex_);
    auto found = table.entries_.find(session.id);
    if (found == table.entries_.end() || found->second.generation != session.generation) return false;
    spool = found->second.spool.lock();
  }
  // The spool's own counters are read after the table's lock is let go.
  return spool && (spool->pending_count() > 0 || spool->spooled_items() > 0);
}

}  // namespace korvane::shares
