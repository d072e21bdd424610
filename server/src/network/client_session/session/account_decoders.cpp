// The decoders of login, the user's own account, moderation of other users, and the server and
// link frames.
#include <utility>

#include "arguments.hpp"
#include "message_types.hpp"
#include "messages/transfers/data_port.hpp"
#include "messages/ghost.hpp"
#include "messages/hotlist.hpp"
#include "messages/login.hpp"
#include "messages/operator_commands/muzzle.hpp"
#include "messages/ping_pong.hpp"
#include "messages/operator_commands/server_control.hpp"
#include "messages/operator_commands/set_server_passwords.hpp"
#include "messages/transfers/speed_change.hpp"
#include "messages/operator_commands/user_command.hpp"
#include "network/client_session/session/command_decoders.hpp"

namespace korvane::open_nap_session::command_decoders {
namespace {

using AccountKind = SessionCommandKind;

// The rest of the payload from argument n, or an empty slice.
protocol::Bytes account_arm_rest(const protocol::Bytes& payload, std::size_t n) {
  if (auto rest = protocol::argument_rest(payload, n)) return *rest;
  return payload.slice(payload.size(), 0);
}

// A request of a decoder's record, or the malformed mark when the decoder refused the frame.
template <class Record, class Refusal, class Fields>
CommandRequest account_arm_request(const protocol::Decoded<Record, Refusal>& decoded, Fields fields) {
  if (!decoded) return malformed_request();
  return fields(*decoded);
}

std::uint8_t hotlist_change_kind(std::uint16_t type) {
  return type == protocol::kHotlistAddType ? 0 : type == protocol::kHotlistRemoveType ? 1 : 2;
}
std::uint8_t muzzle_kind(std::uint16_t type) {
  return type == protocol::kMuzzleType ? 0 : type == protocol::kUnmuzzleType ? 1 : 2;
}
std::uint8_t server_link_kind(std::uint16_t type) {
  switch (type) {
    case protocol::kServerConnectType: return 0;
    case protocol::kServerDisconnectType: return 1;
    case protocol::kServerKillType: return 2;
    default: return 3;
  }
}

// A kill or nuke: the target and the rest of the payload.
ArmDecision target_and_rest(const ArmBuilder& arms, const protocol::Decoded<protocol::UserCommand>& decoded) {
  const protocol::Bytes& payload = arms.frame().payload;
  return arms.plan(arms.command(account_arm_request(decoded, [&payload](const auto& r) {
    return CommandRequest{{r.target, account_arm_rest(payload, 1)}, 0, false};
  })));
}

}  // namespace

ArmDecision plain(const ArmBuilder& arms) { return arms.plan(arms.command()); }

ArmDecision dropped(const ArmBuilder&) { return FrameDropped{}; }

// Before login the decoded user and password travel (a frame without both is dropped); after
// login neither does.
ArmDecision password_check(const ArmBuilder& arms) {
  SessionCommand command = arms.command();
  command.logged_in = arms.view().logged_in;
  if (!command.logged_in) {
    auto decoded = protocol::decode_password_check(arms.frame());
    if (!decoded) return FrameDropped{};
    command.request = CommandRequest{{decoded->user_name}, 0, false};
    command.secret = std::move(decoded->password);
  }
  return arms.plan(std::move(command));
}

// The user's own password (701): the new password and the whole message as received travel as
// secrets, the message copied before the decoder wipes the password out of it.
ArmDecision change_password(const ArmBuilder& arms) {
  const protocol::WireMessage& frame = arms.frame();
  protocol::SecretBytes received(frame.payload);
  auto decoded = protocol::decode_change_password(frame);
  if (!decoded) return arms.plan(arms.command(AccountKind::InvalidArguments));
  SessionCommand command = arms.command();
  command.secret = std::move(decoded->password);
  command.secret_payload = std::move(received);
  return arms.plan(std::move(command));
}

ArmDecision link_speed(const ArmBuilder& arms) {
  auto speed = protocol::decode_speed_change(arms.frame());
  if (!speed) return arms.plan(arms.command(AccountKind::InvalidLinkSpeed));
  SessionCommand command = arms.command();
  command.link_speed = *speed;
  return arms.plan(std::move(command));
}

ArmDecision data_port(const ArmBuilder& arms) {
  auto port = protocol::decode_change_data_port(arms.frame());
  if (!port) return arms.plan(arms.command(AccountKind::InvalidArguments));
  SessionCommand command = arms.command();
  command.data_port = port->port;
  return arms.plan(std::move(command));
}

ArmDecision hotlist(const ArmBuilder& arms) {
  auto decoded = protocol::decode_hotlist_message(arms.frame());
  if (!decoded) return arms.plan(arms.command(AccountKind::InvalidArguments));
  return arms.plan(arms.command(CommandRequest{{decoded->payload}, hotlist_change_kind(arms.frame().type), false}));
}

// 753: the user in the request; the password and the whole payload as secrets.
ArmDecision set_user_password(const ArmBuilder& arms) {
  auto decoded = protocol::decode_set_user_password(arms.frame());
  if (!decoded) return arms.plan(arms.command(malformed_request()));
  SessionCommand command = arms.command(CommandRequest{{decoded->user}, 0, false});
  command.secret = std::move(decoded->password);
  command.secret_payload = std::move(decoded->payload);
  return arms.plan(std::move(command));
}

ArmDecision user_level(const ArmBuilder& arms) {
  return arms.plan(arms.command(account_arm_request(protocol::decode_change_user_level(arms.frame()), [](const auto& r) {
    return CommandRequest{{r.user, r.level, r.payload}, 0, false};
  })));
}

ArmDecision kill_user(const ArmBuilder& arms) { return target_and_rest(arms, protocol::decode_kill_user(arms.frame())); }

ArmDecision nuke_user(const ArmBuilder& arms) { return target_and_rest(arms, protocol::decode_nuke_user(arms.frame())); }

ArmDecision muzzle(const ArmBuilder& arms) {
  const protocol::WireMessage& frame = arms.frame();
  return arms.plan(arms.command(account_arm_request(protocol::decode_muzzle_command(frame), [&frame](const auto& r) {
    return CommandRequest{{r.target, r.payload}, muzzle_kind(frame.type), false};
  })));
}

// 8120: two arguments give the request (the password as a secret); exactly one is malformed;
// none leaves the request absent.
ArmDecision ghost(const ArmBuilder& arms) {
  auto decoded = protocol::decode_ghost_command(arms.frame());
  if (!decoded) {
    const bool one_argument = protocol::split_arguments(arms.frame().payload.view()).size() == 1;
    SessionCommand command = arms.command();
    if (one_argument) command.request = malformed_request();
    return arms.plan(std::move(command));
  }
  SessionCommand command = arms.command(CommandRequest{{decoded->user}, 0, false});
  command.secret = std::move(decoded->password);
  return arms.plan(std::move(command));
}

ArmDecision unregister_user(const ArmBuilder& arms) {
  return arms.plan(arms.command(account_arm_request(protocol::decode_unregister_user(arms.frame()), [](const auto& r) {
    return CommandRequest{{r.user, r.payload}, 0, false};
  })));
}

// 10200: user, e-mail and level (empty when absent) in the request; the password and the whole
// payload as secrets.
ArmDecision register_user(const ArmBuilder& arms) {
  auto decoded = protocol::decode_register_user(arms.frame());
  if (!decoded) return arms.plan(arms.command(malformed_request()));
  const protocol::Bytes empty;
  SessionCommand command = arms.command(
      CommandRequest{{decoded->user, decoded->email.value_or(empty), decoded->level.value_or(empty)}, 0, false});
  if (decoded->password) command.secret = std::move(*decoded->password);
  command.secret_payload = std::move(decoded->payload);
  return arms.plan(std::move(command));
}

ArmDecision redirect_user(const ArmBuilder& arms) {
  return arms.plan(arms.command(account_arm_request(protocol::decode_redirect_user(arms.frame()), [](const auto& r) {
    return CommandRequest{{r.user, r.rest}, 0, false};
  })));
}

ArmDecision cycle_user(const ArmBuilder& arms) {
  return arms.plan(arms.command(account_arm_request(protocol::decode_cycle_user(arms.frame()), [](const auto& r) {
    return CommandRequest{{r.user, r.rest}, 0, false};
  })));
}

// 613 sets a port (kind 0), 625 a speed (kind 1); a refused frame carries no fields.
ArmDecision user_port_or_speed(const ArmBuilder& arms) {
  auto decoded = protocol::decode_set_user_port_or_speed(arms.frame());
  CommandRequest request{{}, static_cast<std::uint8_t>(arms.frame().type == protocol::kSetUserSpeedType ? 1 : 0), false};
  if (decoded) request.fields = {decoded->target, decoded->value, decoded->payload};
  return arms.plan(arms.command(std::move(request)));
}

// 8125: the new link password, an owned copy, as a secret.
ArmDecision server_passwords(const ArmBuilder& arms) {
  auto decoded = protocol::decode_set_server_passwords(arms.frame());
  if (!decoded) return arms.plan(arms.command(malformed_request()));
  SessionCommand command = arms.command(CommandRequest{{}, 0, false});
  command.secret = std::move(decoded->password);
  return arms.plan(std::move(command));
}

ArmDecision server_link(const ArmBuilder& arms) {
  const protocol::WireMessage& frame = arms.frame();
  return arms.plan(arms.command(account_arm_request(protocol::decode_server_link_command(frame), [&frame](const auto& r) {
    return CommandRequest{{r.server}, server_link_kind(frame.type), false};
  })));
}

ArmDecision linked_servers(const ArmBuilder& arms) {
  SessionCommand command = arms.command();
  command.now = arms.view().unix_now;
  return arms.plan(std::move(command));
}

// The reboot command carries a password: the payload travels as a secret.
ArmDecision reboot(const ArmBuilder& arms) {
  SessionCommand command = arms.command();
  command.secret_payload = protocol::SecretBytes(arms.frame().payload);
  return arms.plan(std::move(command));
}

}  // namespace korvane::open_nap_session::command_decoders
