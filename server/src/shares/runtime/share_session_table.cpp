#include "shares/runtime/share_session_table.hpp"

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

}  // namespace korvane::shares
