#pragma once
// What a save of the server settings changes in the running client connections: the
// connection limit (resized to the new maxSessions) and the login time-out that every later
// deadline reads. The settings control's session-limits slot holds it.

#include <atomic>
#include <cstdint>
#include <memory>

#include "network/client_session/connection/connection_limit.hpp"
#include "settings/control/startup_slots.hpp"
#include "rt/tasks/io_context_ref.hpp"

namespace korvane::open_nap_session {

class ClientSessionLimits final : public open_nap_settings::SessionLimits {
 public:
  ClientSessionLimits(ConnectionLimit limit, std::shared_ptr<std::atomic<std::uint64_t>> login_timeout_ms,
                      rt::IoContextRef where)
      : limit_(std::move(limit)), login_timeout_ms_(std::move(login_timeout_ms)), where_(where) {}

  // 0 and counts past the semaphore's largest leave the limit as it is.
  void set_max_sessions(std::uint64_t max_sessions) override { resize_connection_limit(limit_, max_sessions, where_); }
  // The apply step never passes 0.
  void set_login_timeout_millis(std::uint64_t millis) override {
    if (millis != 0) login_timeout_ms_->store(millis);
  }

 private:
  ConnectionLimit limit_;
  std::shared_ptr<std::atomic<std::uint64_t>> login_timeout_ms_;
  rt::IoContextRef where_;
};

}  // namespace korvane::open_nap_session
