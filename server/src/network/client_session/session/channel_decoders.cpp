// The decoders of the channel frames: membership, the lists, public messages and emotes, and
// channel administration.
#include <utility>

#include "message_types.hpp"
#include "messages/channels/channel_ban.hpp"
#include "messages/channels/channel_membership.hpp"
#include "messages/channels/channel_mode.hpp"
#include "messages/channels/channel_public.hpp"
#include "messages/channels/channel_voice.hpp"
#include "messages/operator_commands/set_server_passwords.hpp"
#include "network/client_session/session/command_decoders.hpp"

namespace korvane::open_nap_session::command_decoders {
namespace {

// A request of a decoder's record, or the malformed mark when the decoder refused the frame.
template <class Record, class Refusal, class Fields>
CommandRequest channel_arm_request(const protocol::Decoded<Record, Refusal>& decoded, Fields fields) {
  if (!decoded) return malformed_request();
  return fields(*decoded);
}

// Channel and text; both empty, with the malformed mark, when the decoder refused the frame.
template <class Record>
CommandRequest channel_text_request(const protocol::Decoded<Record>& decoded) {
  if (!decoded) return CommandRequest{{protocol::Bytes(), protocol::Bytes()}, 0, true};
  return CommandRequest{{decoded->channel, decoded->text}, 0, false};
}

// A channel and its users (voice and operator changes), give 0 or take 1; none when refused.
template <class Record>
std::optional<CommandRequest> channel_users_request(const protocol::Decoded<Record>& decoded, bool take) {
  if (!decoded) return std::nullopt;
  CommandRequest request{{decoded->channel}, static_cast<std::uint8_t>(take ? 1 : 0), false};
  request.fields.insert(request.fields.end(), decoded->users.begin(), decoded->users.end());
  return request;
}

// A command whose request is absent when the decoder refused the frame.
ArmDecision plan_with_request(const ArmBuilder& arms, std::optional<CommandRequest> request) {
  SessionCommand command = arms.command();
  command.request = std::move(request);
  return arms.plan(std::move(command));
}

ArmDecision channel_with_reason(const ArmBuilder& arms, const protocol::Decoded<protocol::ChannelWithReason>& decoded) {
  std::optional<CommandRequest> request;
  if (decoded) request = CommandRequest{{decoded->channel, decoded->reason}, 0, false};
  return plan_with_request(arms, std::move(request));
}

}  // namespace

ArmDecision join_or_part(const ArmBuilder& arms) {
  SessionCommand command = arms.command();
  command.membership = ChannelMembershipFields{arms.view().identity, arms.view().egress, nullptr};
  return arms.plan(std::move(command));
}

// 830: the channel, a copy; none without one.
ArmDecision channel_user_list(const ArmBuilder& arms) {
  auto decoded = protocol::decode_channel_user_list_request(arms.frame());
  std::optional<CommandRequest> channel;
  if (decoded) channel = CommandRequest{{protocol::Bytes::copy_of(decoded->channel.view())}, 0, false};
  return plan_with_request(arms, std::move(channel));
}

// 402 and 403: a malformed one is dropped; a client's text that is a link-extension command
// hands its channel over first; anything else is a public message.
ArmDecision public_message(const ArmBuilder& arms) {
  auto decoded = protocol::decode_public_message(arms.frame());
  if (!decoded) return FrameDropped{};
  if (!arms.context()) {
    if (auto extension = protocol::parse_link_extension_command(decoded->text)) {
      if (!arms.view().registered) return MemberMissing{};
      return LinkExtensionPlan{decoded->channel, std::move(*extension)};
    }
  }
  return arms.plan(arms.command(CommandRequest{{decoded->channel, decoded->text}, 0, false}));
}

ArmDecision channel_emote(const ArmBuilder& arms) {
  return arms.plan(arms.command(channel_text_request(protocol::decode_channel_emote(arms.frame()))));
}

ArmDecision channel_operator_emote(const ArmBuilder& arms) {
  return arms.plan(arms.command(channel_text_request(protocol::decode_channel_operator_emote(arms.frame()))));
}

ArmDecision channel_wallop(const ArmBuilder& arms) {
  return arms.plan(arms.command(channel_text_request(protocol::decode_channel_wallop(arms.frame()))));
}

ArmDecision channel_topic(const ArmBuilder& arms) {
  return arms.plan(arms.command(channel_arm_request(protocol::decode_channel_topic(arms.frame()), [](const auto& r) {
    CommandRequest request{{r.channel}, 0, false};
    if (r.topic) request.fields.push_back(*r.topic);
    return request;
  })));
}

ArmDecision channel_level(const ArmBuilder& arms) {
  return arms.plan(arms.command(channel_arm_request(protocol::decode_set_channel_level(arms.frame()), [](const auto& r) {
    return CommandRequest{{r.channel, r.level}, 0, false};
  })));
}

ArmDecision channel_limit(const ArmBuilder& arms) {
  return arms.plan(arms.command(channel_arm_request(protocol::decode_set_channel_limit(arms.frame()), [](const auto& r) {
    return CommandRequest{{r.channel, r.limit}, 0, false};
  })));
}

ArmDecision channel_kick(const ArmBuilder& arms) {
  return arms.plan(arms.command(channel_arm_request(protocol::decode_channel_kick(arms.frame()), [](const auto& r) {
    return CommandRequest{{r.channel, r.user, r.reason}, 0, false};
  })));
}

ArmDecision channel_invite(const ArmBuilder& arms) {
  return arms.plan(arms.command(channel_arm_request(protocol::decode_channel_invite(arms.frame()), [](const auto& r) {
    return CommandRequest{{r.channel, r.user}, 0, false};
  })));
}

ArmDecision clear_channel(const ArmBuilder& arms) {
  return channel_with_reason(arms, protocol::decode_clear_channel(arms.frame()));
}

ArmDecision drop_channel(const ArmBuilder& arms) {
  return channel_with_reason(arms, protocol::decode_drop_channel(arms.frame()));
}

ArmDecision channel_mode(const ArmBuilder& arms) {
  auto decoded = protocol::decode_channel_mode(arms.frame());
  std::optional<CommandRequest> request;
  if (decoded) {
    request = CommandRequest{{decoded->channel}, 0, false};
    request->fields.insert(request->fields.end(), decoded->modes.begin(), decoded->modes.end());
  }
  return plan_with_request(arms, std::move(request));
}

ArmDecision channel_ban(const ArmBuilder& arms) {
  auto decoded = protocol::decode_channel_ban_message(arms.frame());
  std::optional<CommandRequest> request;
  if (decoded) {
    request = CommandRequest{{decoded->first}, static_cast<std::uint8_t>(decoded->kind), false};
    if (decoded->second) request->fields.push_back(*decoded->second);
  }
  return plan_with_request(arms, std::move(request));
}

ArmDecision operator_change(const ArmBuilder& arms) {
  return plan_with_request(arms, channel_users_request(protocol::decode_channel_op_change(arms.frame()),
                                                       arms.frame().type == protocol::kChannelOpTakeType));
}

ArmDecision voice_change(const ArmBuilder& arms) {
  return plan_with_request(arms, channel_users_request(protocol::decode_channel_voice_change(arms.frame()),
                                                       arms.frame().type == protocol::kVoiceTakeType));
}

}  // namespace korvane::open_nap_session::command_decoders
