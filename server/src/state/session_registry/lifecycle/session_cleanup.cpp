#include "state/session_registry/lifecycle/session_registration.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "rt/runtime/blocking.hpp"
#include "rt/runtime/thread_name.hpp"
#include "state/session_registry/registry_state.hpp"

namespace korvane::session_registry {
namespace {

constexpr auto kFirstBackoff = std::chrono::seconds(1);
constexpr auto kMaxBackoff = std::chrono::seconds(60);

std::optional<std::uint16_t> secure_random_u16() {
  unsigned char bytes[2];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
  return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

}  // namespace

SessionRegistry::~SessionRegistry() {
  if (auto sender = retry_sender_mutex_.lock()) retry_sender_.reset();
  auto worker = retry_worker_mutex_.lock();
  if (!worker || !retry_worker_) return;
  if (retry_worker_->thread.get_id() == std::this_thread::get_id()) {
    retry_worker_->thread.detach();
  } else if (retry_worker_->thread.joinable()) {
    retry_worker_->thread.join();
  }
}

std::chrono::nanoseconds cleanup_retry_delay(std::chrono::nanoseconds backoff, std::optional<std::uint16_t> random) {
  using std::chrono::milliseconds;
  const auto whole = std::chrono::duration_cast<milliseconds>(backoff).count();
  const std::uint64_t b = whole < 0 ? 0 : static_cast<std::uint64_t>(whole);
  if (b < 10 || !random) return backoff;
  const std::uint64_t j = b / 10;
  const std::uint64_t base = b > j ? b - j : 0;
  const std::uint64_t delay = std::min<std::uint64_t>(std::max<std::uint64_t>(1000, base + *random % (2 * j + 1)), 60000);
  return milliseconds(delay);
}

std::expected<void, SessionRegistryError> SessionRegistry::ensure_cleanup_worker() {
  auto worker = retry_worker_mutex_.lock();
  if (!worker || retry_shutdown_.load()) return std::unexpected(SessionRegistryError::CleanupWorkerUnavailable);
  if (retry_worker_ && !retry_worker_->finished->load()) return {};
  if (retry_worker_) {
    if (retry_worker_->thread.joinable()) retry_worker_->thread.join();
    retry_worker_.reset();
    if (auto sender = retry_sender_mutex_.lock()) retry_sender_.reset();
  }
  auto [sender, receiver] = rt::mpsc::unbounded<std::monostate>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
  try {
    thread = std::thread(&SessionRegistry::cleanup_retry_worker, weak_from_this(), std::move(receiver), finished);
  } catch (const std::system_error&) {
    return std::unexpected(SessionRegistryError::CleanupWorkerUnavailable);
  }
  if (auto recorded = retry_sender_mutex_.lock()) retry_sender_.emplace(std::move(sender));
  retry_worker_ = std::make_unique<WorkerThread>(WorkerThread{std::move(thread), std::move(finished)});
  return {};
}

std::expected<void, SessionRegistryError> SessionRegistry::enqueue_cleanup_retry(const SessionHandle& handle) {
  if (auto ensured = ensure_cleanup_worker(); !ensured) return ensured;
  std::optional<rt::mpsc::UnboundedSender<std::monostate>> sender;
  {
    auto worker = retry_worker_mutex_.lock();
    if (!worker || retry_shutdown_.load() || !retry_worker_ || retry_worker_->finished->load()) {
      return std::unexpected(SessionRegistryError::CleanupWorkerUnavailable);
    }
    auto recorded = retry_sender_mutex_.lock();
    if (!recorded || !retry_sender_) return std::unexpected(SessionRegistryError::CleanupWorkerUnavailable);
    sender = *retry_sender_;
  }
  {
    auto pending = retry_pending_mutex_.lock();
    if (!pending) return std::unexpected(SessionRegistryError::CleanupWorkerUnavailable);
    retry_pending_.try_emplace(handle, RetryRecord{kFirstBackoff, clock_->now() + kFirstBackoff, true});
  }
  if (!sender->send(std::monostate{})) {
    if (auto pending = retry_pending_mutex_.lock()) retry_pending_.erase(handle);
    return std::unexpected(SessionRegistryError::CleanupWorkerUnavailable);
  }
  return {};
}

void SessionRegistry::wake_cleanup_worker() {
  auto recorded = retry_sender_mutex_.lock();
  if (recorded && retry_sender_) [[maybe_unused]] auto sent = retry_sender_->send(std::monostate{});
}

std::size_t SessionRegistry::pending_cleanup_retry_count() const {
  auto pending = retry_pending_mutex_.lock();
  return pending ? retry_pending_.size() : 0;
}

std::optional<RetryRecord> SessionRegistry::pending_cleanup_retry(const SessionHandle& handle) const {
  auto pending = retry_pending_mutex_.lock();
  if (!pending) return std::nullopt;
  auto found = retry_pending_.find(handle);
  if (found == retry_pending_.end()) return std::nullopt;
  return found->second;
}

bool SessionRegistry::attempt_retry(const SessionHandle& handle, bool emit_event) {
  auto prepared = prepare_session_removal(handle, true, emit_event);
  if (!prepared) return false;
  if (!*prepared) return true;
  write_back_session(**prepared);
  auto lifecycle = lifecycle_lock_.lock();
  if (!lifecycle) return false;
  return finish_session_removal(handle, std::move(**prepared)).has_value();
}

// One pass of the worker while it holds the registry: either an attempt was made (loop again at
// once), or the worker should wait (until `due`, or without limit).
struct RetryWait {
  bool attempted = false;
  bool stop = false;
  std::optional<std::chrono::steady_clock::duration> limit;  // none: wait without limit
};

void SessionRegistry::cleanup_retry_worker(std::weak_ptr<SessionRegistry> weak,
                                           rt::mpsc::Receiver<std::monostate> wakeups,
                                           std::shared_ptr<std::atomic<bool>> finished) {
  rt::name_current_thread(kRetryThreadName);
  for (;;) {
    RetryWait wait;
    {
      auto registry = weak.lock();
      if (!registry || registry->retry_shutdown_.load()) break;
      std::optional<std::pair<SessionHandle, RetryRecord>> next;
      {
        auto pending = registry->retry_pending_mutex_.lock();
        if (!pending) break;
        for (const auto& [handle, record] : registry->retry_pending_) {
          if (!next || record.due < next->second.due) next.emplace(handle, record);
        }
      }
      const auto now = registry->clock_->now();
      if (!next) {
        wait.limit.reset();
      } else if (next->second.due > now) {
        wait.limit = next->second.due - now;
      } else {
        wait.attempted = true;
        const bool done = registry->attempt_retry(next->first, next->second.emit_event);
        auto pending = registry->retry_pending_mutex_.lock();
        if (!pending) break;
        auto record = registry->retry_pending_.find(next->first);
        if (done) {
          if (record != registry->retry_pending_.end()) registry->retry_pending_.erase(record);
        } else if (record != registry->retry_pending_.end()) {
          record->second.backoff = std::min<std::chrono::nanoseconds>(record->second.backoff * 2, kMaxBackoff);
          record->second.due =
              registry->clock_->now() + cleanup_retry_delay(record->second.backoff, secure_random_u16());
        }
      }
    }
    if (wait.attempted) continue;
    if (!wait.limit) {
      if (!wakeups.blocking_recv()) break;
    } else {
      auto got = wakeups.blocking_recv_for(*wait.limit);
      if (!got && got.error() == rt::RecvTimeoutError::Closed) break;
    }
  }
  finished->store(true);
}

std::expected<void, SessionRegistryError> SessionRegistry::shutdown_session_registry() {
  {
    auto worker = retry_worker_mutex_.lock();
    retry_shutdown_.store(true);
    if (auto recorded = retry_sender_mutex_.lock(); recorded && retry_sender_) {
      [[maybe_unused]] auto sent = retry_sender_->send(std::monostate{});
    }
    if (worker && retry_worker_) {
      if (retry_worker_->thread.get_id() == std::this_thread::get_id()) {
        retry_worker_->thread.detach();
      } else if (retry_worker_->thread.joinable()) {
        retry_worker_->thread.join();
      }
      retry_worker_.reset();
    }
  }
  if (!store_) return {};
  auto identities = with_state([](const RegistryState& state) {
    std::vector<CommittedIdentity> copies;
    for (const auto& [key, entries] : state.users) {
      for (const auto& entry : entries) {
        if (entry.committed) copies.push_back(entry.committed->identity);
      }
    }
    return copies;
  });
  if (!identities) return std::unexpected(identities.error());
  // Every copy is written even after a failure, so one stale account does not cost the totals
  // of every later user; the failure is reported at the end.
  bool totals_failed = false;
  for (const auto& identity : *identities) {
    if (!identity.user_id) continue;
    auto totals = store_->write_transfer_totals(*identity.user_id, identity.downloads_total, identity.uploads_total);
    if (!totals) {
      totals_failed = true;
      write_registry_line("KORVANE_SESSION_TRANSFER_TOTALS_DEGRADED error=" + totals.error());
    }
    if (identity.level >= kLevelModerator) {
      auto cloak = store_->write_cloak_state(*identity.user_id, identity.cloaked);
      if (!cloak) write_registry_line("KORVANE_SESSION_CLOAK_STATE_DEGRADED error=" + cloak.error());
    }
  }
  if (totals_failed) return std::unexpected(SessionRegistryError::TransferPersistenceFailed);
  return {};
}

// ---- registration ----

std::optional<CloseRequest> SessionRegistration::read_close_request() const {
  if (!active_) return std::nullopt;
  return registry_->read_close_request(handle_);
}

void SessionRegistration::clear_close_request() {
  if (active_) registry_->clear_close_request(handle_);
}

void SessionRegistration::mark_server_ping_answered() {
  if (active_) registry_->mark_server_ping_answered(handle_);
}

std::optional<std::expected<bool, SessionRegistryError>> SessionRegistration::withdraw_registration() {
  if (!active_) return std::nullopt;
  auto lifecycle = registry_->lock_lifecycle();
  if (!lifecycle) return std::expected<bool, SessionRegistryError>(std::unexpected(lifecycle.error()));
  return registry_->withdraw_from_index(handle_);
}

std::expected<void, SessionRegistryError> cleanup_session(SessionRegistration& registration) {
  if (!registration.active()) return {};
  auto& registry = *registration.registry();
  const auto handle = registration.handle();
  std::expected<void, SessionRegistryError> removed;
  {
    auto lifecycle = registry.lock_lifecycle();
    if (!lifecycle) return std::unexpected(lifecycle.error());
    removed = registry.remove_session_now(handle, true);
  }
  if (removed) {
    registration.clear_active();
    return {};
  }
  if (removed.error() != SessionRegistryError::LifecycleBackpressure) return removed;
  if (auto handed = registry.enqueue_cleanup_retry(handle); handed) {
    registration.clear_active();
    return {};
  }
  [[maybe_unused]] auto cleared = registry.clear_session_cleanup_flag(handle);
  return std::unexpected(SessionRegistryError::CleanupWorkerUnavailable);
}

void SessionRegistration::release() {
  if (!registry_ || !active_) return;
  [[maybe_unused]] auto cleaned = cleanup_session(*this);
  if (!active_) return;
  active_ = false;
  if (registry_->enqueue_cleanup_retry(handle_)) return;
  auto lifecycle = registry_->lock_lifecycle();
  if (!lifecycle) return;
  auto prepared = registry_->prepare_session_removal(handle_, true, false);
  if (!prepared || !*prepared) return;
  write_registry_line("KORVANE_SESSION_CLEANUP_DEGRADED error_id=cleanup-handoff-unavailable session_id=" +
                      session_id_debug(handle_.id));
  [[maybe_unused]] auto finished = registry_->finish_session_removal(handle_, std::move(**prepared));
}

rt::Awaitable<void> release_on_blocking_pool(SessionRegistration& registration) {
  co_await rt::run_in_place([&registration] { registration.release(); });
}

}  // namespace korvane::session_registry
