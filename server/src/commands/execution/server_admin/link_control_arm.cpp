// The server link commands (kind 9: 10100 connect, 10101 disconnect, 10110 kill, 10111 remove):
// handed to the link control, after which the operators who follow the SERVER mode learn of the
// change, or the requester gets the refusal. Without a server link layer a connect is told that
// the control is unavailable and the others that no such server is linked.

#include <optional>
#include <string>
#include <utility>

#include "commands/execution/command_arms.hpp"
#include "commands/execution/server_admin/admin_replies.hpp"
#include "commands/execution/server_admin/linked_server_requests.hpp"
#include "commands/operator_notices/link_operator_notices.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "protocol/text/renderers/server_link_renderers.hpp"
#include "protocol/text/renderers/user_renderers.hpp"
#include "wire_text.hpp"

namespace korvane::command_execution {
namespace {

using server_admin::AdminReplies;
using server_admin::single_frame;

enum class LinkAction : std::uint8_t { Connect = 0, Disconnect = 1, Kill = 2, Remove = 3 };

std::uint8_t required_level(LinkAction action) {
  return action == LinkAction::Connect || action == LinkAction::Disconnect ? server_admin::kAdminLevel
                                                                           : server_admin::kEliteLevel;
}

// What an operation of the link control came to: the operators' notice of a change made, or the
// reply to the requester, with the server it names.
enum class LinkControlReply : std::uint8_t { None, NotFound, ControlUnavailable, AlreadyLinked, CannotDelink, CannotKill,
                                             CannotRemove };
struct LinkControlAnswer {
  std::optional<operator_notices::NoticeKind> notice;
  LinkControlReply reply = LinkControlReply::None;
  std::string server;
};

// The connect target as the operators read it: the port only when the target named one.
std::string shown_target(std::string target) {
  if (target.ends_with(":0")) target.resize(target.size() - 2);
  return target;
}

LinkControlAnswer connect_answer(const link_services::ConnectAnswer& connected) {
  std::string server = shown_target(connected.target);
  switch (connected.outcome) {
    case link_services::ConnectOutcome::Started:
      return {operator_notices::NoticeKind::serverLink, LinkControlReply::None, std::move(server)};
    case link_services::ConnectOutcome::AlreadyLinked:
      return {std::nullopt, LinkControlReply::AlreadyLinked, std::move(server)};
    case link_services::ConnectOutcome::NotConfigured: return {std::nullopt, LinkControlReply::NotFound, {}};
    case link_services::ConnectOutcome::Failed: break;
  }
  return {std::nullopt, LinkControlReply::ControlUnavailable, {}};
}

LinkControlAnswer remove_answer(link_services::RemoveOutcome removed, std::string host) {
  switch (removed) {
    case link_services::RemoveOutcome::Removed:
      return {operator_notices::NoticeKind::serverRemove, LinkControlReply::None, std::move(host)};
    case link_services::RemoveOutcome::NotConfigured: return {std::nullopt, LinkControlReply::NotFound, {}};
    case link_services::RemoveOutcome::StillLinked:
    case link_services::RemoveOutcome::DeleteFailed: break;
  }
  return {std::nullopt, LinkControlReply::CannotRemove, std::move(host)};
}

LinkControlAnswer disconnect_answer(const link_services::DisconnectAnswer& ended, LinkAction action) {
  const bool kill = action == LinkAction::Kill;
  switch (ended.outcome) {
    case link_services::DisconnectOutcome::NoSuchServer: return {std::nullopt, LinkControlReply::NotFound, {}};
    case link_services::DisconnectOutcome::Disconnected:
      return {kill ? operator_notices::NoticeKind::serverKill : operator_notices::NoticeKind::serverDelink,
              LinkControlReply::None, ended.server_name};
    case link_services::DisconnectOutcome::NotLinked:
    case link_services::DisconnectOutcome::Failed: break;
  }
  return {std::nullopt, kill ? LinkControlReply::CannotKill : LinkControlReply::CannotDelink, ended.server_name};
}

std::optional<protocol::Bytes> link_control_reply(const AdminReplies& replies, const LinkControlAnswer& answer) {
  const auto locale = replies.locale;
  const bool utf8 = replies.utf8;
  switch (answer.reply) {
    case LinkControlReply::None: return std::nullopt;
    case LinkControlReply::NotFound: return replies.error_line(protocol_text::render_server_not_found_text(locale, utf8));
    case LinkControlReply::ControlUnavailable:
      return replies.error_line(protocol_text::render_server_control_unavailable_text(locale, utf8));
    case LinkControlReply::AlreadyLinked:
      return replies.error_line(protocol_text::render_server_already_linked_text(locale, utf8, answer.server));
    case LinkControlReply::CannotDelink:
      return replies.error_line(protocol_text::render_server_cannot_delink_text(locale, utf8, answer.server));
    case LinkControlReply::CannotKill:
      return replies.error_line(protocol_text::render_server_cannot_kill_text(locale, utf8, answer.server));
    case LinkControlReply::CannotRemove:
      return replies.error_line(protocol_text::render_server_cannot_remove_text(locale, utf8, answer.server));
  }
  return std::nullopt;
}

// The operators who follow the SERVER mode learn of a link change an operator made.
void tell_operators_of_link_change(const ExecutionFrame& frame, protocol_text::ProtocolLocale locale,
                                   operator_notices::NoticeKind kind, const std::string& actor,
                                   const std::string& server) {
  std::string text;
  switch (kind) {
    case operator_notices::NoticeKind::serverLink:
      text = protocol_text::render_server_link_requested_text(locale, actor, server);
      break;
    case operator_notices::NoticeKind::serverDelink:
      text = protocol_text::render_server_delink_requested_text(locale, server, actor);
      break;
    case operator_notices::NoticeKind::serverKill:
      text = protocol_text::render_server_killed_text(locale, actor, server);
      break;
    default:
      text = protocol_text::render_server_removed_text(locale, actor, server);
      break;
  }
  if (text.empty()) return;
  const operator_notices::NoticeDeliveryContext& notices = frame.execution().handlers.notices;
  operator_notices::OperatorNotice notice{.kind = kind, .actor_is_user = true, .actor = actor, .target = server};
  // A link this operator dropped or killed ended here: it is one of the link's ends, kept under
  // the link category beside the administrative action its notice records.
  const bool ended = kind == operator_notices::NoticeKind::serverDelink || kind == operator_notices::NoticeKind::serverKill;
  if (ended && notices.operation_log) {
    notices.operation_log->record_link_event(operator_notices::LinkEventGroup::Ended, text, notice);
  }
  (void)operator_notices::send_privileged_mutation_notice(notices, operator_notices::kServerNoticeCategory, text,
                                                          std::move(notice));
}

}  // namespace

ExecutionAnswer run_server_link_command(ExecutionFrame frame, SessionCommand command) {
  auto actor = snapshot_acting_session(frame, command);
  if (!actor) co_return FrameList{};
  const AdminReplies replies = server_admin::admin_replies(frame, command, actor->identity.hides_error);
  const auto& request = command.request;
  if (!request || request->malformed || request->fields.empty() || request->kind > 3) {
    co_return single_frame(
        replies.error_line(protocol_text::render_wrong_number_of_arguments_text(replies.locale, replies.utf8)));
  }
  const auto action = static_cast<LinkAction>(request->kind);
  if (actor->identity.level < required_level(action)) co_return single_frame(replies.permission_denied());
  std::shared_ptr<link_services::LinkRuntimeService> links = server_admin::link_control(frame);
  // Without a server link layer there is no link control to hand the name to: a connect
  // cannot be asked for, which is told as message 404 whatever the route and the requester's
  // ERROR mode; and no server is linked to be dropped, killed or forgotten.
  if (!links) {
    if (action == LinkAction::Connect) {
      co_return single_frame(
          replies.plain_notice(protocol_text::render_server_control_unavailable_text(replies.locale, replies.utf8)));
    }
    co_return single_frame(replies.error_line(protocol_text::render_server_not_found_text(replies.locale, replies.utf8)));
  }
  // Bytes that do not decode name no server.
  std::string name = protocol::decode_wire_text(request->fields[0].view(), command.utf8).value_or(std::string());
  LinkControlAnswer answer;
  switch (action) {
    case LinkAction::Connect: {
      const link_services::ConnectAnswer connected = co_await links->connect_linked_server(std::move(name));
      answer = connect_answer(connected);
      break;
    }
    case LinkAction::Remove: {
      std::string host = name;
      const link_services::RemoveOutcome removed = co_await links->remove_linked_server(std::move(name));
      answer = remove_answer(removed, std::move(host));
      break;
    }
    case LinkAction::Disconnect:
    case LinkAction::Kill: {
      const std::uint8_t kill = action == LinkAction::Kill ? 1 : 0;
      std::string actor_name = actor->identity.display_name;
      const link_services::DisconnectAnswer ended =
          co_await links->disconnect_linked_server(std::move(name), std::move(actor_name), kill);
      answer = disconnect_answer(ended, action);
      break;
    }
  }
  if (answer.notice) {
    tell_operators_of_link_change(frame, replies.locale, *answer.notice, actor->identity.display_name, answer.server);
    co_return FrameList{};
  }
  co_return single_frame(link_control_reply(replies, answer));
}

}  // namespace korvane::command_execution
