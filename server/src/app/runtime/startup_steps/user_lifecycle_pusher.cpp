#include "app/runtime/startup_steps/user_lifecycle_pusher.hpp"

#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "rt/runtime/blocking.hpp"
#include "state/observability/operation_log/operation_events.hpp"
#include "storage/bans/ban_target_address.hpp"

namespace korvane::runtime_bootstrap::startup_steps {
namespace {

void write_lifecycle_line(std::string_view line) { std::cerr << line << std::flush; }

std::string address_text(const session_registry::PeerAddress& address) {
  if (address.family == bans::IpAddress::Family::V6) return bans::format_ipv6_canonical(address);
  const auto& b = address.bytes;
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

// Each channel the ended session was in that the name has left is parted, in order.
rt::Awaitable<void> part_left_channels(ChannelPartRecheck& parts, const std::string& nickname,
                                       const std::vector<std::string>& channels) {
  for (const std::string& channel : channels) {
    auto member = parts.still_member(nickname, channel);
    if (member && *member) continue;
    if (!member) write_lifecycle_line(std::string(kPartRecheckDegradedLine) + member.error() + "\n");
    auto announcing = parts.announce_part(nickname, channel);
    co_await std::move(announcing);
  }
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
                                              operation_log::OperationLog log,
                                              std::shared_ptr<LifecyclePublication> publication,
                                              std::shared_ptr<ChannelPartRecheck> parts) {
  using session_registry::LifecycleEvent;
  using session_registry::SessionRegistryError;
  using session_registry::SpeedChange;
  while (auto message = co_await lifecycle.recv()) {
    if (auto* event = std::get_if<LifecycleEvent>(&*message)) {
      if (log) record_lifecycle_event(*log, *event);
      if (publication && event->kind == LifecycleEvent::kLogout) {
        auto ending = publication->end_linked_requests(event->identity.display_name, event->handle);
        co_await std::move(ending);
      }
      if (parts && event->kind == LifecycleEvent::kLogout && !event->terminal) {
        auto parting = part_left_channels(*parts, event->identity.display_name, event->channels);
        co_await std::move(parting);
        continue;
      }
      // Only the first login and the last logout of a name change what the network sees.
      if (!publication || !event->terminal) continue;
      std::string name = event->identity.display_name;
      if (event->kind == LifecycleEvent::kLogout && event->ended_by_collision) {
        co_await publication->user_offline_by_collision(std::move(name));
        continue;
      }
      bool published = false;
      if (event->kind == LifecycleEvent::kLogin) {
        published = co_await publication->user_online(std::move(name));
      } else {
        published = co_await publication->user_offline(std::move(name));
      }
      if (!published) write_lifecycle_line(kLifecycleDegradedLine);
      continue;
    }
    if (auto* speed = std::get_if<session_registry::SpeedChangeRequest>(&*message)) {
      // The changed session's link record carries its share count, read from the share store.
      auto changing = [&registry, speed] {
        return speed->actor ? registry->set_speed_if_outranked(*speed->actor, speed->target, speed->speed)
                            : registry->set_session_speed(speed->target, speed->speed);
      };
      auto result = co_await rt::run_in_place(std::move(changing));
      bool failed = !result || result->kind == SpeedChange::Kind::NotFound;
      if (!failed && publication && result->kind == SpeedChange::Kind::Changed && result->record) {
        auto record = *result->record;
        const bool published = co_await publication->speed_changed(std::move(record));
        if (!published) {
          result = std::unexpected(SessionRegistryError::LifecycleBackpressure);
          failed = true;
        }
      }
      if (failed) write_lifecycle_line(kLifecycleDegradedLine);
      (void)std::move(speed->completion).send(std::move(result));
      continue;
    }
    auto& port = std::get<session_registry::DataPortChangeRequest>(*message);
    auto result = port.actor ? registry->set_data_port_if_outranked(*port.actor, port.target, port.port)
                             : registry->set_session_data_port(port.target, port.port);
    bool failed = !result;
    if (!failed && publication && *result) {
      std::string display_name = **result;
      const bool published = co_await publication->data_port_changed(std::move(display_name), std::to_string(port.port));
      if (!published) {
        result = std::unexpected(SessionRegistryError::LifecycleBackpressure);
        failed = true;
      }
    }
    if (failed) write_lifecycle_line(kLifecycleDegradedLine);
    (void)std::move(port.completion).send(std::move(result));
  }
}

}  // namespace korvane::runtime_bootstrap::startup_steps
