#include "state/session_registry/lifecycle/collision_removal.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include "name_key.hpp"
#include "state/session_registry/registry_state.hpp"

namespace korvane::session_registry {

namespace {

// The frame, then the session's end, queued behind whatever the session has still to write:
// false when there is no frame or the egress refuses either (the caller stops the session then).
bool tell_why_then_end(const UserEgress& egress, std::optional<protocol::Bytes> why) {
  if (!why) return false;
  if (!try_send_user_egress(egress, EgressMessage::one_frame(std::move(*why)))) return false;
  return try_send_user_egress(egress, EgressMessage::shutdown()).has_value();
}

}  // namespace

CollisionRemovalBatch::CollisionRemovalBatch(SessionRegistry& registry, RegistryMutex::Guard order,
                                             RegistryMutex::Guard state)
    : registry_(&registry), order_(std::move(order)), state_(std::move(state)) {}

CollisionRemovalBatch::CollisionRemovalBatch(CollisionRemovalBatch&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)),
      order_(std::move(other.order_)),
      state_(std::move(other.state_)),
      removals_(std::move(other.removals_)),
      write_backs_(std::move(other.write_backs_)),
      new_index_(std::move(other.new_index_)),
      why_(std::move(other.why_)) {
  other.order_.reset();
  other.state_.reset();
}

CollisionRemovalBatch::~CollisionRemovalBatch() {
  if (registry_) registry_->complete_collision_removal(*this);
}

std::vector<std::string> CollisionRemovalBatch::removed_name_keys() const {
  std::vector<std::string> keys;
  for (const auto& removal : removals_) {
    if (keys.empty() || keys.back() != removal.name_key) keys.push_back(removal.name_key);
  }
  return keys;
}

std::expected<CollisionRemovalBatch, SessionRegistryError> SessionRegistry::begin_collision_removal(
    std::span<const std::string> user_names, const db::MainDatabase& database) {
  // The caller writes the totals back into its database: it must be the one the registry's own
  // removals write to. Paths compare element by element.
  if (store_) {
    const std::filesystem::path* own = store_->database_path();
    if (own && *own != database.path()) return std::unexpected(SessionRegistryError::TransferPersistenceFailed);
  }
  auto order = lifecycle_order_lock_.lock();
  if (!order) return std::unexpected(order.error());
  auto guard = state_mutex_.lock();
  if (!guard) return std::unexpected(guard.error());
  const RegistryState& state = *state_;
  // With nothing queued and no publisher, the index computed here is what a publisher would
  // produce after the removals, so the completion can install it directly.
  if (state.publisher_active || !state.pending_index_changes.empty()) {
    return std::unexpected(SessionRegistryError::CleanupInProgress);
  }

  std::vector<CollisionRemovalBatch::Removal> removals;
  std::vector<CollisionRemovalBatch::WriteBack> write_backs;
  std::vector<IndexChange> index_removals;
  std::unordered_set<std::string> seen;
  const bool writes_back = store_ != nullptr;
  for (const auto& name : user_names) {
    std::string key = encoding::lowercase_chars(name);
    if (!seen.insert(key).second) continue;
    const UserSessions* entries = state.user_entries(key);
    if (!entries) continue;
    if (std::ranges::any_of(*entries, [](const SessionEntry& entry) { return entry.cleanup_in_progress; })) {
      return std::unexpected(SessionRegistryError::CleanupInProgress);
    }
    // One write-back per run of entries since the last reserved one: a reserved entry between
    // two terminals starts a new run.
    bool taken_in_run = false;
    for (const SessionEntry& entry : *entries) {
      if (!entry.committed) {
        taken_in_run = false;
        removals.push_back({key, entry.id, entry.generation, std::nullopt});
        continue;
      }
      index_removals.push_back(IndexChange{index_key(key, entry.id), std::nullopt});
      const auto& identity = entry.committed->identity;
      if (writes_back && !taken_in_run && identity.user_id) {
        write_backs.push_back({*identity.user_id, identity.uploads_total, identity.downloads_total});
        taken_in_run = true;
      }
      removals.push_back({key, entry.id, entry.generation, entry.committed->egress, identity.utf8_text});
    }
  }

  auto new_index = std::make_shared<const PresenceIndex>(state.published_index->with_changes(std::move(index_removals)));
  CollisionRemovalBatch batch(*this, std::move(*order), std::move(*guard));
  batch.removals_ = std::move(removals);
  batch.write_backs_ = std::move(write_backs);
  batch.new_index_ = std::move(new_index);
  return batch;
}

void SessionRegistry::finish_collision_removal(CollisionRemovalBatch batch) {
  // The batch's release completes it.
  static_cast<void>(batch);
}

void SessionRegistry::abandon_collision_removal(CollisionRemovalBatch batch) {
  batch.registry_ = nullptr;
  batch.state_.reset();
  batch.order_.reset();
}

void SessionRegistry::complete_collision_removal(CollisionRemovalBatch& batch) {
  batch.registry_ = nullptr;
  RegistryState& state = *state_;
  // Every listed entry is still here, since the batch has held `state` since it was prepared. A
  // batch that finds one missing is broken: nothing of it is applied.
  const bool whole = std::ranges::all_of(batch.removals_, [&](const CollisionRemovalBatch::Removal& removal) {
    return state.find_entry_by_handle(SessionHandle{removal.id, removal.generation}) != nullptr;
  });
  std::vector<SessionHandle> removed_committed;
  std::vector<SessionEntry> removed_entries;
  // Each ended session's logout, as an ordinary logout would emit it: the guild's peers, the
  // operation log and the online rates hear of these departures only through such events.
  std::vector<LifecycleDelivery> logouts;
  // The slot is reserved under `state`, as a removal's always is; a full or closed queue costs
  // the event, never the removal.
  const auto logout_delivery = [this](SessionEntry& removed, bool last_terminal) -> std::optional<LifecycleDelivery> {
    auto slot = acquire_lifecycle_slot();
    if (!slot) {
      write_registry_line("KORVANE_SESSION_COLLISION_DEGRADED error_id=collision-logout-slot");
      return std::nullopt;
    }
    if (!*slot) return std::nullopt;
    LifecycleEvent event{removed.handle(), removed.committed->identity, removed.committed->peer_address,
                         LifecycleEvent::kLogout, last_terminal, std::exchange(removed.channels, {}), true};
    return LifecycleDelivery([slot = std::move(*slot), event = std::move(event)]() mutable {
      slot->emit(std::move(event));
    });
  };
  if (whole) {
    for (const auto& removal : batch.removals_) {
      auto users_at = state.users.find(removal.name_key);
      auto& entries = users_at->second;
      auto at = std::ranges::find_if(entries, [&](const SessionEntry& entry) {
        return entry.id == removal.id && entry.generation == removal.generation;
      });
      SessionEntry removed = std::move(*at);
      entries.erase(at);
      for (const auto& record : removed.hotlist) forget_hotlist_listing(state, record.name_key);
      removed.reservation_open->store(false, std::memory_order_release);
      // Every entry of the name goes: the last committed one is the name's last terminal.
      const bool last_terminal = std::ranges::none_of(entries, [](const SessionEntry& entry) {
        return entry.is_committed();
      });
      if (entries.empty()) state.users.erase(users_at);
      state.sessions.erase(removal.id);
      if (removed.committed) {
        state.erase_index_key(index_key(removal.name_key, removal.id),
                              removed.committed->identity.level == kLevelConsole);
        removed_committed.push_back(removed.handle());
        if (auto delivery = logout_delivery(removed, last_terminal)) logouts.push_back(std::move(*delivery));
      }
      state.revision += 1;
      removed_entries.push_back(std::move(removed));
    }
    state.published_index = std::move(batch.new_index_);
    state.published_revision = state.revision;
    snapshot_published_.notify_all();
  } else {
    write_registry_line("KORVANE_SESSION_COLLISION_DEGRADED error_id=collision-batch-incomplete");
  }
  batch.state_.reset();
  // The removed entries (their passwords and egress clones) are released outside `state`;
  // tables keyed by sessions forget them while the order lock still holds.
  removed_entries.clear();
  if (removal_observer_set_.load(std::memory_order_acquire)) {
    for (const auto& removal : batch.removals_) {
      const SessionHandle handle{removal.id, removal.generation};
      if (std::ranges::find(removed_committed, handle) != removed_committed.end()) {
        removal_observer_->session_removed(removal.name_key, handle);
      }
    }
  }
  // Queued in the order of the registry changes, handed over once the order lock is released.
  for (auto& delivery : logouts) queue_lifecycle_delivery(std::move(delivery));
  batch.order_.reset();
  if (!logouts.empty() && !deliver_lifecycle_queue()) {
    write_registry_line("KORVANE_SESSION_COLLISION_DEGRADED error_id=collision-logout-delivery");
  }
  if (!whole) return;
  for (auto& removal : batch.removals_) {
    if (!removal.egress) continue;
    if (!tell_why_then_end(*removal.egress, batch.why_ ? batch.why_(removal.utf8) : std::nullopt) &&
        !removal.egress->stop_signal.send(true)) {
      write_registry_line("KORVANE_SESSION_COLLISION_CANCEL_DEGRADED");
    }
    removal.egress.reset();
  }
}

}  // namespace korvane::session_registry
