#include "links/services/locked_link_operations.hpp"

#include <charconv>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "ascii_case.hpp"
#include "cp932.hpp"
#include "links/runtime/link_sends.hpp"
#include "links/services/link_route_targets.hpp"
#include "links/sessions/frame_loop/broadcast_envelope.hpp"

namespace korvane::link_services {
namespace {

using server_link::LinkDelivery;
using server_link::LinkRuntime;
using server_link::LinkState;

struct ServerAddress {
  std::string host;
  std::optional<std::uint16_t> port;  // none: any port
};

std::optional<std::uint16_t> parse_port(std::string_view text) {
  std::uint16_t port = 0;
  const auto* end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data(), end, port);
  if (text.empty() || error != std::errc() || last != end) return std::nullopt;
  return port;
}

// "host", "host:port" or "[v6]:port".
std::optional<ServerAddress> split_server_address(std::string_view text) {
  if (text.starts_with('[')) {
    const auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    auto port = parse_port(text.substr(close + 2));
    if (!port || close == 1) return std::nullopt;
    return ServerAddress{std::string(text.substr(1, close - 1)), port};
  }
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) {
    if (text.empty()) return std::nullopt;
    return ServerAddress{std::string(text), std::nullopt};
  }
  auto port = parse_port(text.substr(colon + 1));
  if (!port || colon == 0) return std::nullopt;
  return ServerAddress{std::string(text.substr(0, colon)), port};
}

bool matches(const server_link_transport::ServerAnnouncement& server, const ServerAddress& address) {
  return encoding::equal_ignoring_ascii_case(server.host, address.host) &&
         (!address.port || server.port == *address.port);
}

}  // namespace

rt::Awaitable<RouteSendResult> send_frame_on_link_route_locked(LinkRuntime& runtime, std::int32_t link_id,
                                                               LinkGeneration generation, LinkFrame frame) {
  if (!runtime.identity()) co_return RouteSendResult::NotQueued;
  auto state = co_await runtime.link_state().lock();
  const bool queued = send_to_recipient(*state, LinkRecipient{link_id, generation}, runtime.own_link_id(),
                                        std::move(frame));
  co_return queued ? RouteSendResult::Queued : RouteSendResult::NotQueued;
}

rt::Awaitable<RouteSendResult> send_frames_on_link_route_locked(LinkRuntime& runtime, std::int32_t link_id,
                                                                LinkGeneration generation, std::vector<LinkFrame> frames) {
  if (!runtime.identity()) co_return RouteSendResult::NotQueued;
  auto state = co_await runtime.link_state().lock();
  for (LinkFrame& frame : frames) {
    if (!send_to_recipient(*state, LinkRecipient{link_id, generation}, runtime.own_link_id(), std::move(frame))) {
      co_return RouteSendResult::NotQueued;
    }
  }
  co_return RouteSendResult::Queued;
}

rt::Awaitable<bool> flood_link_message_locked(LinkRuntime& runtime, LinkFrame message) {
  if (!runtime.identity()) co_return true;
  std::vector<LinkDelivery> outbox;
  {
    auto state = co_await runtime.link_state().lock();
    auto built = server_link::build_broadcast_fanout(*state, runtime.own_link_id(), message, std::string(),
                                                     server_link_transport::LinkDialect::Korvane, false);
    if (built) outbox = std::move(*built);
  }
  server_link::flush_link_outbox(std::move(outbox));
  co_return true;
}

rt::Awaitable<RouteSendResult> flood_link_message_towards_locked(LinkRuntime& runtime, std::int32_t link_id,
                                                                 LinkGeneration generation, LinkFrame message) {
  if (!runtime.identity()) co_return RouteSendResult::NotQueued;
  std::vector<LinkDelivery> outbox;
  {
    auto state = co_await runtime.link_state().lock();
    auto built = server_link::build_broadcast_towards(*state, runtime.own_link_id(), message, link_id, generation);
    if (built) outbox = std::move(*built);
  }
  const bool queued = !outbox.empty();
  server_link::flush_link_outbox(std::move(outbox));
  co_return queued ? RouteSendResult::Queued : RouteSendResult::NotQueued;
}

rt::Awaitable<std::uint8_t> query_link_session_text_dialect_locked(LinkRuntime& runtime, std::int32_t link_id,
                                                                   LinkGeneration generation) {
  auto state = co_await runtime.link_state().lock();
  const auto serving = resolve_recipient(*state, LinkRecipient{link_id, generation});
  co_return server_link::query_link_session_dialect(*state, link_id, serving.generation);
}

rt::Awaitable<std::uint8_t> query_link_session_link_dialect_locked(LinkRuntime& runtime, LinkGeneration generation) {
  auto state = co_await runtime.link_state().lock();
  for (const auto& [name, session] : state->sessions) {
    if (session.generation == generation) co_return session.dialect;
  }
  co_return kNoSuchLinkSession;
}

rt::Awaitable<bool> query_link_session_reads_orders_locked(LinkRuntime& runtime, LinkGeneration generation) {
  auto state = co_await runtime.link_state().lock();
  for (const auto& [name, session] : state->sessions) {
    if (session.generation == generation) co_return session.reads_ordered_changes;
  }
  co_return false;
}

rt::Awaitable<RouteLookup> find_link_route_by_server_locked(LinkRuntime& runtime, std::string address_text) {
  const auto address = split_server_address(address_text);
  if (!address) co_return RouteLookup{RouteLookupKind::None, {}};
  std::set<std::int32_t> ids;
  {
    auto directory = co_await runtime.directory().lock();
    for (const auto& [name, entry] : directory->direct_servers) {
      if (matches(entry.announcement, *address)) ids.insert(entry.announcement.link_id);
    }
    for (const auto& [peer, servers] : directory->servers_via) {
      for (const auto& server : servers) {
        if (matches(server, *address)) ids.insert(server.link_id);
      }
    }
  }
  auto state = co_await runtime.link_state().lock();
  std::optional<LinkRecipient> found;
  for (const std::int32_t id : ids) {
    if (!state->topology.server_name_by_link_id.contains(id)) continue;
    if (found) co_return RouteLookup{RouteLookupKind::Ambiguous, {}};
    found = resolve_recipient(*state, LinkRecipient{id, 0});
  }
  if (!found) co_return RouteLookup{RouteLookupKind::None, {}};
  co_return RouteLookup{RouteLookupKind::Found, *found};
}

rt::Awaitable<LinkRelayResult> relay_message_to_linked_servers(LinkRuntime& runtime, std::uint16_t type,
                                                               std::string first, std::string second_cp932,
                                                               std::vector<LinkRecipient> recipients, bool flood,
                                                               std::optional<protocol::ChangeOrder> order) {
  if (!runtime.identity()) co_return LinkRelayHandled{};
  auto first_bytes = encoding::encode_cp932_text(first);
  if (!first_bytes) co_return std::unexpected(LinkRelayFailure::Encoding);
  std::string payload = std::move(*first_bytes);
  payload.push_back(' ');
  payload.append(second_cp932);
  const LinkFrame plain{type, protocol::Bytes::copy_of(payload)};
  std::vector<LinkDelivery> outbox;
  LinkRelayHandled handled;
  {
    auto state = co_await runtime.link_state().lock();
    if (plain.payload.size() > state->max_frame_length) co_return std::unexpected(LinkRelayFailure::TooLong);
    // The ordered form needs room for its order too; without it the peers get the plain one.
    std::optional<LinkFrame> ordered;
    if (order && flood) {
      ordered = protocol::encode_ordered_change(*order, plain, static_cast<std::size_t>(state->max_frame_length));
    }
    const LinkFrame& message = ordered ? *ordered : plain;
    std::set<std::pair<std::int32_t, LinkGeneration>> distinct;
    for (const LinkRecipient& recipient : recipients) {
      const LinkRecipient serving = resolve_recipient(*state, recipient);
      distinct.emplace(serving.link_id, serving.generation);
    }
    if (!flood && distinct.size() == 1) {
      const auto& [link_id, generation] = *distinct.begin();
      handled.routed_send_failed =
          !send_to_recipient(*state, LinkRecipient{link_id, generation}, runtime.own_link_id(), plain);
    } else if (flood || distinct.size() > 1) {
      auto built = server_link::build_broadcast_fanout(*state, runtime.own_link_id(), message, std::string(),
                                                       server_link_transport::LinkDialect::Korvane, false);
      if (built) outbox = std::move(*built);
    }
  }
  server_link::flush_link_outbox(std::move(outbox));
  co_return handled;
}

}  // namespace korvane::link_services
