// The last group of the logged-in dispatch: server ping, friends, the user and channel lists,
// server variables and console commands, block lists, private messages, the ignore list, user
// pings, data-port errors, wallops and announcements, and the channel frames.
#include <utility>

#include "messages/channel_ban.hpp"
#include "messages/channel_membership.hpp"
#include "messages/channel_mode.hpp"
#include "messages/channel_public.hpp"
#include "messages/channel_voice.hpp"
#include "messages/data_port.hpp"
#include "messages/friends.hpp"
#include "messages/global_user_list.hpp"
#include "messages/ignore_list.hpp"
#include "messages/ping_pong.hpp"
#include "open_nap_session/client_session/logged_in_arms.hpp"

namespace korvane::open_nap_session {
namespace {

using ChatKind = SessionCommandKind;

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
SessionCommand chat_arm_command(const ArmBuilder& arms, ChatKind kind, std::optional<CommandRequest> request) {
  SessionCommand command = arms.command(kind);
  command.request = std::move(request);
  return command;
}

ArmDecision friends_arm(const ArmBuilder& arms) {
  auto decoded = protocol::decode_friend_command(arms.frame());
  if (!decoded) {
    const auto error = static_cast<std::uint8_t>(*decoded.refusal() == protocol::FriendRefusal::MissingArgument ? 0 : 1);
    return arms.plan(arms.command(ChatKind::Friends, CommandRequest{{}, error, true}), HandOver::Plain);
  }
  CommandRequest request{{}, static_cast<std::uint8_t>(decoded->action), false};
  if (decoded->action != protocol::FriendAction::List) request.fields.push_back(decoded->user);
  return arms.plan(arms.command(ChatKind::Friends, std::move(request)), HandOver::Plain);
}

// 402 and 403: a malformed one is dropped; a client's text that is a link-extension command
// hands its channel over first; anything else is a public message.
ArmDecision public_message_arm(const ArmBuilder& arms, const std::optional<protocol::Bytes>& context) {
  auto decoded = protocol::decode_public_message(arms.frame());
  if (!decoded) return FrameDropped{};
  if (!context) {
    if (auto extension = protocol::parse_link_extension_command(decoded->text)) {
      if (!arms.view().registered) return MemberMissing{};
      return LinkExtensionPlan{decoded->channel, std::move(*extension)};
    }
  }
  return arms.plan(arms.command(ChatKind::ChannelPublic, CommandRequest{{decoded->channel, decoded->text}, 0, false}),
                   HandOver::Raced, true);
}

}  // namespace

std::optional<ArmDecision> chat_channel_arms(const LoggedInView& view, const protocol::WireMessage& frame,
                                             const std::optional<protocol::Bytes>& context) {
  const ArmBuilder arms(view, frame, context);
  const bool flush = true;
  switch (frame.type) {
    case 750: {
      auto decoded = protocol::decode_server_ping(frame);
      std::optional<CommandRequest> server;
      if (decoded) server = CommandRequest{{protocol::Bytes::copy_of(decoded->server.view())}, 0, false};
      return arms.plan(chat_arm_command(arms, ChatKind::ServerPing, std::move(server)));
    }
    case 8115:
      return friends_arm(arms);
    case 831: {
      auto decoded = protocol::decode_global_user_list_query(frame, view.utf8);
      // Text the session's encoding cannot read: no arm takes the frame.
      if (!decoded) return std::nullopt;
      SessionCommand command = arms.command(ChatKind::GlobalUserList);
      command.user_list_query = std::move(*decoded);
      return arms.plan(std::move(command));
    }
    case 830: {
      auto decoded = protocol::decode_channel_user_list_request(frame);
      std::optional<CommandRequest> channel;
      if (decoded) channel = CommandRequest{{protocol::Bytes::copy_of(decoded->channel.view())}, 0, false};
      return arms.plan(chat_arm_command(arms, ChatKind::ChannelNamesList, std::move(channel)));
    }
    case 827:
      return arms.plan(arms.command(ChatKind::FullChannelList));
    case 8109:
      return arms.plan(arms.command(ChatKind::ConsoleUserName));
    case 810:
      return arms.plan(arms.command(ChatKind::SetServerVariable));
    case 8126:
      return arms.plan(arms.command(ChatKind::SetRemoteVariable));
    case 8127:
      return arms.plan(arms.command(ChatKind::SetAllRemoteVariables));
    case 8128: {
      // The reboot command carries a password: the payload travels as a secret.
      SessionCommand command = arms.command(ChatKind::RebootServer);
      command.secret_payload = protocol::SecretBytes(frame.payload);
      return arms.plan(std::move(command));
    }
    case 800:
    case 8104:
      return arms.plan(arms.command(ChatKind::RestartServer));
    case 8105:
    case 8106:
    case 8107:
      return arms.plan(arms.command(ChatKind::FilenameBlocklist), HandOver::Plain);
    case 8122:
      return arms.plan(arms.command(ChatKind::AllowedServers));
    case 8123:
      return arms.plan(arms.command(ChatKind::ClientBlocklist));
    case 600:
      if (frame.payload.empty()) return arms.plan(arms.command(ChatKind::InvalidArguments));
      return arms.plan(arms.command(ChatKind::UserSpeed));
    case 10119:
      return arms.plan(arms.command(ChatKind::WhichServer));
    case 8119:
      return arms.plan(arms.command(ChatKind::ServerAliases));
    case 205: {
      auto decoded = protocol::decode_private_message(frame);
      if (!decoded) return arms.plan(arms.command(ChatKind::InvalidArguments), HandOver::Raced, flush);
      return arms.plan(arms.command(ChatKind::PrivateMessage, CommandRequest{{decoded->target, decoded->text}, 0, false}),
                       HandOver::Raced, flush);
    }
    case 627:
      return arms.plan(arms.command(ChatKind::Wallop), HandOver::Raced, flush);
    case 628:
      return arms.plan(arms.command(ChatKind::Announce), HandOver::Raced, flush);
    case 8121:
      return arms.plan(arms.command(ChatKind::ServerMessage), HandOver::Raced, flush);
    case 320:
    case 322:
    case 323:
    case 326: {
      auto decoded = protocol::decode_ignore_list_command(frame);
      if (!decoded) return arms.plan(arms.command(ChatKind::InvalidArguments));
      CommandRequest request{{}, static_cast<std::uint8_t>(decoded->kind), false};
      if (!decoded->user.empty()) request.fields.push_back(decoded->user);
      return arms.plan(arms.command(ChatKind::IgnoreList, std::move(request)));
    }
    case 751:
    case 752: {
      auto decoded = protocol::decode_ping_pong(frame);
      if (!decoded) return arms.plan(arms.command(ChatKind::InvalidArguments));
      CommandRequest request{{decoded->user}, 0, false};
      if (decoded->text) request.fields.push_back(*decoded->text);
      return arms.plan(arms.command(ChatKind::UserPing, std::move(request)), HandOver::Raced, flush);
    }
    case 626: {
      auto decoded = protocol::decode_data_port_error(frame);
      if (!decoded) return arms.plan(arms.command(ChatKind::InvalidArguments));
      CommandRequest request{{decoded->user}, 0, false};
      if (decoded->text) request.fields.push_back(*decoded->text);
      return arms.plan(arms.command(ChatKind::DataPortError, std::move(request)), HandOver::Raced, flush);
    }
    case 8114:
      return arms.plan(arms.command(ChatKind::CreateChannel), HandOver::Raced, flush);
    case 820:
    case 10207: {
      auto decoded = frame.type == 820 ? protocol::decode_clear_channel(frame) : protocol::decode_drop_channel(frame);
      std::optional<CommandRequest> request;
      if (decoded) request = CommandRequest{{decoded->channel, decoded->reason}, 0, false};
      const ChatKind kind = frame.type == 820 ? ChatKind::ClearChannel : ChatKind::DropChannel;
      return arms.plan(chat_arm_command(arms, kind, std::move(request)), HandOver::Raced, flush);
    }
    case 10211:
    case 10212:
      return arms.plan(chat_arm_command(arms, ChatKind::ChannelVoiceChange,
                                        channel_users_request(protocol::decode_channel_voice_change(frame), frame.type == 10212)),
                       HandOver::Raced, flush);
    case 10209: {
      auto decoded = protocol::decode_channel_mode(frame);
      std::optional<CommandRequest> request;
      if (decoded) {
        request = CommandRequest{{decoded->channel}, 0, false};
        request->fields.insert(request->fields.end(), decoded->modes.begin(), decoded->modes.end());
      }
      return arms.plan(chat_arm_command(arms, ChatKind::ChannelMode, std::move(request)), HandOver::Raced, flush);
    }
    case 420:
    case 422:
    case 423:
    case 424:
    case 8111: {
      auto decoded = protocol::decode_channel_ban_message(frame);
      std::optional<CommandRequest> request;
      if (decoded) {
        request = CommandRequest{{decoded->first}, static_cast<std::uint8_t>(decoded->kind), false};
        if (decoded->second) request->fields.push_back(*decoded->second);
      }
      return arms.plan(chat_arm_command(arms, ChatKind::ChannelBan, std::move(request)), HandOver::Raced, flush);
    }
    case 10204:
    case 10205:
      return arms.plan(chat_arm_command(arms, ChatKind::ChannelOperatorChange,
                                        channel_users_request(protocol::decode_channel_op_change(frame), frame.type == 10205)),
                       HandOver::Raced, flush);
    case 10208:
      return arms.plan(arms.command(ChatKind::ChannelWallop, channel_text_request(protocol::decode_channel_wallop(frame))),
                       HandOver::Raced, flush);
    case 402:
    case 403:
      return public_message_arm(arms, context);
    case 824:
      return arms.plan(arms.command(ChatKind::ChannelEmote, channel_text_request(protocol::decode_channel_emote(frame))),
                       HandOver::Raced, flush);
    case 8118:
      return arms.plan(
          arms.command(ChatKind::ChannelText, channel_text_request(protocol::decode_channel_operator_emote(frame))),
          HandOver::Raced, flush);
    default:
      return std::nullopt;
  }
}

}  // namespace korvane::open_nap_session
