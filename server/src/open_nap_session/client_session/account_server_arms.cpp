// The middle group of the logged-in dispatch: channel administration and membership, the user's
// own account settings, moderation of other users, and the server and link frames.
#include <utility>

#include "arguments.hpp"
#include "messages/channel_membership.hpp"
#include "messages/data_port.hpp"
#include "messages/ghost.hpp"
#include "messages/global_user_list.hpp"
#include "messages/hotlist.hpp"
#include "messages/muzzle.hpp"
#include "messages/ping_pong.hpp"
#include "messages/server_control.hpp"
#include "messages/set_server_passwords.hpp"
#include "messages/speed_change.hpp"
#include "messages/user_command.hpp"
#include "open_nap_session/client_session/logged_in_arms.hpp"

namespace korvane::open_nap_session {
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

std::uint8_t hotlist_change_kind(std::uint16_t type) { return type == 207 ? 0 : type == 208 ? 1 : 2; }
std::uint8_t muzzle_kind(std::uint16_t type) { return type == 622 ? 0 : type == 623 ? 1 : 2; }
std::uint8_t server_link_kind(std::uint16_t type) {
  switch (type) {
    case 10100: return 0;
    case 10101: return 1;
    case 10110: return 2;
    default: return 3;
  }
}

// The user's own password (701): the new password and the whole message as received travel as
// secrets, the message copied before the decoder wipes the password out of it.
ArmDecision change_password_arm(const ArmBuilder& arms) {
  const protocol::WireMessage& frame = arms.frame();
  protocol::SecretBytes received(frame.payload);
  auto decoded = protocol::decode_change_password(frame);
  if (!decoded) return arms.plan(arms.command(AccountKind::InvalidArguments));
  SessionCommand command = arms.command(AccountKind::ChangePassword);
  command.secret = std::move(decoded->password);
  command.secret_payload = std::move(received);
  return arms.plan(std::move(command));
}

// 753: the user in the request; the password and the whole payload as secrets.
ArmDecision set_user_password_arm(const ArmBuilder& arms) {
  auto decoded = protocol::decode_set_user_password(arms.frame());
  if (!decoded) return arms.plan(arms.command(AccountKind::SetUserPassword, malformed_request()), HandOver::Plain);
  SessionCommand command = arms.command(AccountKind::SetUserPassword, CommandRequest{{decoded->user}, 0, false});
  command.secret = std::move(decoded->password);
  command.secret_payload = std::move(decoded->payload);
  return arms.plan(std::move(command), HandOver::Plain);
}

// 8120: two arguments give the request (the password as a secret); exactly one is malformed;
// none leaves the request absent.
ArmDecision ghost_arm(const ArmBuilder& arms) {
  auto decoded = protocol::decode_ghost_command(arms.frame());
  if (!decoded) {
    const bool one_argument = protocol::split_arguments(arms.frame().payload.view()).size() == 1;
    SessionCommand command = arms.command(AccountKind::GhostRequest);
    if (one_argument) command.request = malformed_request();
    return arms.plan(std::move(command));
  }
  SessionCommand command = arms.command(AccountKind::GhostRequest, CommandRequest{{decoded->user}, 0, false});
  command.secret = std::move(decoded->password);
  return arms.plan(std::move(command));
}

// 10200: user, e-mail and level (empty when absent) in the request; the password and the whole
// payload as secrets.
ArmDecision register_user_arm(const ArmBuilder& arms) {
  auto decoded = protocol::decode_register_user(arms.frame());
  if (!decoded) return arms.plan(arms.command(AccountKind::RegisterUser, malformed_request()));
  const protocol::Bytes empty;
  SessionCommand command = arms.command(
      AccountKind::RegisterUser, CommandRequest{{decoded->user, decoded->email.value_or(empty), decoded->level.value_or(empty)}, 0, false});
  if (decoded->password) command.secret = std::move(*decoded->password);
  command.secret_payload = std::move(decoded->payload);
  return arms.plan(std::move(command));
}

// 8125: the new link password, an owned copy, as a secret.
ArmDecision link_passwords_arm(const ArmBuilder& arms) {
  auto decoded = protocol::decode_set_server_passwords(arms.frame());
  if (!decoded) return arms.plan(arms.command(AccountKind::SetLinkPasswords, malformed_request()), HandOver::Plain);
  SessionCommand command = arms.command(AccountKind::SetLinkPasswords, CommandRequest{{}, 0, false});
  command.secret = std::move(decoded->password);
  return arms.plan(std::move(command), HandOver::Plain);
}

ArmDecision join_or_part_arm(const ArmBuilder& arms, AccountKind kind) {
  SessionCommand command = arms.command(kind);
  command.membership = ChannelMembershipFields{arms.view().identity, arms.view().egress, nullptr};
  return arms.plan(std::move(command));
}

}  // namespace

std::optional<ArmDecision> account_server_arms(const LoggedInView& view, const protocol::WireMessage& frame,
                                               const std::optional<protocol::Bytes>& context) {
  const ArmBuilder arms(view, frame, context);
  const protocol::Bytes& payload = frame.payload;
  const bool flush = true;
  switch (frame.type) {
    case 617:
      return arms.plan(arms.command(AccountKind::ListChannels));
    case 823:
      return arms.plan(arms.command(AccountKind::SetChannelLevel,
                                    account_arm_request(protocol::decode_set_channel_level(frame), [](const auto& r) {
                                      return CommandRequest{{r.channel, r.level}, 0, false};
                                    })),
                       HandOver::Raced, flush);
    case 410:
      return arms.plan(arms.command(AccountKind::ChannelTopic,
                                    account_arm_request(protocol::decode_channel_topic(frame), [](const auto& r) {
                                      CommandRequest request{{r.channel}, 0, false};
                                      if (r.topic) request.fields.push_back(*r.topic);
                                      return request;
                                    })),
                       HandOver::Raced, flush);
    case 826:
      return arms.plan(arms.command(AccountKind::SetChannelLimit,
                                    account_arm_request(protocol::decode_set_channel_limit(frame), [](const auto& r) {
                                      return CommandRequest{{r.channel, r.limit}, 0, false};
                                    })),
                       HandOver::Raced, flush);
    case 829:
      return arms.plan(arms.command(AccountKind::ChannelKick,
                                    account_arm_request(protocol::decode_channel_kick(frame), [](const auto& r) {
                                      return CommandRequest{{r.channel, r.user, r.reason}, 0, false};
                                    })),
                       HandOver::Raced, flush);
    case 430:
    case 10210:
      return arms.plan(arms.command(AccountKind::ChannelInvite,
                                    account_arm_request(protocol::decode_channel_invite(frame), [](const auto& r) {
                                      return CommandRequest{{r.channel, r.user}, 0, false};
                                    })),
                       HandOver::Raced, flush);
    case 432:
      return arms.plan(arms.command(AccountKind::Message432), HandOver::Raced, flush);
    case 400:
      return join_or_part_arm(arms, AccountKind::JoinChannel);
    case 401:
      return join_or_part_arm(arms, AccountKind::PartChannel);
    case 652:
      return arms.plan(arms.command(AccountKind::Cloak));
    case 10203:
      return arms.plan(arms.command(AccountKind::UserMode));
    case 207:
    case 208:
    case 303: {
      auto decoded = protocol::decode_hotlist_message(frame);
      if (!decoded) return arms.plan(arms.command(AccountKind::InvalidArguments));
      return arms.plan(arms.command(AccountKind::HotListChange,
                                    CommandRequest{{decoded->payload}, hotlist_change_kind(frame.type), false}));
    }
    case 701:
      return change_password_arm(arms);
    case 753:
      return set_user_password_arm(arms);
    case 606:
      return arms.plan(arms.command(AccountKind::SetUserLevel,
                                    account_arm_request(protocol::decode_change_user_level(frame), [](const auto& r) {
                                      return CommandRequest{{r.user, r.level, r.payload}, 0, false};
                                    })));
    case 610:
    case 611: {
      auto decoded = frame.type == 610 ? protocol::decode_kill_user(frame) : protocol::decode_nuke_user(frame);
      const AccountKind kind = frame.type == 610 ? AccountKind::KillUser : AccountKind::NukeUser;
      return arms.plan(arms.command(kind, account_arm_request(decoded, [&payload](const auto& r) {
                                      return CommandRequest{{r.target, account_arm_rest(payload, 1)}, 0, false};
                                    })));
    }
    case 622:
    case 623:
    case 8108:
      return arms.plan(arms.command(AccountKind::MuzzleUser,
                                    account_arm_request(protocol::decode_muzzle_command(frame), [&frame](const auto& r) {
                                      return CommandRequest{{r.target, r.payload}, muzzle_kind(frame.type), false};
                                    })),
                       HandOver::Plain);
    case 8120:
      return ghost_arm(arms);
    case 8124:
      return arms.plan(arms.command(AccountKind::UnregisterUser,
                                    account_arm_request(protocol::decode_unregister_user(frame), [](const auto& r) {
                                      return CommandRequest{{r.user, r.payload}, 0, false};
                                    })));
    case 8125:
      return link_passwords_arm(arms);
    case 10200:
      return register_user_arm(arms);
    case 10100:
    case 10101:
    case 10110:
    case 10111:
      return arms.plan(arms.command(AccountKind::ServerLinkCommand,
                                    account_arm_request(protocol::decode_server_link_command(frame), [&frame](const auto& r) {
                                      return CommandRequest{{r.server}, server_link_kind(frame.type), false};
                                    })));
    case 821:
      return arms.plan(arms.command(AccountKind::RedirectUser,
                                    account_arm_request(protocol::decode_redirect_user(frame), [](const auto& r) {
                                      return CommandRequest{{r.user, r.rest}, 0, false};
                                    })));
    case 822:
      return arms.plan(arms.command(AccountKind::CycleUser,
                                    account_arm_request(protocol::decode_cycle_user(frame), [](const auto& r) {
                                      return CommandRequest{{r.user, r.rest}, 0, false};
                                    })));
    case 612:
    case 614:
    case 615:
    case 8116:
    case 8117:
      return arms.plan(arms.command(AccountKind::BanCommand), HandOver::Plain);
    case 613:
    case 625: {
      auto decoded = protocol::decode_set_user_port_or_speed(frame);
      CommandRequest request{{}, static_cast<std::uint8_t>(frame.type == 625 ? 1 : 0), false};
      if (decoded) request.fields = {decoded->target, decoded->value, decoded->payload};
      return arms.plan(arms.command(AccountKind::AlterUserSetting, std::move(request)));
    }
    case 700: {
      auto speed = protocol::decode_speed_change(frame);
      if (!speed) return arms.plan(arms.command(AccountKind::InvalidLinkSpeed));
      SessionCommand command = arms.command(AccountKind::SetLinkSpeed);
      command.link_speed = *speed;
      return arms.plan(std::move(command));
    }
    case 703: {
      auto port = protocol::decode_change_data_port(frame);
      if (!port) return arms.plan(arms.command(AccountKind::InvalidArguments));
      SessionCommand command = arms.command(AccountKind::SetDataPort);
      command.data_port = port->port;
      return arms.plan(std::move(command));
    }
    case 10115:
      return arms.plan(arms.command(AccountKind::UsageStats));
    case 10118:
      return arms.plan(arms.command(AccountKind::ClientVersionStats));
    case 10112: {
      SessionCommand command = arms.command(AccountKind::ListLinks);
      command.now = view.unix_now;
      return arms.plan(std::move(command));
    }
    case 214:
      return arms.plan(arms.command(AccountKind::ServerStats));
    case 801:
      return arms.plan(arms.command(AccountKind::ServerVersion));
    case 10120:
      return arms.plan(arms.command(AccountKind::PingAllServers));
    default:
      return std::nullopt;
  }
}

}  // namespace korvane::open_nap_session
