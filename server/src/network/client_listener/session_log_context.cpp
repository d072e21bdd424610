#include "network/client_listener/session_log_context.hpp"

#include <string_view>
#include <utility>

#include "network/client_listener/endpoint_text.hpp"

namespace korvane::open_nap_listener {

namespace {
constexpr std::string_view kSessionGone = "user=- ip=-";
}  // namespace

std::string format_session_log_context(const session_registry::SessionRegistry& registry,
                                       const session_registry::SessionHandle& handle) {
  auto snapshot = registry.snapshot_session(handle);
  if (!snapshot || !*snapshot) return std::string(kSessionGone);
  const auto& session = **snapshot;
  return "user=" + session.identity.display_name + " ip=" + format_ip_address(session.peer_address);
}

DeferredLogContext defer_session_log_context(std::weak_ptr<const session_registry::SessionRegistry> registry,
                                             session_registry::SessionHandle handle) {
  return [registry = std::move(registry), handle] {
    auto held = registry.lock();
    return held ? format_session_log_context(*held, handle) : std::string(kSessionGone);
  };
}

}  // namespace korvane::open_nap_listener
