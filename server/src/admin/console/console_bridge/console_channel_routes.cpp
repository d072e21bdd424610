// The console user's channel routes: join and part (kinds 49 and 50) and speak (kind 57, the
// channel text of a 402), each one command of the console user over the shared route steps;
// the console user's channels and a channel's members, read from the channel registry itself.
// The join and part commands hand their notices to the other members themselves, so these
// routes read nothing but the reply frames. A line for a channel the console user is not in is
// refused here, before the command, with the notice a non-member's channel command gets.

#include <string>
#include <utility>
#include <vector>

#include "admin/console/console_bridge/console_route_steps.hpp"
#include "admin/console/console_bridge/console_routes.hpp"
#include "admin/console/console_replies/console_reply_records.hpp"
#include "admin/listener/http/query_string.hpp"
#include "commands/replies/execution_replies.hpp"
#include "message_types.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/command_queries.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "state/session_registry/session_entry.hpp"

namespace korvane::console_bridge {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using open_nap_session::SessionCommand;
using open_nap_session::SessionCommandKind;
using State = std::shared_ptr<const ConsoleRouteState>;

constexpr std::string_view kChannelRejected = R"({"error":"console_channel_rejected","ok":false})";
constexpr std::string_view kChannelNotFound = R"({"error":"console_channel_not_found"})";

// A join or a part.
struct MembershipChange {
  SessionCommandKind kind;
  std::string_view route;  // the word of the reply hand-over's line
};
constexpr MembershipChange kJoin{SessionCommandKind::JoinChannel, "join"};
constexpr MembershipChange kPart{SessionCommandKind::PartChannel, "part"};

rt::Awaitable<AdminResponse> console_channel_membership(State state, AdminRequest request, MembershipChange change) {
  auto body = read_console_body<MembershipBody>(request);
  if (!body) co_return std::move(body.error());
  if (!is_valid_console_channel(body->channel)) co_return AdminResponse::empty(400);
  auto snapshot = co_await snapshot_console_session(*state->session);
  if (!snapshot) co_return AdminResponse::empty(503);
  auto channel = console_wire_text(body->channel, snapshot->utf8);
  if (!channel) co_return AdminResponse::empty(400);

  SessionCommand command = console_session_command(change.kind, *snapshot, std::move(*channel));
  command.membership = open_nap_session::ChannelMembershipFields{nullptr, snapshot->egress, nullptr};
  auto running = run_console_frames(state->execution, std::move(command), change.route, state->write_line);
  auto replies = co_await std::move(running);
  if (!replies) co_return AdminResponse::empty(503);

  // A join is done only when it was acknowledged; a part unless it was refused.
  bool done = !has_notice(*replies);
  if (change.kind == SessionCommandKind::JoinChannel) {
    done = done && has_frame_of_type(*replies, protocol::kChannelJoinAckType);
  }
  deliver_console_replies(snapshot->egress, std::move(*replies), change.route, state->write_line);
  if (!done) co_return AdminResponse::json(409, std::string(kChannelRejected));
  // A channel left is no longer a conversation of the console's.
  if (change.kind == SessionCommandKind::PartChannel && snapshot->chat) {
    (void)snapshot->chat->forget(console_chat::ConversationKind::Channel, body->channel);
  }
  co_return AdminResponse::json(200, R"({"ok":true})");
}

// The refusal of a line for a channel the console user is not in: "no such channel", as the
// channel commands of a non-member answer (the line command itself answers a non-member with
// nothing at all). None when the registry cannot say (the route answers 503); an empty list
// for a member, whose line goes to the command.
std::optional<ReplyList> refusal_outside_channel(const ConsoleRouteState& state, const ConsoleSnapshot& snapshot,
                                                 std::string_view channel) {
  const auto& runtime = state.execution->runtime;
  if (runtime.channels) {
    auto member = channel_membership::channel_has_session(runtime.channels->registry, channel, snapshot.handle);
    if (!member && member.error() == channel_membership::ChannelMembershipError::LockPoisoned) return std::nullopt;
    // A name that is no channel key names no channel the console user is in.
    if (member && *member) return ReplyList{};
  }
  ReplyList refusal;
  const protocol::NoticeRecipient recipient{static_cast<std::size_t>(runtime.frame_limit), snapshot.utf8};
  if (auto notice = command_replies::wanted_error_reply(true, protocol_text::Key::NO_SUCH_CHANNEL,
                                                        runtime.protocol_locale, recipient)) {
    refusal.push_back(std::move(*notice));
  }
  return refusal;
}

// The channel of the members query; the query refusal without one.
std::expected<std::string, AdminResponse> members_query_channel(const AdminRequest& request) {
  auto pairs = admin_http::decode_query_pairs(admin_http::query_of(request.target));
  if (!pairs) return std::unexpected(admin_http::query_refusal_response(pairs.error()));
  for (auto& [key, value] : *pairs) {
    if (key == "channel") return std::move(value);
  }
  return std::unexpected(admin_http::query_refusal_response("missing field `channel`"));
}

}  // namespace

rt::Awaitable<AdminResponse> console_channel_join(State state, AdminRequest request) {
  return console_channel_membership(std::move(state), std::move(request), kJoin);
}

rt::Awaitable<AdminResponse> console_channel_part(State state, AdminRequest request) {
  return console_channel_membership(std::move(state), std::move(request), kPart);
}

rt::Awaitable<AdminResponse> console_channel_speak(State state, AdminRequest request) {
  auto body = read_console_body<SpeakBody>(request);
  if (!body) co_return std::move(body.error());
  if (!is_valid_console_channel(body->channel) || !is_valid_console_text(body->text, false)) {
    co_return AdminResponse::empty(400);
  }
  auto snapshot = co_await snapshot_console_session(*state->session);
  if (!snapshot) co_return AdminResponse::empty(503);
  auto channel = console_wire_text(body->channel, snapshot->utf8);
  if (!channel) co_return AdminResponse::empty(400);
  auto text = console_wire_text(body->text, snapshot->utf8);
  if (!text) co_return AdminResponse::empty(400);

  auto replies = refusal_outside_channel(*state, *snapshot, body->channel);
  if (!replies) co_return AdminResponse::empty(503);
  if (replies->empty()) {
    // The channel line of a client's 402; a ">" command in it runs inside this one execution.
    SessionCommand command =
        console_text_command(SessionCommandKind::ChannelPublic, *snapshot, std::move(*channel), std::move(*text));
    command.message_type = protocol::kPublicMessageType;
    auto running = run_console_frames(state->execution, std::move(command), "speak", state->write_line);
    replies = co_await std::move(running);
    if (!replies) co_return AdminResponse::empty(503);
  }

  const bool refused = has_notice(*replies);
  auto message = first_notice_text(*replies, snapshot->utf8);
  deliver_console_replies(snapshot->egress, std::move(*replies), "speak", state->write_line);
  // A refused line is answered 200 as well: `ok` tells which it was.
  json::Writer writer;
  writer.begin_object();
  writer.key("message");
  write_optional_text(writer, message);
  writer.key("ok");
  writer.boolean(!refused);
  writer.end_object();
  co_return json_answer(200, writer);
}

rt::Awaitable<AdminResponse> console_channel_list(State state, AdminRequest request) {
  if (!admin_http::authenticated_admin(request)) co_return AdminResponse::empty(401);
  auto snapshot = co_await snapshot_console_session(*state->session);
  std::vector<std::string> names;
  const auto& channels = state->execution->runtime.channels;
  // An unreadable registry lists no channel.
  if (snapshot && channels) names = channel_membership::list_session_channel_names(channels->registry, snapshot->handle);
  auto text = console_replies::serialize_console_channels(names);
  if (!text) co_return AdminResponse::empty(503);
  co_return AdminResponse::json(200, std::move(*text));
}

rt::Awaitable<AdminResponse> console_channel_members(State state, AdminRequest request) {
  if (!admin_http::authenticated_admin(request)) co_return AdminResponse::empty(401);
  auto channel = members_query_channel(request);
  if (!channel) co_return std::move(channel.error());
  if (!is_valid_console_channel(*channel)) co_return AdminResponse::empty(400);
  const auto& channels = state->execution->runtime.channels;
  if (!channels) co_return AdminResponse::json(404, std::string(kChannelNotFound));
  // The console user sees the channel as its level, Console, does: cloaked members included.
  auto rows = channel_membership::snapshot_channel_members_for_console(channels->registry, *channel,
                                                                       session_registry::kLevelConsole);
  if (!rows) co_return AdminResponse::json(404, std::string(kChannelNotFound));
  std::vector<console_replies::ConsoleMemberRow> members;
  members.reserve(rows->size());
  for (auto& row : *rows) {
    members.push_back({std::move(row.nickname), row.share_count.value_or(0), row.link_speed});
  }
  auto text = console_replies::serialize_console_members(*channel, members);
  if (!text) co_return AdminResponse::empty(503);
  co_return AdminResponse::json(200, std::move(*text));
}

}  // namespace korvane::console_bridge
