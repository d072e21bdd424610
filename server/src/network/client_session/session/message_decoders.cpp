// The decoders of messages between users, the user lookups and lists, and the transfer frames.
#include <chrono>
#include <utility>

#include "arguments.hpp"
#include "message_types.hpp"
#include "messages/channels/channel_public.hpp"
#include "messages/transfers/data_port.hpp"
#include "messages/transfers/direct_browse.hpp"
#include "messages/operator_commands/friends.hpp"
#include "messages/operator_commands/global_user_list.hpp"
#include "messages/ignore_list.hpp"
#include "messages/ping_pong.hpp"
#include "messages/transfers/transfer.hpp"
#include "messages/user_lookup.hpp"
#include "network/client_session/session/command_decoders.hpp"

namespace korvane::open_nap_session::command_decoders {
namespace {

using MessageKind = SessionCommandKind;

// 621 is handed over only for a frame the client sent itself, longer than the repeat window
// after the login.
bool motd_request_due(const LoggedInView& view, const std::optional<protocol::Bytes>& context) {
  if (context || !view.logged_in_at) return false;
  const auto elapsed =
      view.now > *view.logged_in_at ? view.now - *view.logged_in_at : std::chrono::steady_clock::duration::zero();
  return elapsed > view.motd_repeat_window;
}

// A lookup of nothing but blanks names no user either.
bool lookup_payload_blank(const protocol::WireMessage& frame) {
  return protocol::split_ascii_words(frame.payload, 1).empty();
}

// A user and an optional text (user ping and pong, data-port error); the invalid-arguments
// notice when refused.
template <class Decoded>
ArmDecision user_and_text(const ArmBuilder& arms, const Decoded& decoded) {
  if (!decoded) return arms.plan(arms.command(MessageKind::InvalidArguments));
  CommandRequest request{{decoded->user}, 0, false};
  if (decoded->text) request.fields.push_back(*decoded->text);
  return arms.plan(arms.command(std::move(request)));
}

}  // namespace

ArmDecision private_message(const ArmBuilder& arms) {
  auto decoded = protocol::decode_private_message(arms.frame());
  if (!decoded) return arms.plan(arms.command(MessageKind::InvalidArguments));
  return arms.plan(arms.command(CommandRequest{{decoded->target, decoded->text}, 0, false}));
}

ArmDecision user_ping(const ArmBuilder& arms) { return user_and_text(arms, protocol::decode_ping_pong(arms.frame())); }

ArmDecision data_port_error(const ArmBuilder& arms) {
  return user_and_text(arms, protocol::decode_data_port_error(arms.frame()));
}

ArmDecision ignore_list(const ArmBuilder& arms) {
  auto decoded = protocol::decode_ignore_list_command(arms.frame());
  if (!decoded) return arms.plan(arms.command(MessageKind::InvalidArguments));
  CommandRequest request{{}, static_cast<std::uint8_t>(decoded->kind), false};
  if (!decoded->user.empty()) request.fields.push_back(decoded->user);
  return arms.plan(arms.command(std::move(request)));
}

ArmDecision friends(const ArmBuilder& arms) {
  auto decoded = protocol::decode_friend_command(arms.frame());
  if (!decoded) {
    const auto error = static_cast<std::uint8_t>(*decoded.refusal() == protocol::FriendRefusal::MissingArgument ? 0 : 1);
    return arms.plan(arms.command(CommandRequest{{}, error, true}));
  }
  CommandRequest request{{}, static_cast<std::uint8_t>(decoded->action), false};
  if (decoded->action != protocol::FriendAction::List) request.fields.push_back(decoded->user);
  return arms.plan(arms.command(std::move(request)));
}

// 750: the server, a copy; none without one.
ArmDecision server_ping(const ArmBuilder& arms) {
  auto decoded = protocol::decode_server_ping(arms.frame());
  SessionCommand command = arms.command();
  if (decoded) command.request = CommandRequest{{protocol::Bytes::copy_of(decoded->server.view())}, 0, false};
  return arms.plan(std::move(command));
}

// Text the session's encoding cannot read: handled as a type without a row.
ArmDecision global_user_list(const ArmBuilder& arms) {
  auto decoded = protocol::decode_global_user_list_query(arms.frame(), arms.view().utf8);
  if (!decoded) return NotThisTable{};
  SessionCommand command = arms.command();
  command.user_list_query = std::move(*decoded);
  return arms.plan(std::move(command));
}

ArmDecision motd_request(const ArmBuilder& arms) {
  if (!motd_request_due(arms.view(), arms.context())) return FrameDropped{};
  return arms.plan(arms.command());
}

ArmDecision user_lookup(const ArmBuilder& arms) {
  if (!protocol::decode_user_lookup_request(arms.frame()) || lookup_payload_blank(arms.frame())) {
    return arms.plan(arms.command(MessageKind::EmptyUserQuery));
  }
  return arms.plan(arms.command());
}

ArmDecision whois(const ArmBuilder& arms) {
  if (!protocol::decode_whois_request(arms.frame()) || lookup_payload_blank(arms.frame())) {
    return arms.plan(arms.command(MessageKind::EmptyUserQuery));
  }
  return arms.plan(arms.command());
}

ArmDecision user_speed(const ArmBuilder& arms) {
  if (arms.frame().payload.empty()) return arms.plan(arms.command(MessageKind::InvalidArguments));
  return arms.plan(arms.command());
}

ArmDecision transfer_request(const ArmBuilder& arms) {
  auto transfer = protocol::decode_transfer_request(arms.frame());
  if (!transfer) return arms.plan(arms.command(MessageKind::MalformedTransferRequest));
  return arms.plan(arms.command(CommandRequest{{transfer->user, transfer->rest, transfer->file_name, transfer->payload},
                                               static_cast<std::uint8_t>(transfer->kind), false}));
}

ArmDecision queue_limit(const ArmBuilder& arms) {
  auto limit = protocol::decode_queue_limit(arms.frame());
  if (!limit) return arms.plan(arms.command(MessageKind::MalformedQueueLimit));
  CommandRequest request{{limit->user, limit->file_name}, 0, false};
  if (limit->limit) request.fields.push_back(*limit->limit);
  return arms.plan(arms.command(std::move(request)));
}

ArmDecision direct_browse(const ArmBuilder& arms) {
  auto browse = protocol::decode_direct_browse_message(arms.frame());
  if (!browse) return arms.plan(arms.command(MessageKind::MalformedDirectBrowse));
  const std::uint8_t kind = arms.frame().type == protocol::kDirectBrowseRequestType ? 0 : 1;
  return arms.plan(arms.command(CommandRequest{{browse->user, browse->payload}, kind, false}));
}

}  // namespace korvane::open_nap_session::command_decoders
