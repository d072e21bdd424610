#pragma once
// The handles that the client listeners share with the session runtime context: the login
// time-out that every deadline reads (a settings save replaces it), the open-connection and
// byte counters, the limit the connection limit is sized to (which the meta port reads), and the
// shutdown watch of the connections. Made once at start-up; every copy
// shares them.

#include <atomic>
#include <cstdint>
#include <memory>

#include "network/client_session/connection/connection_limit.hpp"
#include "rt/sync/watch.hpp"

namespace korvane::open_nap_listener {

class ListenerSharedContext {
 public:
  ListenerSharedContext(std::uint64_t login_timeout_millis, rt::watch::Receiver<bool> shutdown_watch)
      : login_timeout_ms(std::make_shared<std::atomic<std::uint64_t>>(login_timeout_millis)),
        shutdown(std::move(shutdown_watch)) {}

  std::shared_ptr<std::atomic<std::uint64_t>> login_timeout_ms;
  std::shared_ptr<std::atomic<std::uint64_t>> open_connections = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> received_bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> transmitted_bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
  // The connection limit's current size: 0 until the client listeners start.
  std::shared_ptr<open_nap_session::ConnectionLimit::Current> connection_limit_current =
      std::make_shared<open_nap_session::ConnectionLimit::Current>();
  rt::watch::Receiver<bool> shutdown;  // true once the service begins to shut down
};

}  // namespace korvane::open_nap_listener
