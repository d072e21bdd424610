#pragma once
// A client session's hold on its registry entry, and its cleanup. The session task owns one
// registration per registered session; releasing it removes the entry, or hands the removal to
// the retry worker when it cannot be completed at once. Every step blocks its thread (the
// removal writes the account back): async owners release through release_on_blocking_pool.

#include <memory>
#include <optional>

#include "rt/awaitable.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::session_registry {

class SessionRegistration {
 public:
  SessionRegistration(std::shared_ptr<SessionRegistry> registry, SessionHandle handle)
      : registry_(std::move(registry)), handle_(handle) {}
  SessionRegistration(const SessionRegistration&) = delete;
  SessionRegistration& operator=(const SessionRegistration&) = delete;
  // Dropped while still active, it releases.
  ~SessionRegistration() { release(); }

  bool active() const { return active_; }
  const SessionHandle& handle() const { return handle_; }
  const std::shared_ptr<SessionRegistry>& registry() const { return registry_; }
  // The registration no longer owns the entry (removed or handed off).
  void clear_active() { active_ = false; }

  // Each answers none / does nothing once the registration is no longer active.
  std::optional<CloseRequest> read_close_request() const;
  void clear_close_request();
  void mark_server_ping_answered();
  [[nodiscard]] std::optional<std::expected<bool, SessionRegistryError>> withdraw_registration();

  // Removes the entry through cleanup_session; when that cannot finish, hands the handle to the
  // retry worker; when the worker is unavailable too, removes the entry at once without event.
  void release();

 private:
  std::shared_ptr<SessionRegistry> registry_;
  SessionHandle handle_;
  bool active_ = true;
};

// The registry side of a session's cleanup: does nothing when the registration is not active;
// otherwise, under lifecycle_lock, prepares the removal (with event), writes it back and
// finishes it, and clears `active`. A removal refused for lack of lifecycle capacity is handed
// to the retry worker (clearing `active`); when that fails too the entry's cleanup flag is
// cleared and the error returned.
[[nodiscard]] std::expected<void, SessionRegistryError> cleanup_session(SessionRegistration& registration);

// release() as one uncancellable job on the blocking pool.
rt::Awaitable<void> release_on_blocking_pool(SessionRegistration& registration);

// The delay before the next attempt of a failed cleanup, from the doubled backoff in whole
// milliseconds B: with a random value R, max(1000, B - B/10 + R mod (2*(B/10) + 1)), at most
// 60000; the backoff itself when B is below 10 or no random value could be drawn.
std::chrono::nanoseconds cleanup_retry_delay(std::chrono::nanoseconds backoff, std::optional<std::uint16_t> random);

}  // namespace korvane::session_registry
