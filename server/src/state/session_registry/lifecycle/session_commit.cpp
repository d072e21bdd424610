// The registry's reservations of a name and their commits: the generation of each handle, the
// per-address connection limit and the new-login rate window checked inside the commit, and the
// entry's presence row.
#include "state/session_registry/session_registry.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "state/session_registry/registry_state.hpp"

namespace korvane::session_registry {
namespace {

constexpr std::uint64_t kGenerationExhausted = ~std::uint64_t{0};
constexpr auto kLoginWindow = std::chrono::seconds(60);

bool window_elapsed(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - start) >= kLoginWindow;
}

// One source for the per-address connection limit: the same IPv4 address, or the same IPv6 /64
// (one host is commonly handed a whole /64, so counting single IPv6 addresses would not limit it).
bool same_connection_source(const PeerAddress& a, const PeerAddress& b) {
  if (a.family != b.family) return false;
  const std::size_t prefix = a.family == PeerAddress::Family::V4 ? 4 : 8;
  return std::equal(a.bytes.begin(), a.bytes.begin() + prefix, b.bytes.begin());
}

std::uint64_t source_address_count(const UsersMap& users,
                                   const PeerAddress& candidate) {
  const PeerAddress wanted = normalise_peer_address(candidate);
  std::uint64_t count = 0;
  for (const auto& [key, entries] : users) {
    for (const auto& entry : entries) {
      if (!entry.committed || entry.committed->identity.level >= kLevelModerator) continue;
      if (same_connection_source(normalise_peer_address(entry.committed->peer_address), wanted)) ++count;
    }
  }
  return count;
}

}  // namespace

std::expected<bool, SessionRegistryError> SessionRegistry::source_address_limit_reached(const PeerAddress& address,
                                                                                        std::uint64_t limit) const {
  return with_state([&](const RegistryState& state) { return source_address_count(state.users, address) >= limit; });
}

namespace {

PresenceRow presence_row_from(const CommittedIdentity& identity, const PeerAddress& address) {
  return PresenceRow{identity.level,         identity.display_name, identity.secondary_text,
                     identity.stored_share_count, identity.ipv4_field,   address,
                     identity.cloaked,       identity.link_speed};
}

}  // namespace

PresenceRow presence_row_of(const SessionEntry& entry) {
  return presence_row_from(entry.committed->identity, entry.committed->peer_address);
}


// ---- reservation ----

std::expected<SessionHandle, SessionRegistryError> SessionRegistry::reserve_locked(RegistryState& state,
                                                                                   std::string_view name_key,
                                                                                   const SessionId& id,
                                                                                   bool append) {
  if (state.sessions.contains(id)) return std::unexpected(SessionRegistryError::SessionIdInUse);
  if (state.next_generation == kGenerationExhausted) {
    return std::unexpected(SessionRegistryError::GenerationExhausted);
  }
  const std::uint64_t generation = state.next_generation++;
  SessionEntry entry;
  entry.reservation_open = std::make_shared<std::atomic<bool>>(true);
  entry.id = id;
  entry.generation = generation;
  std::string key{name_key};
  state.sessions.emplace(id, key);
  // A new user's entry is made in the map's node; a name already there takes it only as a further
  // session.
  auto [user, added] = state.users.try_emplace(std::move(key));
  if (append || added) user->second.push_back(std::move(entry));
  state.revision += 1;
  return SessionHandle{id, generation};
}

std::expected<SessionHandle, SessionRegistryError> SessionRegistry::reserve_session(std::string_view name_key,
                                                                                    const SessionId& id) {
  auto reserved = with_state_mut([&](RegistryState& state) -> std::expected<SessionHandle, SessionRegistryError> {
    if (state.user_entries(name_key)) return std::unexpected(SessionRegistryError::UsernameUnavailable);
    return reserve_locked(state, name_key, id, false);
  });
  if (!reserved) return std::unexpected(reserved.error());
  return *reserved;
}

std::expected<SessionHandle, SessionRegistryError> SessionRegistry::reserve_additional_session(
    std::string_view name_key, const SessionId& id) {
  bool absent = false;
  auto reserved = with_state_mut([&](RegistryState& state) -> std::expected<SessionHandle, SessionRegistryError> {
    const auto* entries = state.user_entries(name_key);
    if (!entries) {
      absent = true;
      return SessionHandle{};
    }
    bool any_committed = false;
    for (const auto& entry : *entries) {
      if (!entry.committed) continue;
      any_committed = true;
      const auto& identity = entry.committed->identity;
      if (!identity.user_id || identity.level == kLevelConsole) {
        return std::unexpected(SessionRegistryError::UsernameUnavailable);
      }
    }
    if (!any_committed) return std::unexpected(SessionRegistryError::UsernameUnavailable);
    return reserve_locked(state, name_key, id, true);
  });
  if (!reserved) return std::unexpected(reserved.error());
  if (absent) return reserve_session(name_key, id);
  return *reserved;
}

std::expected<SessionHandle, SessionRegistryError> SessionRegistry::reserve_console_session(
    std::string_view name_key, const SessionId& id) {
  auto lifecycle = lifecycle_lock_.lock();
  if (!lifecycle) return std::unexpected(lifecycle.error());
  return reserve_session(name_key, id);
}

std::expected<bool, SessionRegistryError> SessionRegistry::new_login_rate_limit_reached(std::uint64_t limit) {
  const auto now = clock_->now();
  return with_state_mut([&](RegistryState& state) {
    if (!window_elapsed(state.login_window_start, now)) return state.login_window_count >= limit;
    state.login_window_start = now;
    state.login_window_count = 0;
    return limit == 0;
  });
}

// ---- commit ----

std::expected<OpenFlag, SessionRegistryError> SessionRegistry::commit_session(const SessionHandle& handle,
                                                                              CommitRequest request) {
  auto committed = commit_common(handle, request, false, CommitWait::Wait);
  if (!committed) return std::unexpected(committed.error());
  return std::move(**committed);
}

std::expected<std::optional<OpenFlag>, SessionRegistryError> SessionRegistry::try_commit_session_at_once(
    const SessionHandle& handle, CommitRequest& request) {
  return commit_common(handle, request, false, CommitWait::AtOnce);
}

std::expected<OpenFlag, SessionRegistryError> SessionRegistry::commit_console_session(
    const SessionHandle& handle, UserEgress egress, CommittedIdentity identity,
    std::optional<LoginAttachment> login_attachment) {
  CommitRequest request{.egress = std::move(egress),
                        .identity = std::move(identity),
                        .login_password = std::nullopt,
                        .peer_address = PeerAddress{},
                        .login_attachment = std::move(login_attachment)};
  auto committed = commit_common(handle, request, true, CommitWait::Wait);
  if (!committed) return std::unexpected(committed.error());
  return std::move(**committed);
}

std::expected<std::optional<OpenFlag>, SessionRegistryError> SessionRegistry::commit_common(
    const SessionHandle& handle, CommitRequest& request, bool console, CommitWait wait) {
  // Taken in rank order; an at-once commit gives up (changing nothing) at the first lock held
  // elsewhere.
  auto take = [wait](RegistryMutex& mutex) -> std::expected<std::optional<RegistryMutex::Guard>, SessionRegistryError> {
    if (wait == CommitWait::AtOnce) return mutex.try_lock();
    auto guard = mutex.lock();
    if (!guard) return std::unexpected(guard.error());
    return std::optional<RegistryMutex::Guard>(std::move(*guard));
  };
  auto lifecycle = take(lifecycle_lock_);
  if (!lifecycle) return std::unexpected(lifecycle.error());
  if (!*lifecycle) return std::optional<OpenFlag>();
  auto order = take(lifecycle_order_lock_);
  if (!order) return std::unexpected(order.error());
  if (!*order) return std::optional<OpenFlag>();

  const auto now = clock_->now();
  const std::uint64_t login_time = clock_->unix_seconds();
  // Made before `state` is taken from what the request already holds: the name key is checked
  // against the reservation's under the lock, and nothing the commit changes there shows in the
  // row, the key or the event's identity but the transfer totals a further terminal takes over.
  const std::string& requested_key = request.identity.name_key;
  std::string key = index_key(requested_key, handle.id);
  PresenceRow row = presence_row_from(request.identity, request.peer_address);
  // The slot's refusal is answered where the commit's checks reach it, as if taken there.
  auto acquired = acquire_lifecycle_slot();
  std::optional<LifecycleEvent> event;
  if (acquired && *acquired) {
    event.emplace(LifecycleEvent{handle, request.identity, request.peer_address, LifecycleEvent::kLogin, false, {}});
  }
  std::unique_ptr<LifecycleSlot> slot;
  OpenFlag open;
  PublishTarget target;
  {
    auto guard = state_mutex_.lock();
    if (!guard) return std::unexpected(guard.error());
    auto& state = *state_;
    // Another thread is publishing the index (a change made outside the lifecycle locks): this
    // commit's publication would wait for it.
    if (wait == CommitWait::AtOnce && state.publisher_active) return std::optional<OpenFlag>();
    auto owner = state.sessions.find(handle.id);
    if (owner == state.sessions.end()) return std::unexpected(SessionRegistryError::ReservationNotFound);
    if (owner->second != requested_key) return std::unexpected(SessionRegistryError::IdentityUsernameMismatch);
    if (!console && request.source_address_limit &&
        source_address_count(state.users, request.peer_address) >= *request.source_address_limit) {
      return std::unexpected(SessionRegistryError::ConnectionLimitReached);
    }
    if (!acquired) return std::unexpected(acquired.error());
    slot = std::move(*acquired);
    auto* entries = state.user_entries(requested_key);
    SessionEntry* entry = state.find_entry_by_handle(handle);
    if (!entries || !entry || entry->committed) return std::unexpected(SessionRegistryError::ReservationNotFound);

    auto& identity = request.identity;
    const bool registered = identity.user_id.has_value() && identity.level != kLevelConsole;
    const SessionEntry* first_other = nullptr;
    for (const auto& other : *entries) {
      if (&other == entry || !other.committed) continue;
      const auto& other_identity = other.committed->identity;
      if (!registered || other_identity.level == kLevelConsole || other_identity.user_id != identity.user_id) {
        return std::unexpected(SessionRegistryError::UsernameUnavailable);
      }
      if (!first_other) first_other = &other;
    }
    if (first_other) {
      identity.downloads_total = first_other->committed->identity.downloads_total;
      identity.uploads_total = first_other->committed->identity.uploads_total;
      if (event) {
        event->identity.downloads_total = identity.downloads_total;
        event->identity.uploads_total = identity.uploads_total;
      }
    }

    if (!console && request.rate_mode != LoginRateMode::NotCounted) {
      if (window_elapsed(state.login_window_start, now)) {
        state.login_window_start = now;
        state.login_window_count = 0;
      }
      if (request.rate_mode == LoginRateMode::Enforced && state.login_window_count >= request.new_login_limit) {
        return std::unexpected(SessionRegistryError::NewLoginRateLimitReached);
      }
      state.login_window_count += 1;
    }

    if (console) request.egress.byte_budget.reset();
    entry->committed.emplace(CommittedSession{.identity = std::move(identity),
                                              .login_attachment = std::move(request.login_attachment),
                                              .flood_history = {},
                                              .muzzled_until = std::nullopt,
                                              .session_open = entry->reservation_open,
                                              .egress = std::move(request.egress),
                                              // The user's list: a further session joins the one the
                                              // user's other sessions share.
                                              .ignore_list = first_other && first_other->committed->ignore_list
                                                                 ? first_other->committed->ignore_list
                                                                 : empty_ignore_list(),
                                              .share_key = handle,
                                              .login_time = login_time,
                                              .whois_values = {},
                                              .peer_address = request.peer_address,
                                              .login_flags = request.login_flags,
                                              .hides_whois = false,
                                              .first_terminal = first_other == nullptr});
    entry->login_password = console ? std::nullopt : std::move(request.login_password);

    const bool console_entry = entry->committed->identity.level == kLevelConsole;
    state.add_index_key(key, console_entry);
    open = entry->reservation_open;
    if (event) event->terminal = entry->committed->first_terminal;
    target = queue_index_change(state, IndexChange{std::move(key), std::move(row)});
  }
  if (auto published = publish_and_wait(target); !published) return std::unexpected(published.error());
  // The event keeps its place among the lifecycle events through the queue; the next commit or
  // removal need not wait while it is recorded.
  if (!slot || !event) return std::optional<OpenFlag>(std::move(open));
  queue_lifecycle_delivery([slot = std::move(slot), event = std::move(*event)]() mutable { slot->emit(std::move(event)); });
  order->reset();
  lifecycle->reset();
  if (auto delivered = deliver_lifecycle_queue(); !delivered) return std::unexpected(delivered.error());
  return std::optional<OpenFlag>(std::move(open));
}

}  // namespace korvane::session_registry
