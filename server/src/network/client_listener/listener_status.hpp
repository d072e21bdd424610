#pragma once
// The listener status table: the endpoints the client listener is to serve (in configured
// order) and the state of each endpoint's listener, which the listener writes and the status
// route reads; beside it the desired listener configuration revision. Any thread may use it;
// its lock is held only to copy or change the table, never across a wait.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "network/client_listener/listener_endpoints.hpp"

namespace korvane::open_nap_listener {

inline constexpr std::string_view kBindFailedErrorId = "OPENNAP_BIND_FAILED";
inline constexpr std::string_view kAcceptFailedErrorId = "OPENNAP_ACCEPT_FAILED";

// The one-byte state that a running listener task writes: 0 listening, 1 retrying, 2 accept
// failed, 3 and above stopped.
using ListenerStatusByte = std::atomic<std::uint8_t>;

// Bound: a listening socket that no task serves yet. Running: a task serves the endpoint and
// reports through the shared status byte. Stopped: stopped by the shutdown, still listed.
// Failed: the endpoint could not be served; carries the error id.
struct ListenerBound {};
struct ListenerRunning {
  std::shared_ptr<ListenerStatusByte> status;
};
struct ListenerStopped {};
struct ListenerFailed {
  std::string error_id;
};
using ListenerEntry = std::variant<ListenerBound, ListenerRunning, ListenerStopped, ListenerFailed>;

// How the status route reports an entry: "listening", "retrying", "error" or "stopped", and
// the error id of "error".
struct EndpointStatus {
  std::string_view state;
  std::optional<std::string> error_id;
  friend bool operator==(const EndpointStatus&, const EndpointStatus&) = default;
};
EndpointStatus endpoint_listener_status(const ListenerEntry& entry);

struct ListenerTable {
  std::vector<ListenerEndpoint> desired;
  std::unordered_map<ListenerEndpoint, ListenerEntry, ListenerEndpointHash> entries;
};

class ListenerStatusTable {
 public:
  // Runs `f` on the table under the read lock.
  template <class F>
  auto read(F&& f) const {
    std::shared_lock lock{mutex_};
    return std::invoke(std::forward<F>(f), static_cast<const ListenerTable&>(table_));
  }
  // Runs `f` on the table under the write lock.
  template <class F>
  auto write(F&& f) {
    std::unique_lock lock{mutex_};
    return std::invoke(std::forward<F>(f), table_);
  }

 private:
  mutable std::shared_mutex mutex_;
  ListenerTable table_;
};

// The listener configuration revision that the listeners are to follow; read without the
// table's lock.
using DesiredListenerRevision = std::atomic<std::uint64_t>;

}  // namespace korvane::open_nap_listener
