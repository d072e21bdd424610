// The three relays of the linked share query service: 750 and 8033 to one named linked server,
// 8033 to every synchronized link. Each builds "<text> <payload>" in one buffer and hands the
// frame to the link layer under its lock; none waits for an answer, and every failure sends
// nothing.

#include <set>
#include <string_view>
#include <utility>

#include "ascii_case.hpp"
#include "cp932.hpp"
#include "links/queries/linked_share_query_context.hpp"
#include "links/runtime/link_sends.hpp"
#include "links/services/link_route_targets.hpp"
#include "utf8.hpp"
#include "wire_text.hpp"

namespace korvane::link_queries {
namespace {

using server_link::LinkRuntime;

bool relay_names_server(const server_link_transport::ServerAnnouncement& server, std::string_view name) {
  return encoding::equal_ignoring_ascii_case(server.host, name) ||
         encoding::equal_ignoring_ascii_case(server.server_name, name) ||
         (!server.alias.empty() && encoding::equal_ignoring_ascii_case(server.alias, name));
}

// The link ids of the servers of the network that the name (host, server name or alias) names.
rt::Awaitable<std::set<std::int32_t>> relay_link_ids_of(LinkRuntime& runtime, std::string_view name) {
  std::set<std::int32_t> ids;
  auto directory = co_await runtime.directory().lock();
  for (const auto& [key, entry] : directory->direct_servers) {
    if (relay_names_server(entry.announcement, name)) ids.insert(entry.announcement.link_id);
  }
  for (const auto& [peer, servers] : directory->servers_via) {
    for (const auto& server : servers) {
      if (relay_names_server(server, name)) ids.insert(server.link_id);
    }
  }
  co_return ids;
}

// The payload bytes in the link's text form; none when they cannot be converted.
std::optional<protocol::Bytes> relay_payload_for_link(const protocol::Bytes& payload, bool payload_utf8,
                                                      bool link_utf8) {
  if (payload_utf8 == link_utf8) return payload;
  if (payload_utf8) {
    if (!encoding::is_valid_utf8(payload.view())) return std::nullopt;
    auto encoded = protocol::encode_wire_text(payload.view(), false);
    if (!encoded) return std::nullopt;
    return std::move(*encoded);
  }
  auto decoded = encoding::decode_cp932_text(payload.view());
  if (!decoded) return std::nullopt;
  return protocol::Bytes::from_string(std::move(*decoded));
}

// "<text> <payload>" of that type to the named server's route, the payload converted when it is
// text; true when the link layer queued it.
rt::Awaitable<bool> relay_to_named_link(std::shared_ptr<LinkRuntime> runtime, std::uint16_t type,
                                        std::string server_name, std::string text, protocol::Bytes payload,
                                        std::optional<bool> payload_utf8) {
  if (!runtime || !runtime->identity()) co_return false;
  const std::set<std::int32_t> ids = co_await relay_link_ids_of(*runtime, server_name);
  auto state = co_await runtime->link_state().lock();
  std::optional<link_services::LinkRecipient> route;
  for (const std::int32_t id : ids) {
    if (!state->topology.server_name_by_link_id.contains(id)) continue;
    route = link_services::resolve_recipient(*state, link_services::LinkRecipient{id, 0});
    break;
  }
  if (!route) co_return false;
  const std::uint8_t dialect = server_link::query_link_session_dialect(*state, route->link_id, route->generation);
  if (dialect == 2) co_return false;
  const bool link_utf8 = dialect == 1;
  auto encoded_text = protocol::encode_wire_text(text, link_utf8);
  if (!encoded_text) co_return false;
  if (payload_utf8) {
    auto converted = relay_payload_for_link(payload, *payload_utf8, link_utf8);
    if (!converted) co_return false;
    payload = std::move(*converted);
  }
  server_link::LinkFrame frame{type, protocol::Bytes::joined({encoded_text->view(), " ", payload.view()})};
  co_return link_services::send_to_recipient(*state, *route, runtime->own_link_id(), std::move(frame));
}

}  // namespace

rt::Awaitable<bool> LinkedShareQueryContext::relay_message_750_to_link(std::string server_name, std::string text,
                                                                       protocol::Bytes payload) {
  std::shared_ptr<LinkRuntime> runtime = upgrade_link_runtime();
  const std::optional<bool> no_text_payload;
  co_return co_await relay_to_named_link(std::move(runtime), kLinkServerPingType, std::move(server_name),
                                         std::move(text), std::move(payload), no_text_payload);
}

rt::Awaitable<bool> LinkedShareQueryContext::relay_message_8033_to_link(std::string server_name, std::string text,
                                                                        protocol::Bytes payload, bool payload_utf8) {
  std::shared_ptr<LinkRuntime> runtime = upgrade_link_runtime();
  const std::optional<bool> text_payload = payload_utf8;
  co_return co_await relay_to_named_link(std::move(runtime), kLinkVariableRequestType, std::move(server_name),
                                         std::move(text), std::move(payload), text_payload);
}

rt::Awaitable<void> LinkedShareQueryContext::broadcast_message_8033_to_links(std::string text,
                                                                             protocol::Bytes payload, bool utf8) {
  auto runtime = upgrade_link_runtime();
  if (!runtime || !runtime->identity()) co_return;
  auto encoded_text = protocol::encode_wire_text(text, utf8);
  if (!encoded_text) co_return;
  server_link::LinkFrame frame{kLinkVariableRequestType,
                               protocol::Bytes::joined({encoded_text->view(), " ", payload.view()})};
  std::optional<std::vector<server_link::LinkDelivery>> batch;
  {
    auto state = co_await runtime->link_state().lock();
    batch = server_link::prepare_link_broadcast(*state, static_cast<std::uint32_t>(runtime->own_link_id()),
                                                std::move(frame));
  }
  if (batch) server_link::flush_link_outbox(std::move(*batch));
}

}  // namespace korvane::link_queries
