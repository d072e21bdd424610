#include "app/runtime/startup_steps/user_lifecycle_pusher.hpp"

#include <utility>

#include "state/observability/operation_log/operation_events.hpp"
#include "storage/bans/ban_target_address.hpp"

namespace korvane::runtime_bootstrap::startup_steps {
namespace {

std::string address_text(const session_registry::PeerAddress& address) {
  if (address.family == bans::IpAddress::Family::V6) return bans::format_ipv6_canonical(address);
  const auto& b = address.bytes;
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

}  // namespace

void record_lifecycle_event(operation_log::OperationLogState& log, const session_registry::LifecycleEvent& event) {
  const auto& identity = event.identity;
  const std::string ip = address_text(event.address);
  if (event.kind == session_registry::LifecycleEvent::kLogin) {
    if (operation_log::record_session_event(
            log, operation_log::LoginAccepted{identity.display_name, identity.secondary_text, ip}) !=
        operation_log::kRecorded) {
      operation_log::write_degraded_line("login.accepted");
    }
    return;
  }
  if (operation_log::record_session_event(
          log, operation_log::LogoutCompleted{identity.display_name, identity.secondary_text, ip}) !=
      operation_log::kRecorded) {
    operation_log::write_degraded_line("logout.completed");
  }
}

rt::Awaitable<void> run_user_lifecycle_pusher(UserLifecycleReceiver lifecycle,
                                              std::shared_ptr<session_registry::SessionRegistry> registry,
                                              operation_log::OperationLog log) {
  while (auto message = co_await lifecycle.recv()) {
    if (auto* event = std::get_if<session_registry::LifecycleEvent>(&*message)) {
      if (log) record_lifecycle_event(*log, *event);
      continue;
    }
    if (auto* speed = std::get_if<session_registry::SpeedChangeRequest>(&*message)) {
      const auto result = speed->actor ? registry->set_speed_if_outranked(*speed->actor, speed->target, speed->speed)
                                       : registry->set_session_speed(speed->target, speed->speed);
      (void)std::move(speed->completion).send(result);
      continue;
    }
    auto& port = std::get<session_registry::DataPortChangeRequest>(*message);
    const auto result = port.actor ? registry->set_data_port_if_outranked(*port.actor, port.target, port.port)
                                   : registry->set_session_data_port(port.target, port.port);
    (void)std::move(port.completion).send(result);
  }
}

}  // namespace korvane::runtime_bootstrap::startup_steps
