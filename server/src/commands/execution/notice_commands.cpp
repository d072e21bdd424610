// Kinds 20, 21, 76, 79, 81 and 83: the replies that the execution answers from the context's
// fixed texts, and the login message on a session that is already logged in.

#include <optional>
#include <utility>

#include "storage/accounts/login_address.hpp"
#include "commands/execution/command_arms.hpp"
#include "commands/execution/reply_slot.hpp"
#include "frame.hpp"
#include "commands/login/decision/recent_address_window.hpp"
#include "message_types.hpp"
#include "protocol/text/catalog.hpp"
#include "commands/live_settings/live_settings.hpp"
#include "state/context/canned_replies.hpp"
#include "wire_text.hpp"

namespace korvane::command_execution {
namespace {

accounts::LoginAddress sighting_address(const bans::IpAddress& ip) {
  if (ip.family == bans::IpAddress::Family::V4) {
    return accounts::LoginAddress::v4({ip.bytes[0], ip.bytes[1], ip.bytes[2], ip.bytes[3]});
  }
  return accounts::LoginAddress::v6(ip.bytes);
}

FrameList frames_of(std::optional<protocol::Bytes> frame) {
  FrameList frames;
  if (frame) frames.push_back(std::move(*frame));
  return frames;
}

}  // namespace

std::optional<protocol::Bytes> invalid_arguments_notice(const ExecutionFrame& frame, bool utf8) {
  const auto canned = runtime_bootstrap::current_canned(frame.runtime().canned);
  if (!canned) return std::nullopt;
  if (!utf8) return canned->share_invalid_arguments;
  auto built = protocol::encode_frame_bytes(protocol::kErrorMessageType, canned->share_invalid_arguments_text,
                                            static_cast<std::size_t>(frame.runtime().frame_limit));
  if (!built) return std::nullopt;
  return std::move(*built);
}

ExecutionAnswer run_invalid_arguments(ExecutionFrame frame, SessionCommand command) {
  auto actor = snapshot_acting_session(frame, command);
  if (!actor || actor->identity.hides_error) co_return FrameList{};
  co_return frames_of(invalid_arguments_notice(frame, command.utf8));
}

ExecutionAnswer run_invalid_relay_arguments(ExecutionFrame frame, SessionCommand command,
                                            std::string_view lookup_failed_line) {
  auto actor = snapshot_acting_session(frame, command);
  if (!actor && actor.error() == ActingSessionMissing::Failed) write_execution_line(frame, lookup_failed_line);
  if (!actor || actor->identity.hides_error) co_return FrameList{};
  co_return frames_of(invalid_arguments_notice(frame, command.utf8));
}

ExecutionAnswer run_malformed_transfer_request(ExecutionFrame frame, SessionCommand command) {
  return run_invalid_relay_arguments(std::move(frame), std::move(command),
                                     "KORVANE_P2P_DELIVERY_DEGRADED error_id=invalid-arguments-session-lookup");
}

ExecutionAnswer run_malformed_queue_limit(ExecutionFrame frame, SessionCommand command) {
  return run_invalid_relay_arguments(std::move(frame), std::move(command),
                                     "KORVANE_QUEUE_LIMIT_DEGRADED error_id=invalid-arguments-session-lookup");
}

ExecutionAnswer run_malformed_direct_browse(ExecutionFrame frame, SessionCommand command) {
  return run_invalid_relay_arguments(std::move(frame), std::move(command),
                                     "KORVANE_DIRECT_BROWSE_DEGRADED error_id=invalid-arguments-session-lookup");
}

ExecutionAnswer run_invalid_link_speed(ExecutionFrame frame, SessionCommand command) {
  auto actor = snapshot_acting_session(frame, command);
  const auto canned = runtime_bootstrap::current_canned(frame.runtime().canned);
  if (!actor || !canned) co_return FrameList{};
  co_return frames_of(canned->set_speed_invalid_speed);
}

ExecutionAnswer run_repeated_login(ExecutionFrame frame, SessionCommand command) {
  const auto& handlers = frame.execution().handlers;
  if (handlers.reconnect_window) {
    const bool enabled = handlers.login_rate_limits
                             ? live_settings::read_address_window_switches(*handlers.login_rate_limits)
                                   .reconnect_cooldown
                             : live_settings::AddressWindowSwitches{}.reconnect_cooldown;
    // Only the recording matters here: the window limits later notices per address.
    (void)login::first_sighting_in_window(*handlers.reconnect_window, sighting_address(command.client_address.ip),
                                          enabled);
  }
  std::optional<protocol::Bytes> notice;
  const auto text =
      protocol_text::lookup_protocol_text(protocol_text::Key::ALREADY_LOGGED_IN, frame.runtime().protocol_locale);
  if (auto encoded = protocol::encode_wire_text(text, command.utf8)) {
    if (auto built = protocol::encode_frame_bytes(protocol::kLoginErrorType, encoded->view(),
                                                  static_cast<std::size_t>(frame.runtime().frame_limit))) {
      notice = std::move(*built);
    }
  }
  co_return frames_of(std::move(notice));
}

}  // namespace korvane::command_execution
