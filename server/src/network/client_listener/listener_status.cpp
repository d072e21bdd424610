#include "network/client_listener/listener_status.hpp"

namespace korvane::open_nap_listener {

EndpointStatus endpoint_listener_status(const ListenerEntry& entry) {
  if (const auto* running = std::get_if<ListenerRunning>(&entry)) {
    switch (running->status ? running->status->load() : 0) {
      case 0: return EndpointStatus{"listening", std::nullopt};
      case 1: return EndpointStatus{"retrying", std::nullopt};
      case 2: return EndpointStatus{"error", std::string(kAcceptFailedErrorId)};
      default: return EndpointStatus{"stopped", std::nullopt};
    }
  }
  if (const auto* failed = std::get_if<ListenerFailed>(&entry)) return EndpointStatus{"error", failed->error_id};
  if (std::holds_alternative<ListenerStopped>(entry)) return EndpointStatus{"stopped", std::nullopt};
  return EndpointStatus{"listening", std::nullopt};
}

}  // namespace korvane::open_nap_listener
