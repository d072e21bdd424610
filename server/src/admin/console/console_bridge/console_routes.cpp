#include "admin/console/console_bridge/console_routes.hpp"

#include "admin/console/console_bridge/console_route_steps.hpp"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "admin/console/console_frames/console_frames.hpp"
#include "admin/console/console_frames/console_reply_parsing.hpp"
#include "admin/console/console_replies/console_reply_records.hpp"
#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/request_body.hpp"
#include "base/json/record_reader.hpp"
#include "base/json/writer.hpp"
#include "dotted_quad.hpp"
#include "message_types.hpp"
#include "name_key.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/time.hpp"
#include "state/session_registry/session_registry.hpp"
#include "storage/bans/ban_target_address.hpp"
#include "wire_text.hpp"

namespace korvane::console_bridge {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using open_nap_session::SessionCommand;
using open_nap_session::SessionCommandKind;
using State = std::shared_ptr<const ConsoleRouteState>;

constexpr std::size_t kMaxBrowseEntries = 20000;

// What each route has before its command: the snapshot and the encoded target, or the answer.
struct Prepared {
  ConsoleSnapshot snapshot;
  std::string target;
};

// The target checked, the snapshot taken and the target encoded; the answer otherwise.
rt::Awaitable<std::expected<Prepared, AdminResponse>> prepare_target(const State& state, std::string_view target) {
  if (!is_valid_console_target(target)) co_return std::unexpected(AdminResponse::empty(400));
  auto snapshot = co_await snapshot_console_session(*state->session);
  if (!snapshot) co_return std::unexpected(AdminResponse::empty(503));
  auto encoded = console_wire_text(target, snapshot->utf8);
  if (!encoded) co_return std::unexpected(AdminResponse::empty(400));
  co_return Prepared{std::move(*snapshot), std::move(*encoded)};
}

// Whois and browse: the administrator, the body, then the target's steps.
rt::Awaitable<std::expected<Prepared, AdminResponse>> prepare_target_request(const State& state,
                                                                             const AdminRequest& request) {
  auto body = read_console_body<TargetBody>(request);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto preparing = prepare_target(state, body->target);
  co_return co_await std::move(preparing);
}

// A private message the console user sent, kept in its partner's conversation and shown by
// every page, as the partner's own lines are.
void keep_sent_private_message(const ConsoleSnapshot& snapshot, std::string_view target, std::string_view text) {
  if (!snapshot.chat) return;
  channel_notifications::ConsoleChannelMessage sent;
  sent.sender = snapshot.display_name;
  sent.text = std::string(text);
  sent.kind = channel_notifications::ConsoleMessageKind::Private;
  sent.recipient = std::string(target);
  snapshot.chat->record(std::move(sent), true);
}

rt::Awaitable<AdminResponse> console_private_message(State state, AdminRequest request) {
  auto body = read_console_body<PrivateMessageBody>(request);
  if (!body) co_return std::move(body.error());
  if (!is_valid_console_text(body->text, true)) co_return AdminResponse::empty(400);
  auto preparing = prepare_target(state, body->target);
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return std::move(prepared.error());
  auto text = console_wire_text(body->text, prepared->snapshot.utf8);
  if (!text) co_return AdminResponse::empty(400);

  SessionCommand command =
      console_text_command(SessionCommandKind::PrivateMessage, prepared->snapshot, prepared->target, std::move(*text));
  auto running = run_console_frames(state->execution, std::move(command), "im", state->write_line);
  auto replies = co_await std::move(running);
  if (!replies) co_return AdminResponse::empty(503);

  const bool refused = has_notice(*replies);
  auto message = first_notice_text(*replies, prepared->snapshot.utf8);
  deliver_console_replies(prepared->snapshot.egress, std::move(*replies), "im", state->write_line);
  if (!refused) keep_sent_private_message(prepared->snapshot, body->target, body->text);
  json::Writer writer;
  writer.begin_object();
  if (!refused) {
    writer.key("ok");
    writer.boolean(true);
    writer.key("sender");
    writer.string(prepared->snapshot.display_name);
    writer.end_object();
    co_return json_answer(200, writer);
  }
  writer.key("error");
  writer.string("console_im_rejected");
  writer.key("message");
  write_optional_text(writer, message);
  writer.key("ok");
  writer.boolean(false);
  writer.end_object();
  co_return json_answer(409, writer);
}

// The address of one terminal as text; none for a session without one.
std::optional<std::string> terminal_ip(const session_registry::SessionSnapshot& session) {
  const auto& field = session.identity.ipv4_field;
  if (field[0] == 1) return encoding::dotted_quad_text(std::span(field).subspan<1, 4>());
  const auto& peer = session.peer_address;
  if (peer.family == bans::IpAddress::Family::V6) return bans::format_ipv6_canonical(peer);
  if (peer.bytes[0] == 0 && peer.bytes[1] == 0 && peer.bytes[2] == 0 && peer.bytes[3] == 0) return std::nullopt;
  return encoding::dotted_quad_text(std::span(peer.bytes).first<4>());
}

// Every session of the user when there are at least two; nothing for one or none.
std::vector<console_replies::ConsoleSessionRow> whois_terminals(const State& state, std::string_view name) {
  std::vector<console_replies::ConsoleSessionRow> rows;
  const auto& registry = state->execution->runtime.session_registry;
  if (!registry) return rows;
  auto sessions = registry->lookup_user_sessions(encoding::lowercase_chars(name));
  if (!sessions || sessions->size() < 2) return rows;
  for (const auto& session : *sessions) {
    rows.push_back(console_replies::ConsoleSessionRow{terminal_ip(session), session.whois_values[0],
                                                      session.identity.data_port, session.identity.secondary_text,
                                                      session.login_time});
  }
  return rows;
}

rt::Awaitable<AdminResponse> console_whois(State state, AdminRequest request) {
  auto preparing = prepare_target_request(state, request);
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return std::move(prepared.error());

  SessionCommand command = console_session_command(SessionCommandKind::Whois, prepared->snapshot, prepared->target);
  auto running = run_console_frames(state->execution, std::move(command), "whois", state->write_line);
  auto replies = co_await std::move(running);
  if (!replies) co_return AdminResponse::empty(503);

  std::optional<console_replies::ConsoleWhoisDocument> reply;
  for (const auto& frame : *replies) {
    reply = parse_whois_reply(frame.view(), prepared->snapshot.utf8);
    if (reply) break;
  }
  if (!reply) {
    json::Writer writer;
    writer.begin_object();
    writer.key("error");
    writer.string("whois_not_found");
    writer.key("message");
    write_optional_text(writer, first_notice_text(*replies, prepared->snapshot.utf8));
    writer.end_object();
    co_return json_answer(404, writer);
  }
  if (reply->online) reply->terminals = whois_terminals(state, reply->name);
  auto text = console_replies::serialize_console_whois(*reply);
  if (!text) co_return AdminResponse::empty(503);
  co_return AdminResponse::json(200, std::move(*text));
}

rt::Awaitable<AdminResponse> console_browse(State state, AdminRequest request) {
  auto preparing = prepare_target_request(state, request);
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return std::move(prepared.error());

  SessionCommand command = console_session_command(SessionCommandKind::ShareFrame, prepared->snapshot, prepared->target);
  command.message_type = protocol::kBrowseType;
  open_nap_session::ShareFrameFields fields;
  fields.frame = protocol::WireMessage{protocol::kBrowseType, command.payload};
  fields.share_identity = prepared->snapshot.handle;
  command.share = std::move(fields);
  auto [sender, receiver] = rt::oneshot::channel<rt::mpsc::Receiver<protocol::Bytes>>();
  command.reply = open_nap_session::ShareAnswersReply(std::move(sender));
  auto running = run_console_command(state->execution, std::move(command), std::move(receiver), "browse",
                                     state->write_line);
  auto results = co_await std::move(running);
  if (!results) co_return AdminResponse::empty(503);

  auto collecting = collect_browse(std::move(*results), state->browse_limit, prepared->snapshot.utf8);
  BrowseCollection collected = co_await std::move(collecting);
  auto text = console_replies::serialize_console_browse(collected.complete, collected.files, collected.message);
  if (!text) co_return AdminResponse::empty(503);
  co_return AdminResponse::json(200, std::move(*text));
}

}  // namespace

rt::Awaitable<BrowseCollection> collect_browse(rt::mpsc::Receiver<protocol::Bytes> results,
                                               std::chrono::steady_clock::duration limit, bool utf8) {
  BrowseCollection collected;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!collected.complete) {
    auto next = co_await rt::select_biased(results.recv_branch(), rt::sleep_until_branch(deadline));
    if (next.index() == 1) break;
    auto& item = std::get<0>(next);
    if (!item) {
      collected.complete = true;
      break;
    }
    // One item may carry several frames (the rows of a browse travel in batches).
    for (const std::string_view bytes : split_console_frames(item->view())) {
      const auto type = console_frame_type(bytes);
      if (*type == protocol::kErrorMessageType) {
        if (!collected.message) collected.message = protocol::decode_wire_text(bytes.substr(kConsoleFrameHeader), utf8);
        continue;
      }
      if (*type == protocol::kBrowseEndType) {
        collected.complete = true;
        break;
      }
      if (collected.files.size() >= kMaxBrowseEntries) continue;
      (void)add_browse_entry(collected.files, bytes, utf8);
    }
  }
  // Results that come after the answer find the queue gone.
  co_return collected;
}

const json::RecordSpec& record_spec(const PrivateMessageBody*) {
  using B = PrivateMessageBody;
  static constexpr std::array kFields = {json::field<&B::target>("target"), json::field<&B::text>("text")};
  static constexpr json::RecordSpec kSpec{"PrivateMessageBody", json::UnknownKeys::skip, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const TargetBody*) {
  using B = TargetBody;
  static constexpr std::array kFields = {json::field<&B::target>("target")};
  static constexpr json::RecordSpec kSpec{"TargetBody", json::UnknownKeys::skip, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const MembershipBody*) {
  using B = MembershipBody;
  static constexpr std::array kFields = {json::field<&B::channel>("channel")};
  static constexpr json::RecordSpec kSpec{"MembershipBody", json::UnknownKeys::skip, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const ConversationBody*) {
  using B = ConversationBody;
  static constexpr std::array kFields = {json::field<&B::kind>("kind"),
                                         json::field<&B::name>("name", json::Presence::defaulted)};
  static constexpr json::RecordSpec kSpec{"ConversationBody", json::UnknownKeys::skip, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const SpeakBody*) {
  using B = SpeakBody;
  static constexpr std::array kFields = {json::field<&B::channel>("channel"), json::field<&B::text>("text")};
  static constexpr json::RecordSpec kSpec{"SpeakBody", json::UnknownKeys::skip, kFields};
  return kSpec;
}

admin_http::Router console_bridge_router(State state) {
  admin_http::Router router;
  router.route(kConsoleStreamPath, "GET",
               [state](AdminRequest request) { return console_channel_stream(state, std::move(request)); });
  router.route(kConsoleJoinPath, "POST",
               [state](AdminRequest request) { return console_channel_join(state, std::move(request)); });
  router.route(kConsolePartPath, "POST",
               [state](AdminRequest request) { return console_channel_part(state, std::move(request)); });
  router.route(kConsoleSpeakPath, "POST",
               [state](AdminRequest request) { return console_channel_speak(state, std::move(request)); });
  router.route(kConsoleChannelsPath, "GET",
               [state](AdminRequest request) { return console_channel_list(state, std::move(request)); });
  router.route(kConsoleMembersPath, "GET",
               [state](AdminRequest request) { return console_channel_members(state, std::move(request)); });
  router.route(kConsoleImPath, "POST",
               [state](AdminRequest request) { return console_private_message(state, std::move(request)); });
  router.route(kConsoleWhoisPath, "POST",
               [state](AdminRequest request) { return console_whois(state, std::move(request)); });
  router.route(kConsoleBrowsePath, "POST",
               [state](AdminRequest request) { return console_browse(state, std::move(request)); });
  router.route(kConsoleChatReadPath, "POST",
               [state](AdminRequest request) { return console_chat_read(state, std::move(request)); });
  router.route(kConsoleChatClosePath, "POST",
               [state](AdminRequest request) { return console_chat_close(state, std::move(request)); });
  return router;
}

}  // namespace korvane::console_bridge
