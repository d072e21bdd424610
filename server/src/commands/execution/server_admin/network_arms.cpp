// The server-network kinds: the linked-server list (42: 10112), the ping of every linked server
// (43: 10120), a server ping (44: 750), the console, alias and allowed-server lists (28: 8109, 34:
// 8119, 39: 8122) and a variable set on one or every linked server (30: 8126, 31: 8127); the link
// commands of kind 9 are in link_control_arm.cpp. While no server link layer runs, there is no
// link control, no link entry and no route: each kind answers as it does without them, and the
// lists hold this server alone. With the link control, the pings go along the routes of the network and the
// variable requests to the servers they name.

#include <algorithm>
#include <map>
#include <vector>
#include <optional>
#include <string>
#include <utility>

#include "commands/execution/command_arms.hpp"
#include "commands/execution/server_admin/admin_replies.hpp"
#include "commands/execution/server_admin/linked_server_requests.hpp"
#include "commands/linked/millis_clock.hpp"
#include "commands/linked/server_pings.hpp"
#include "commands/operator_notices/link_operator_notices.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "frame.hpp"
#include "message_types.hpp"
#include "messages/message_decoding.hpp"
#include "messages/ping_pong.hpp"
#include "protocol/text/renderers/server_link_renderers.hpp"
#include "protocol/text/renderers/user_renderers.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "wire_text.hpp"

namespace korvane::command_execution {
namespace {

using server_admin::AdminReplies;
using server_admin::append_frame;
using server_admin::single_frame;
using server_admin::WithoutActor;

std::string local_name(const ExecutionFrame& frame) { return runtime_bootstrap::own_server_name(frame.runtime()); }

// The name other servers and users are shown: the display name, else the server name.
std::string local_alias(const ExecutionFrame& frame) { return runtime_bootstrap::server_alias(frame.runtime()); }

// One list line, encoded for the requester: skipped with a diagnostic line when it has no form
// in the requester's encoding, so that another server's name never ends the requester's session.
void append_list_line(const ExecutionFrame& frame, FrameList& frames, const AdminReplies& replies,
                      const std::string& text, std::string_view diagnostic) {
  std::optional<protocol::Bytes> line;
  if (auto encoded = protocol::encode_client_text_owned(text, replies.utf8)) line = replies.line(*encoded);
  if (!line) {
    write_execution_line(frame, diagnostic);
    return;
  }
  frames.push_back(std::move(*line));
}

// The end of a list sent by the client itself: its own message type carrying `payload`.
void append_list_end(FrameList& frames, const ExecutionFrame& frame, std::uint16_t type, std::string_view payload) {
  if (auto end = protocol::encode_frame_bytes(type, payload, static_cast<std::size_t>(frame.runtime().frame_limit))) {
    frames.push_back(std::move(*end));
  }
}

// The words of a text between ASCII white space.
std::vector<std::string> blank_separated_words(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  std::vector<std::string> words;
  for (std::size_t at = text.find_first_not_of(kBlanks); at != std::string_view::npos;
       at = text.find_first_not_of(kBlanks, at)) {
    const std::size_t end = std::min(text.find_first_of(kBlanks, at), text.size());
    words.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// Where the requester typed a command: the channel's name, or the service it spoke to.
std::string notice_target_text(const protocol::NoticeTarget& target) {
  if (const auto* channel = std::get_if<protocol::ChannelNoticeTarget>(&target)) return channel->channel;
  return std::string(protocol::notice_sender_name(std::get<protocol::NoticeSender>(target)));
}

// A server reached through the links, as the linked-server list shows it.
struct LinkEntry {
  std::string name;
  std::string alias;
  std::optional<std::string> via;  // the server it is reached through; none for a direct link
  std::optional<std::string> via_alias;
  std::int32_t server_id = 0;
  std::uint16_t port = 0;
};

std::vector<LinkEntry> link_entries(const std::vector<link_services::LinkedServerRow>& rows) {
  std::map<std::string, std::string, std::less<>> alias_of;
  for (const auto& row : rows) alias_of.emplace(row.server.host, row.server.alias);
  std::vector<LinkEntry> entries;
  for (const auto& row : rows) {
    LinkEntry entry{row.server.host, row.server.alias, row.reached_through, std::nullopt, row.server.link_id,
                    row.server.port};
    if (entry.via) {
      const auto via = alias_of.find(*entry.via);
      if (via != alias_of.end()) entry.via_alias = via->second;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The protocol answer: one 10112 per entry ("<peer> 0 <server> <port> 1"), then an empty one. A
// session at most ten seconds old reads server names, an older one the aliases. Any text that
// cannot be encoded ends the command with no answer.
FramesAnswer linked_servers_answer(const ExecutionFrame& frame, const SessionCommand& command,
                                      const session_registry::SessionSnapshot& session,
                                      const std::vector<LinkEntry>& entries) {
  const std::uint64_t age = command.now > session.login_time ? command.now - session.login_time : 0;
  const bool by_alias = age > 10;
  const auto limit = static_cast<std::size_t>(frame.runtime().frame_limit);
  FrameList frames;
  for (const LinkEntry& entry : entries) {
    std::string shown = entry.name;
    std::string peer = entry.via.value_or(local_name(frame));
    if (by_alias) {
      if (!entry.alias.empty()) shown = entry.alias;
      peer = entry.via_alias && !entry.via_alias->empty() ? *entry.via_alias : entry.via.value_or(local_alias(frame));
    }
    auto encoded_peer = protocol::encode_client_text_owned(peer, command.utf8);
    auto text = protocol::encode_client_text_owned(" 0 " + shown + " " + std::to_string(entry.port) + " 1", command.utf8);
    if (!encoded_peer || !text) return std::nullopt;
    if (by_alias && !entry.via) *encoded_peer = protocol::quote_wire_argument(*encoded_peer);
    auto line = protocol::encode_frame_bytes(protocol::kLinkedServersType, *encoded_peer + *text, limit);
    if (!line) return std::nullopt;
    frames.push_back(std::move(*line));
  }
  auto end = protocol::encode_frame_bytes(protocol::kLinkedServersType, "", limit);
  if (!end) return std::nullopt;
  frames.push_back(std::move(*end));
  return frames;
}

// The in-chat answer: a heading, one row per entry with the users that server last reported,
// and the total (an operator) or "." (anyone else); a network without links is one line.
FramesAnswer linked_servers_in_chat(const ExecutionFrame& frame, const session_registry::SessionSnapshot& session,
                                       const AdminReplies& replies, const std::vector<LinkEntry>& entries) {
  FrameList frames;
  if (entries.empty()) {
    append_frame(frames, replies.error_line(protocol_text::render_no_linked_servers_text(replies.locale, replies.utf8)));
    return frames;
  }
  const bool operator_view = session.identity.level >= server_admin::kModeratorLevel;
  const auto heading = protocol_text::render_linked_servers_heading_text(
      replies.locale, replies.utf8, operator_view ? local_name(frame) : local_alias(frame));
  if (heading) append_frame(frames, replies.line(*heading));
  const auto& directory = frame.runtime().remote_users;
  for (const LinkEntry& entry : entries) {
    std::pair<std::int64_t, std::int64_t> counts{0, 0};
    if (directory) counts = directory->read_linked_server_user_counts(entry.server_id).value_or(counts);
    std::string server = entry.alias.empty() ? entry.name : entry.alias;
    std::optional<std::string_view> via;
    if (entry.via) via = *entry.via;
    if (operator_view) {
      server = entry.name + ":" + std::to_string(entry.port);
    } else if (entry.via_alias && !entry.via_alias->empty()) {
      via = *entry.via_alias;
    }
    const auto row = protocol_text::render_linked_server_row_text(
        replies.locale, replies.utf8, server, via,
        operator_view ? std::optional<std::uint64_t>(static_cast<std::uint32_t>(entry.server_id)) : std::nullopt,
        static_cast<std::uint64_t>(std::max<std::int64_t>(counts.first, 0)),
        static_cast<std::uint64_t>(std::max<std::int64_t>(counts.second, 0)));
    if (row) append_frame(frames, replies.line(*row));
  }
  if (operator_view) {
    const auto total = protocol_text::render_total_linked_servers_text(replies.locale, replies.utf8, entries.size());
    if (total) append_frame(frames, replies.line(*total));
  } else {
    append_frame(frames, replies.line("."));
  }
  return frames;
}

bool all_decimal_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

ExecutionAnswer run_linked_server_list(ExecutionFrame frame, SessionCommand command) {
  auto acting = server_admin::admin_actor(frame, command, 0, WithoutActor::Empty);
  if (!acting) co_return std::move(acting.error());
  const AdminReplies& replies = acting->replies;
  // Without a link service there are no link entries.
  std::vector<LinkEntry> entries;
  const auto rows = co_await link_services::call_link_service(frame.execution().link_control.get(),
                                                              &link_services::LinkRuntimeService::linked_server_rows);
  if (rows) entries = link_entries(*rows);
  if (command.notice_target) co_return linked_servers_in_chat(frame, acting->snapshot, replies, entries);
  co_return linked_servers_answer(frame, command, acting->snapshot, entries);
}

ExecutionAnswer run_ping_all_servers(ExecutionFrame frame, SessionCommand command) {
  auto acting = server_admin::admin_actor(frame, command, server_admin::kModeratorLevel, WithoutActor::Empty);
  if (!acting) co_return std::move(acting.error());
  const AdminReplies& replies = acting->replies;
  // Without a link control or a route there is no server to ping.
  const std::shared_ptr<link_services::LinkRuntimeService> links = server_admin::link_control(frame);
  std::vector<link_services::LinkRoutePair> routes;
  if (links) routes = co_await links->list_link_routes();
  if (routes.empty()) {
    co_return single_frame(replies.plain_notice(protocol_text::render_ping_no_link_text(replies.locale, replies.utf8)));
  }
  const operator_notices::NoticeDeliveryContext& notices = frame.execution().handlers.notices;
  operator_notices::OperatorNotice started{.kind = operator_notices::NoticeKind::pingAll, .actor = local_name(frame)};
  (void)operator_notices::send_privileged_mutation_notice(
      notices, linked_commands::kPingNoticeCategory,
      protocol_text::lookup_protocol_text(protocol_text::Key::PING_ALL_STARTED_WALLOP, notices.locale),
      std::move(started));
  std::vector<link_services::LinkRecipient> targets;
  for (const auto& route : routes) targets.push_back(link_services::LinkRecipient{route.link_id, 0});
  const std::uint32_t token = linked_commands::millis_clock();
  const link_services::LinkSendResult sent = co_await links->ping_linked_servers(std::move(targets), token);
  if (!sent) write_execution_line(frame, "KORVANE_PING_ALL_DEGRADED route-send");
  co_return FrameList{};
}

ExecutionAnswer run_server_ping(ExecutionFrame frame, SessionCommand command) {
  auto acting = server_admin::admin_actor(frame, command, 0, WithoutActor::AbortOnFailure);
  if (!acting) co_return std::move(acting.error());
  const AdminReplies& replies = acting->replies;
  const bool hides_error = replies.hides_error;
  if (!command.request || command.request->fields.empty()) {
    if (hides_error) co_return FrameList{};
    co_return single_frame(invalid_arguments_notice(frame, command.utf8));
  }
  const std::optional<std::string> name = protocol::decode_wire_text(command.request->fields[0].view(), command.utf8);
  if (name && (protocol::equals_ascii_case_insensitive(*name, local_name(frame)) ||
               protocol::equals_ascii_case_insensitive(*name, local_alias(frame)) || all_decimal_digits(*name))) {
    // This server's own pong: the ping comes back as it was sent.
    auto pong = protocol::encode_server_ping(command.payload.view(), static_cast<std::size_t>(frame.runtime().frame_limit));
    if (!pong) co_return FrameList{};
    co_return single_frame(std::move(*pong));
  }
  // Another server: the ping goes towards it, and its pong comes back later.
  const std::shared_ptr<link_services::LinkRuntimeService> links = server_admin::link_control(frame);
  if (links && name) {
    std::string nick = acting->snapshot.identity.display_name;
    const bool relayed =
        co_await server_admin::relay_server_ping(links, *name, std::move(nick), command.payload, command.utf8);
    if (relayed) co_return FrameList{};
  }
  if (hides_error) co_return FrameList{};
  co_return single_frame(replies.plain_notice(protocol_text::render_server_ping_failed_text(replies.locale, replies.utf8)));
}

ExecutionAnswer run_list_console_users(ExecutionFrame frame, SessionCommand command) {
  auto acting = server_admin::admin_actor(frame, command, server_admin::kModeratorLevel, WithoutActor::Abort);
  if (!acting) co_return std::move(acting.error());
  const AdminReplies& replies = acting->replies;
  // This server's console alone: no link service reports the consoles of linked servers.
  const std::string console = operator_notices::console_nickname(frame.execution().handlers.notices);
  const std::string line = command.notice_target ? console + "  \t" + local_name(frame) : local_name(frame) + " " + console;
  FrameList frames;
  append_list_line(frame, frames, replies, line, "KORVANE_CONSOLE_LIST_DEGRADED list-row");
  if (command.notice_target) {
    append_frame(frames, replies.error_line(protocol_text::render_items_listed_text(replies.locale, replies.utf8, 1)));
  } else {
    append_list_end(frames, frame, protocol::kConsoleCommandType, command.payload.view());
  }
  co_return std::move(frames);
}

ExecutionAnswer run_list_server_aliases(ExecutionFrame frame, SessionCommand command) {
  auto acting = server_admin::admin_actor(frame, command, server_admin::kModeratorLevel, WithoutActor::Abort);
  if (!acting) co_return std::move(acting.error());
  const AdminReplies& replies = acting->replies;
  std::vector<remote_user_directory::ServerListRow> known;
  if (const auto& directory = frame.runtime().remote_users) {
    auto listed = directory->list_remote_servers();
    if (!listed) co_return std::nullopt;
    known = std::move(*listed);
  }
  FrameList frames;
  std::uint64_t lines = 1;
  append_list_line(frame, frames, replies, local_name(frame) + "  \t" + local_alias(frame),
                   "KORVANE_SERVER_ALIAS_LIST_DEGRADED list-row");
  for (const auto& server : known) {
    append_list_line(frame, frames, replies, server.name + "  \t" + server.alias,
                     "KORVANE_SERVER_ALIAS_LIST_DEGRADED list-row");
    ++lines;
  }
  auto total = protocol_text::render_items_listed_text(replies.locale, replies.utf8, lines);
  if (!total) co_return std::nullopt;
  append_frame(frames, replies.line(*total));
  co_return std::move(frames);
}

ExecutionAnswer run_list_allowed_servers(ExecutionFrame frame, SessionCommand command) {
  auto acting = server_admin::admin_actor(frame, command, server_admin::kAdminLevel, WithoutActor::AbortOnFailure);
  if (!acting) co_return std::move(acting.error());
  const AdminReplies& replies = acting->replies;
  // The server keeps no list of allowed servers: the answer is the end of an empty list.
  FrameList frames;
  if (command.notice_target) {
    append_frame(frames, replies.line("."));
  } else {
    append_list_end(frames, frame, protocol::kServerAllowedType, command.payload.view());
  }
  co_return std::move(frames);
}

ExecutionAnswer run_remote_variable(ExecutionFrame frame, SessionCommand command) {
  auto acting = server_admin::admin_actor(frame, command, server_admin::kAdminLevel, WithoutActor::Abort);
  if (!acting) co_return std::move(acting.error());
  const AdminReplies& replies = acting->replies;
  const std::optional<std::string> text = protocol::decode_wire_text(command.payload.view(), command.utf8);
  if (!text) co_return FrameList{};
  const std::size_t begin = text->find_first_not_of(" \t\r\n\f\v");
  if (begin == std::string::npos) co_return FrameList{};
  const std::optional<server_admin::RemoteVariableHook> hook = server_admin::remote_variable_hook(frame);
  const bool to_all = command.kind == SessionCommandKind::SetAllRemoteVariables;
  std::vector<std::string> words = blank_separated_words(*text);
  std::string server;
  if (!to_all) {
    server = words.front();
    words.erase(words.begin());
  }
  // The route word (the channel the command was typed in, else "1"), then the variable words.
  std::string request = command.notice_target ? notice_target_text(*command.notice_target) : std::string("1");
  for (const auto& word : words) request += " " + word;
  const std::string requester = acting->snapshot.identity.display_name;
  std::optional<std::string> encoded = protocol::encode_client_text_owned(request, command.utf8);
  // Without the hook no request reaches another server: a named server is offline, and a
  // request to every linked server reaches none.
  if (to_all) {
    if (hook && encoded) co_await hook->send_to_all(requester, std::move(*encoded), command.utf8);
    co_return FrameList{};
  }
  if (hook && encoded) {
    const bool sent = co_await hook->send_to_server(server, requester, std::move(*encoded), command.utf8);
    if (sent) co_return FrameList{};
  }
  co_return single_frame(replies.error_line(protocol_text::render_offline_server_text(replies.locale, replies.utf8, server)));
}

}  // namespace korvane::command_execution
