// The removal of a session from the registry: its withdrawal from the presence index, the
// write-back of its account's totals and the entry's end.
#include "state/session_registry/session_registry.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "state/session_registry/registry_state.hpp"

namespace korvane::session_registry {

// ---- removal ----

std::expected<bool, SessionRegistryError> SessionRegistry::withdraw_from_index(const SessionHandle& handle) {
  std::optional<PublishTarget> target;
  auto found = with_state_mut([&](RegistryState& state) {
    auto* entry = state.find_entry_by_handle(handle);
    if (!entry) return false;
    entry->reservation_open->store(false, std::memory_order_release);
    auto owner = state.sessions.find(handle.id);
    auto key = index_key(owner->second, handle.id);
    if (!state.erase_index_key(key, entry->committed && entry->committed->identity.level == kLevelConsole)) return true;
    target = queue_index_change(state, IndexChange{std::move(key), std::nullopt});
    return true;
  });
  if (!found) return std::unexpected(found.error());
  if (target) {
    if (auto published = publish_and_wait(*target); !published) return std::unexpected(published.error());
  }
  return *found;
}

std::expected<RemovalPreparation, SessionRegistryError> SessionRegistry::prepare_session_removal(
    const SessionHandle& handle, bool force, bool emit_event) {
  if (auto withdrawn = withdraw_from_index(handle); !withdrawn) return std::unexpected(withdrawn.error());
  auto guard = state_mutex_.lock();
  if (!guard) return std::unexpected(guard.error());
  auto& state = *state_;
  auto* entry = state.find_entry_by_handle(handle);
  if (!entry) return RemovalPreparation();
  if (entry->cleanup_in_progress && !force) return std::unexpected(SessionRegistryError::CleanupInProgress);
  std::unique_ptr<LifecycleSlot> slot;
  if (emit_event && entry->committed) {
    auto acquired = acquire_lifecycle_slot();
    if (!acquired) return std::unexpected(acquired.error());
    slot = std::move(*acquired);
  }
  entry->cleanup_in_progress = true;
  PreparedRemoval removal;
  removal.name_key = state.sessions.at(handle.id);
  removal.handle = handle;
  removal.committed = entry->is_committed();
  if (entry->committed) {
    const auto& identity = entry->committed->identity;
    removal.identity = identity;
    removal.peer_address = entry->committed->peer_address;
    if (identity.user_id) {
      removal.write_back = PreparedRemoval::WriteBack{*identity.user_id, identity.downloads_total,
                                                      identity.uploads_total};
    }
  }
  removal.channels = std::exchange(entry->channels, {});
  removal.store = store_;
  removal.slot = std::move(slot);
  return RemovalPreparation(std::move(removal));
}

void SessionRegistry::write_back_session(const PreparedRemoval& removal) {
  if (!removal.store) return;
  if (removal.write_back) {
    auto written = removal.store->write_transfer_totals(removal.write_back->user_id, removal.write_back->downloads,
                                                        removal.write_back->uploads);
    if (!written) write_registry_line("KORVANE_SESSION_TRANSFER_TOTALS_DEGRADED error=" + written.error());
  }
  if (removal.committed && removal.identity && removal.identity->user_id &&
      removal.identity->level >= kLevelModerator) {
    auto written = removal.store->write_cloak_state(*removal.identity->user_id, removal.identity->cloaked);
    if (!written) write_registry_line("KORVANE_SESSION_CLOAK_STATE_DEGRADED error=" + written.error());
  }
}

std::expected<void, SessionRegistryError> SessionRegistry::finish_session_removal(const SessionHandle& handle,
                                                                                  PreparedRemoval removal) {
  auto order = lifecycle_order_lock_.lock();
  if (!order) return std::unexpected(order.error());
  PublishTarget target;
  bool last_terminal = false;
  {
    auto guard = state_mutex_.lock();
    if (!guard) return std::unexpected(guard.error());
    auto& state = *state_;
    auto users_at = state.users.find(removal.name_key);
    if (users_at == state.users.end()) return {};
    auto& entries = users_at->second;
    auto at = std::find_if(entries.begin(), entries.end(), [&](const SessionEntry& entry) {
      return entry.id == handle.id && entry.generation == handle.generation && entry.cleanup_in_progress;
    });
    if (at == entries.end()) return {};
    SessionEntry removed = std::move(*at);
    entries.erase(at);
    for (const auto& record : removed.hotlist) forget_hotlist_listing(state, record.name_key);
    removed.reservation_open->store(false, std::memory_order_release);
    last_terminal = std::none_of(entries.begin(), entries.end(),
                                 [](const SessionEntry& entry) { return entry.is_committed(); });
    if (entries.empty()) state.users.erase(users_at);
    state.sessions.erase(handle.id);
    state.revision += 1;
    if (!removed.committed) return {};
    auto key = index_key(removal.name_key, handle.id);
    state.erase_index_key(key, removed.committed->identity.level == kLevelConsole);
    target = queue_index_change(state, IndexChange{std::move(key), std::nullopt});
    guard->unlock();
    // `removed` (its password and egress clone) is released here, outside `state`.
  }
  // The entry is gone whether or not the publication succeeds: observers forget it first.
  if (removal_observer_set_.load(std::memory_order_acquire)) removal_observer_->session_removed(removal.name_key, handle);
  if (auto published = publish_and_wait(target); !published) return std::unexpected(published.error());
  if (!removal.slot || !removal.identity) return {};
  queue_lifecycle_delivery([slot = std::move(removal.slot),
                            event = LifecycleEvent{handle, std::move(*removal.identity),
                                                   removal.peer_address.value_or(PeerAddress{}),
                                                   LifecycleEvent::kLogout, last_terminal,
                                                   std::move(removal.channels)}]() mutable {
    slot->emit(std::move(event));
  });
  order->unlock();
  return deliver_lifecycle_queue();
}

std::expected<void, SessionRegistryError> SessionRegistry::remove_locked_lifecycle(const SessionHandle& handle,
                                                                                   bool emit_event) {
  auto prepared = prepare_session_removal(handle, false, emit_event);
  if (!prepared) return std::unexpected(prepared.error());
  if (!*prepared) return {};
  write_back_session(**prepared);
  return finish_session_removal(handle, std::move(**prepared));
}

std::expected<void, SessionRegistryError> SessionRegistry::unregister_session(const SessionHandle& handle,
                                                                              bool emit_event) {
  auto lifecycle = lifecycle_lock_.lock();
  if (!lifecycle) return std::unexpected(lifecycle.error());
  return remove_locked_lifecycle(handle, emit_event);
}

std::expected<void, SessionRegistryError> SessionRegistry::remove_session_now(const SessionHandle& handle,
                                                                              bool emit_event) {
  return remove_locked_lifecycle(handle, emit_event);
}

}  // namespace korvane::session_registry
