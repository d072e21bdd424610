#include "commands/linked/server_pings.hpp"

#include <optional>
#include <string>
#include <utility>

#include "commands/linked/millis_clock.hpp"
#include "commands/user_lookup/nickname_resolution.hpp"
#include "commands/user_lookup/terminal_delivery.hpp"
#include "links/events/broadcast_sender.hpp"
#include "links/services/link_snapshots.hpp"
#include "messages/links/server_ping.hpp"
#include "protocol/text/renderers/server_link_renderers.hpp"
#include "protocol/text/text_helpers.hpp"
#include "wire_text.hpp"

namespace korvane::linked_commands {

using link_events::LinkEvent;
using link_events::LinkEventDisposition;

rt::Awaitable<LinkEventDisposition> answer_linked_server_ping(const LinkedCommandContext& context,
                                                              const LinkEvent& event) {
  if (!link_events::is_routed(event)) co_return LinkEventDisposition::Consumed;
  const auto split = link_events::split_sender(event.message.payload.view());
  if (!split) co_return LinkEventDisposition::Consumed;
  std::optional<std::string> nick = protocol::decode_wire_text(split->sender, link_events::is_utf8(event));
  if (!nick) co_return LinkEventDisposition::Consumed;
  const auto user = link_events::find_reporting_user(context.server.remote_users.get(), *nick, event);
  if (!user) co_return LinkEventDisposition::Consumed;
  // The arguments go back byte for byte, whatever their encoding.
  protocol::WireMessage pong{750, protocol::Bytes::copy_of(split->arguments)};
  session_registry::DeliveryTarget target =
      session_registry::RemoteTarget{std::move(*nick), static_cast<session_registry::LegacyServerHandle>(user->server_id),
                                     user->link};
  const session_registry::DeliveryContext delivery = delivery_context(context);
  (void)co_await session_registry::deliver_to_user(delivery, std::move(target), std::move(pong));
  co_return LinkEventDisposition::Consumed;
}

namespace {

// The PING operators are told of the answering server and the round trip.
LinkEventDisposition report_to_ping_operators(const LinkedCommandContext& context, const std::string& server,
                                              std::int32_t round_trip) {
  const auto elapsed = static_cast<std::uint32_t>(round_trip);
  operator_notices::OperatorNotice notice{.kind = operator_notices::NoticeKind::pingReply,
                                          .actor = context.notices.server_name.name(),
                                          .target = server};
  operator_notices::add_notice_field_owned(notice, operator_notices::NoticeField::elapsed,
                                           std::to_string(elapsed) + " ms");
  const std::string text = protocol_text::render_ping_all_pong_wallop_text(context.notices.locale, server, elapsed);
  const bool delivered =
      operator_notices::send_privileged_mutation_notice(context.notices, kPingNoticeCategory, text, std::move(notice));
  return delivered ? LinkEventDisposition::Consumed : LinkEventDisposition::Rejected;
}

// The user who asked is answered in every session here, in the channel where the ping was
// asked for, or as a server notice without one.
LinkEventDisposition report_to_user(const LinkedCommandContext& context, const std::string& server,
                                    std::int32_t round_trip, const std::string& user, const std::string& channel) {
  const user_lookup::LookupContext lookup = lookup_context(context);
  const auto resolved = user_lookup::resolve_local_or_remote_user(lookup, user);
  if (!resolved || !*resolved) return LinkEventDisposition::Rejected;
  const auto* local = std::get_if<session_registry::LocalTarget>(&(*resolved)->terminal);
  if (!local) return LinkEventDisposition::Rejected;
  const std::string figure = protocol_text::format_thousands(static_cast<std::uint32_t>(round_trip), '.');
  const std::string pong = "Server Pong from " + server + ": " + figure + " Ms.";
  const std::uint16_t type = channel.empty() ? 404 : 403;
  const std::string text = channel.empty() ? pong : channel + " " + pong;
  const auto outcome = user_lookup::deliver_to_user_sessions(lookup, local->name_key, type, text);
  return outcome == session_registry::DeliveryOutcome::Delivered ? LinkEventDisposition::Consumed
                                                                  : LinkEventDisposition::Rejected;
}

// The answering server's host as the link registry holds it; a server the registry does not
// list (yet) by the name the remote-user directory keeps for it; none when neither knows it.
rt::Awaitable<std::optional<std::string>> answering_server_name(const LinkedCommandContext& context,
                                                               std::shared_ptr<server_link::LinkRuntime> runtime,
                                                               std::int32_t link_id) {
  const std::vector<link_services::LinkedServerRow> rows = co_await link_services::linked_server_rows(std::move(runtime));
  for (const auto& row : rows) {
    if (row.server.link_id == link_id && !row.server.host.empty()) co_return row.server.host;
  }
  if (!context.server.remote_users) co_return std::nullopt;
  auto known = context.server.remote_users->find_remote_server_by_id(link_id);
  if (!known || !*known || (*known)->name.empty()) co_return std::nullopt;
  co_return (*known)->name;
}

}  // namespace

rt::Awaitable<LinkEventDisposition> apply_ping_all_echo(const LinkedCommandContext& context, const LinkEvent& event) {
  if (event.route == link_events::LinkEventRoute::Broadcast) co_return LinkEventDisposition::CloseLink;
  const auto ping = protocol::decode_link_ping(event.message);
  if (!ping) co_return LinkEventDisposition::Rejected;
  const std::shared_ptr<server_link::LinkRuntime> runtime = context.link_runtime.lock();
  if (!runtime || runtime->own_link_id() == 0) co_return LinkEventDisposition::Rejected;
  const std::int32_t own = runtime->own_link_id();
  const auto from = static_cast<std::int32_t>(event.link_id);

  if (ping->origin != own) {
    // Only the server that started a ping is answered, straight back along its route.
    if (ping->origin != from) co_return LinkEventDisposition::Rejected;
    server_link::LinkFrame echo = event.message;
    const bool queued = co_await server_link::send_frame_on_link_route_locked(
        *runtime, from, event.generation, static_cast<std::uint32_t>(own), std::move(echo));
    co_return queued ? LinkEventDisposition::Consumed : LinkEventDisposition::Rejected;
  }

  if (ping->sent_time == 0) co_return LinkEventDisposition::Rejected;
  const std::uint32_t now = context.millis ? context.millis() : millis_clock();
  const std::int32_t round_trip = round_trip_millis(ping->sent_time, now);
  if (round_trip < 0) co_return LinkEventDisposition::Rejected;
  std::shared_ptr<server_link::LinkRuntime> held = runtime;
  const std::optional<std::string> answering = co_await answering_server_name(context, std::move(held), from);
  if (!answering) co_return LinkEventDisposition::Rejected;
  const std::string& server = *answering;
  if (!ping->pingall) co_return report_to_ping_operators(context, server, round_trip);
  const bool utf8 = link_events::is_utf8(event);
  const std::optional<std::string> user = protocol::decode_wire_text(ping->pingall->user.view(), utf8);
  const std::optional<std::string> channel = protocol::decode_wire_text(ping->pingall->channel.view(), utf8);
  if (!user || !channel) co_return LinkEventDisposition::Rejected;
  co_return report_to_user(context, server, round_trip, *user, *channel);
}

}  // namespace korvane::linked_commands
