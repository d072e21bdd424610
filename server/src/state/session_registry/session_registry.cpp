#include "state/session_registry/session_registry.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <unistd.h>

#include "hex_text.hpp"
#include "state/session_registry/registry_state.hpp"

namespace korvane::session_registry {
namespace {

constexpr std::uint64_t kGenerationExhausted = ~std::uint64_t{0};
constexpr auto kPublishWaitStep = std::chrono::milliseconds(50);
constexpr std::uint64_t kWaitsPerSlowLine = 200;
constexpr std::uint64_t kWaitsPerSecond = 20;
constexpr auto kLoginWindow = std::chrono::seconds(60);

class SystemRegistryClock final : public RegistryClock {
 public:
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  std::uint64_t unix_seconds() const override {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
  }
};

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

PresenceRow presence_row_from(const CommittedIdentity& identity, const SessionId& id, const PeerAddress& address) {
  return PresenceRow{identity.level,          session_id_text(id), identity.display_name,
                     identity.secondary_text, identity.stored_share_count, identity.ipv4_field,
                     address,                 identity.cloaked,           identity.link_speed};
}

}  // namespace

std::shared_ptr<const RegistryClock> system_registry_clock() {
  static const auto clock = std::make_shared<const SystemRegistryClock>();
  return clock;
}

PeerAddress normalise_peer_address(const PeerAddress& address) {
  if (address.family != PeerAddress::Family::V6) return address;
  for (std::size_t i = 0; i < 10; ++i) {
    if (address.bytes[i] != 0) return address;
  }
  if (address.bytes[10] != 0xFF || address.bytes[11] != 0xFF) return address;
  PeerAddress v4;
  v4.family = PeerAddress::Family::V4;
  for (std::size_t i = 0; i < 4; ++i) v4.bytes[i] = address.bytes[12 + i];
  return v4;
}

void write_registry_line(std::string_view line) {
  std::string whole{line};
  whole.push_back('\n');
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, whole.data(), whole.size());
}

void CommittedIdentity::set_hidden_categories(std::uint64_t mask) {
  hidden_categories = mask;
  hides_error = (mask & category::kError) != 0;
  hides_level = (mask & category::kLevel) != 0;
  hides_kill = (mask & category::kKill) != 0;
  hides_cloak = (mask & category::kCloak) != 0;
  hides_mfriend = (mask & category::kMfriend) != 0;
  hides_wallop = (mask & category::kWallop) != 0;
}

const IgnoreList& empty_ignore_list() {
  static const IgnoreList empty = std::make_shared<const std::vector<std::string>>();
  return empty;
}

std::string_view name_key_of_index_key(std::string_view key) { return key.substr(0, key.find('\0')); }

std::string index_key(std::string_view name_key, const SessionId& id) {
  std::string key;
  key.reserve(name_key.size() + 37);
  key.append(name_key);
  key.push_back('\0');
  key.append(encoding::HyphenatedUuidText(id.bytes).view());  // the id's text, without a string of its own
  return key;
}

PresenceRow presence_row_of(const SessionEntry& entry) {
  return presence_row_from(entry.committed->identity, entry.id, entry.committed->peer_address);
}

// ---- entry search ----

UserSessions* SessionRegistry::RegistryState::user_entries(std::string_view name_key) {
  auto found = users.find(name_key);
  return found == users.end() ? nullptr : &found->second;
}

const UserSessions* SessionRegistry::RegistryState::user_entries(std::string_view name_key) const {
  auto found = users.find(name_key);
  return found == users.end() ? nullptr : &found->second;
}

UserSessions* SessionRegistry::RegistryState::entries_of_id(const SessionId& id) {
  auto owner = sessions.find(id);
  if (owner == sessions.end()) return nullptr;
  return user_entries(owner->second);
}

const UserSessions* SessionRegistry::RegistryState::entries_of_id(const SessionId& id) const {
  auto owner = sessions.find(id);
  if (owner == sessions.end()) return nullptr;
  return user_entries(owner->second);
}

SessionEntry* SessionRegistry::RegistryState::find_entry_by_handle(const SessionHandle& handle) {
  auto* entries = entries_of_id(handle.id);
  if (!entries) return nullptr;
  for (auto& entry : *entries) {
    if (entry.id == handle.id && entry.generation == handle.generation) return &entry;
  }
  return nullptr;
}

const SessionEntry* SessionRegistry::RegistryState::find_entry_by_handle(const SessionHandle& handle) const {
  return find_entry_of_user(handle).entry;
}

SessionRegistry::RegistryState::EntryOfUser SessionRegistry::RegistryState::find_entry_of_user(
    const SessionHandle& handle) const {
  const auto* entries = entries_of_id(handle.id);
  if (!entries) return {};
  for (const auto& entry : *entries) {
    if (entry.id == handle.id && entry.generation == handle.generation) return {entries, &entry};
  }
  return {};
}

const SessionEntry* SessionRegistry::RegistryState::find_entry_by_id(const SessionId& id) const {
  const auto* entries = entries_of_id(id);
  if (!entries) return nullptr;
  for (const auto& entry : *entries) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

const SessionEntry* SessionRegistry::RegistryState::find_primary_entry(std::string_view name_key) const {
  const auto* entries = user_entries(name_key);
  return entries ? primary_entry_of(*entries) : nullptr;
}

const SessionEntry* SessionRegistry::RegistryState::primary_entry_of(const UserSessions& entries) {
  if (entries.empty()) return nullptr;
  for (const auto& entry : entries) {
    if (entry.is_live() && entry.committed->identity.data_port != 0) return &entry;
  }
  for (const auto& entry : entries) {
    if (entry.is_live()) return &entry;
  }
  for (const auto& entry : entries) {
    if (entry.is_committed()) return &entry;
  }
  return &entries.front();
}

// ---- construction ----

SessionRegistry::SessionRegistry(std::shared_ptr<SessionStore> store, std::shared_ptr<const RegistryClock> clock)
    : store_(std::move(store)),
      clock_(clock ? std::move(clock) : system_registry_clock()),
      login_ownership_(std::make_shared<std::mutex>()),
      state_(std::make_unique<RegistryState>()) {
  state_->login_window_start = clock_->now();
}

std::shared_ptr<SessionRegistry> SessionRegistry::create(std::shared_ptr<SessionStore> store,
                                                         std::shared_ptr<const RegistryClock> clock) {
  return std::shared_ptr<SessionRegistry>(new SessionRegistry(std::move(store), std::move(clock)));
}

std::expected<RegistryMutex::Guard, SessionRegistryError> SessionRegistry::lock_lifecycle() {
  return lifecycle_lock_.lock();
}

void SessionRegistry::install_removal_observer(std::shared_ptr<SessionRemovalObserver> observer) {
  std::lock_guard lock{provider_install_};
  if (removal_observer_set_.load(std::memory_order_relaxed) || !observer) return;
  removal_observer_ = std::move(observer);
  removal_observer_set_.store(true, std::memory_order_release);
}

void SessionRegistry::install_lifecycle_hook(std::shared_ptr<LifecycleHook> hook) {
  auto guard = lifecycle_hook_mutex_.lock();
  if (!guard) return;
  lifecycle_hook_ = std::move(hook);
}

std::expected<std::unique_ptr<LifecycleSlot>, SessionRegistryError> SessionRegistry::acquire_lifecycle_slot() {
  auto guard = lifecycle_hook_mutex_.lock();
  if (!guard) return std::unexpected(guard.error());
  if (!lifecycle_hook_) return std::unique_ptr<LifecycleSlot>();
  auto slot = lifecycle_hook_->acquire();
  if (!slot) return std::unexpected(SessionRegistryError::LifecycleBackpressure);
  return slot;
}

void SessionRegistry::queue_lifecycle_delivery(LifecycleDelivery delivery) {
  std::lock_guard queued{lifecycle_queue_mutex_};
  lifecycle_queue_.push_back(std::move(delivery));
}

std::expected<void, SessionRegistryError> SessionRegistry::deliver_lifecycle_queue() {
  auto delivering = lifecycle_delivery_lock_.lock();
  if (!delivering) return std::unexpected(delivering.error());
  std::vector<LifecycleDelivery> batch;
  for (;;) {
    {
      std::lock_guard queued{lifecycle_queue_mutex_};
      if (lifecycle_queue_.empty()) return {};
      batch.swap(lifecycle_queue_);
    }
    for (auto& delivery : batch) delivery();
    batch.clear();
  }
}

// ---- publication ----

std::expected<std::shared_ptr<const PresenceIndex>, SessionRegistryError> SessionRegistry::published_index() const {
  return with_state([](const RegistryState& state) { return state.published_index; });
}

std::expected<std::uint64_t, SessionRegistryError> SessionRegistry::revision() const {
  return with_state([](const RegistryState& state) { return state.revision; });
}

SessionRegistry::PublishTarget SessionRegistry::queue_index_change(RegistryState& state, IndexChange change) {
  state.pending_index_changes.push_back(std::move(change));
  state.revision += 1;
  const bool was_active = std::exchange(state.publisher_active, true);
  return PublishTarget{state.revision, !was_active};
}

std::expected<void, SessionRegistryError> SessionRegistry::publish_and_wait(PublishTarget target) {
  // The publisher publishes until nothing is pending, so its own change is out when it returns.
  if (target.publisher) return publish_index();
  return wait_for_published_revision(target.revision);
}

std::expected<void, SessionRegistryError> SessionRegistry::publish_index() {
  for (;;) {
    std::shared_ptr<const PresenceIndex> base;
    std::vector<IndexChange> changes;
    std::uint64_t publishing = 0;
    {
      auto guard = state_mutex_.lock();
      if (!guard) return std::unexpected(guard.error());
      base = state_->published_index;
      changes.swap(state_->pending_index_changes);
      publishing = state_->revision;
    }
    auto next = std::make_shared<const PresenceIndex>(base->with_changes(std::move(changes)));
    auto guard = state_mutex_.lock();
    if (!guard) return std::unexpected(guard.error());
    state_->published_index = std::move(next);
    state_->published_revision = publishing;
    snapshot_published_.notify_all();
    if (state_->pending_index_changes.empty()) {
      state_->publisher_active = false;
      snapshot_published_.notify_all();
      return {};
    }
  }
}

std::expected<void, SessionRegistryError> SessionRegistry::wait_for_published_revision(std::uint64_t target) {
  auto guard = state_mutex_.lock();
  if (!guard) return std::unexpected(guard.error());
  std::uint64_t waits = 0;
  while (state_->published_revision < target) {
    if (!guard->wait_for(snapshot_published_, kPublishWaitStep)) {
      return std::unexpected(SessionRegistryError::LockPoisoned);
    }
    waits += 1;
    if (waits % kWaitsPerSlowLine == 0) {
      write_registry_line(fmt::format("KORVANE_SNAPSHOT_WAIT_SLOW secs={} target={} current={} publisher_active={}",
                                      waits / kWaitsPerSecond, target, state_->published_revision,
                                      state_->publisher_active));
    }
  }
  return {};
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
  PresenceRow row = presence_row_from(request.identity, handle.id, request.peer_address);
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
