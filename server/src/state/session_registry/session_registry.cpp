#include "state/session_registry/session_registry.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <unistd.h>

#include "hex_text.hpp"
#include "state/session_registry/registry_state.hpp"

namespace korvane::session_registry {
namespace {

constexpr auto kPublishWaitStep = std::chrono::milliseconds(50);
constexpr std::uint64_t kWaitsPerSlowLine = 200;
constexpr std::uint64_t kWaitsPerSecond = 20;

class SystemRegistryClock final : public RegistryClock {
 public:
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  std::uint64_t unix_seconds() const override {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
  }
};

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
    const bool done = state_->pending_index_changes.empty();
    if (done) state_->publisher_active = false;
    // The waiters are woken once the lock is free: woken while it is held, each would wake only
    // to sleep again until it is released.
    guard->unlock();
    snapshot_published_.notify_all();
    if (done) return {};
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

}  // namespace korvane::session_registry
