#pragma once
// The connection limit: one permit per open connection on the client endpoints (clients before
// and after login, inbound links and guild peers alike), as many as maxSessions, and the limit
// the semaphore was last sized to. Shared by every endpoint; copies share it.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>

#include "rt/tasks/io_context_ref.hpp"
#include "rt/sync/semaphore.hpp"

namespace korvane::open_nap_session {

struct ConnectionLimitError {
  std::uint64_t requested = 0;
  std::uint64_t largest = 0;  // the largest count the semaphore can hold
  friend bool operator==(const ConnectionLimitError&, const ConnectionLimitError&) = default;
};

struct ConnectionLimit {
  struct Current {
    std::mutex mutex;
    std::uint64_t limit = 0;
  };
  std::shared_ptr<rt::Semaphore> permits;
  std::shared_ptr<Current> current;
};

// n permits; refused for 0 and for 2^61 or more.
[[nodiscard]] std::expected<ConnectionLimit, ConnectionLimitError> new_connection_limit(std::uint64_t n);

// A new limit while the server runs: 0 and 2^61 or more change nothing. Raising adds permits at
// once; lowering withdraws the free permits at once and leaves a task (spawned on `where`) that
// withdraws the rest as connections end. Open connections are never closed.
void resize_connection_limit(const ConnectionLimit& limit, std::uint64_t n, rt::IoContextRef where);

// The limit it was last sized to.
std::uint64_t current_connection_limit(const ConnectionLimit& limit);

}  // namespace korvane::open_nap_session
