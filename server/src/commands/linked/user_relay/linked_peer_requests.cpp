#include "commands/linked/user_relay/linked_peer_requests.hpp"

#include <bit>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "messages/transfers/direct_browse.hpp"
#include "messages/transfers/transfer.hpp"
#include "wire_text.hpp"

namespace korvane::linked_user_relay {
namespace {

using link_events::LinkEventDisposition;
using remote_user_directory::RemoteUser;

// The sender of a relayed request, checked against the link: the directory must know it under
// exactly this spelling, from the event's server and through the event's link session.
std::expected<RemoteUser, LinkEventDisposition> check_relayed_sender(
    const std::shared_ptr<remote_user_directory::RemoteUserDirectory>& directory, const link_events::LinkEvent& event,
    const protocol::Bytes& origin) {
  const auto sender = protocol::decode_wire_text(origin.view(), link_events::is_utf8(event));
  if (!sender || !directory) return std::unexpected(LinkEventDisposition::Rejected);
  auto found = directory->find_remote_user(*sender);
  if (!found || !*found) return std::unexpected(LinkEventDisposition::Rejected);
  RemoteUser& user = **found;
  if (user.nickname != *sender) return std::unexpected(LinkEventDisposition::CloseLink);
  if (static_cast<std::uint32_t>(user.server_id) != event.link_id) return std::unexpected(LinkEventDisposition::CloseLink);
  if (user.link != event.generation) return std::unexpected(LinkEventDisposition::Rejected);
  return std::move(user);
}

// Steps shared by every entry: the route, the linked form, the sender checked against the link.
template <class Record>
struct RelayedRequest {
  Record record;
  RemoteUser sender;
};
template <class Decode>
auto read_relayed_request(const std::shared_ptr<remote_user_directory::RemoteUserDirectory>& directory,
                          const link_events::LinkEvent& event, Decode decode)
    -> std::expected<RelayedRequest<std::decay_t<decltype(decode(event.message)->record)>>, LinkEventDisposition> {
  using Record = std::decay_t<decltype(decode(event.message)->record)>;
  if (!link_events::is_routed(event)) return std::unexpected(LinkEventDisposition::CloseLink);
  auto decoded = decode(event.message);
  if (!decoded.ok()) return std::unexpected(LinkEventDisposition::Rejected);
  auto sender = check_relayed_sender(directory, event, decoded->origin);
  if (!sender) return std::unexpected(sender.error());
  return RelayedRequest<Record>{std::move(decoded.record()->record), std::move(*sender)};
}

// The address as Napster clients number it (first octet lowest); the directory keeps it first
// octet highest.
std::uint32_t client_address_of(const RemoteUser& user) { return std::byteswap(user.ipv4.value_or(0)); }

link_forwards::LinkUserRoute origin_of(const link_events::LinkEvent& event) {
  return link_forwards::LinkUserRoute{static_cast<std::int32_t>(event.link_id), event.generation};
}

p2p_transfer::TransferRequestKind request_kind_of(protocol::TransferKind kind) {
  switch (kind) {
    case protocol::TransferKind::DownloadRequest: return p2p_transfer::TransferRequestKind::Download;
    case protocol::TransferKind::AlternateDownloadRequest: return p2p_transfer::TransferRequestKind::DownloadFirewall;
    case protocol::TransferKind::AcceptUpload: return p2p_transfer::TransferRequestKind::UploadAccepted;
    case protocol::TransferKind::AcceptFailed: break;
  }
  return p2p_transfer::TransferRequestKind::UploadFailed;
}

}  // namespace

rt::Awaitable<LinkEventDisposition> apply_linked_transfer_request(const LinkedPeerRequestContext& context,
                                                                  const link_events::LinkEvent& event) {
  auto read = read_relayed_request(context.transfers.remote_users, event, protocol::decode_linked_transfer_request);
  if (!read) co_return read.error();
  const auto& sender = read->sender;
  const bool utf8 = link_events::is_utf8(event);
  const auto& request = read->record;
  const auto kind = request_kind_of(request.kind);
  // A Leech's download request is refused by the relay whatever its names say.
  const bool leech_download = kind == p2p_transfer::TransferRequestKind::Download && sender.level == 0;
  if (!leech_download && (!protocol::decode_wire_text(request.user.view(), utf8) ||
                          !protocol::decode_wire_text(request.file_name.view(), utf8))) {
    co_return LinkEventDisposition::Rejected;
  }
  p2p_transfer::TransferRequester requester{
      .origin = p2p_transfer::LinkOrigin{event.link_id, event.generation},
      .level = static_cast<std::uint8_t>(std::min<std::uint64_t>(sender.level, 5)),
      .name = sender.nickname,
      .address = client_address_of(sender),
      .data_port = sender.data_port,
      .utf8 = utf8,
      .speed = sender.speed};
  p2p_transfer::TransferRequestMessage message{kind, request.user.to_string(), request.file_name.to_string(),
                                               request.payload.to_string(), request.rest.to_string()};
  auto relaying = p2p_transfer::relay_transfer_request(context.transfers, std::move(requester), std::move(message),
                                                       std::make_shared<std::optional<p2p_transfer::TransferFloodVerdict>>());
  const auto relayed = co_await std::move(relaying);
  co_return relayed ? LinkEventDisposition::Applied : LinkEventDisposition::Rejected;
}

rt::Awaitable<LinkEventDisposition> apply_linked_queue_limit(const LinkedPeerRequestContext& context,
                                                             const link_events::LinkEvent& event) {
  const auto directory = context.queue_limits ? context.queue_limits->remote_users : nullptr;
  auto read = read_relayed_request(directory, event, protocol::decode_linked_queue_limit);
  if (!read) co_return read.error();
  const auto& sender = read->sender;
  const auto& report = read->record;
  queue_limit::QueueLimitSender from{sender.nickname, link_events::is_utf8(event), true, std::nullopt, origin_of(event)};
  queue_limit::QueueLimitMessage message{report.user.to_string(), report.file_name.to_string(),
                                         report.limit ? std::optional<std::string>(report.limit->to_string()) : std::nullopt,
                                         report.payload.to_string()};
  auto relaying = queue_limit::relay_linked_queue_limit(context.queue_limits, std::move(from), std::move(message));
  const bool relayed = co_await std::move(relaying);
  co_return relayed ? LinkEventDisposition::Applied : LinkEventDisposition::Rejected;
}

rt::Awaitable<LinkEventDisposition> apply_linked_direct_browse(const LinkedPeerRequestContext& context,
                                                               const link_events::LinkEvent& event) {
  auto read = read_relayed_request(context.direct_browses.remote_users, event, protocol::decode_linked_direct_browse);
  if (!read) co_return read.error();
  const auto& sender = read->sender;
  const auto& browse = read->record;
  direct_browse::DirectBrowseSender from{std::nullopt,
                                         std::nullopt,
                                         static_cast<std::uint8_t>(std::min<std::uint64_t>(sender.level, 5)),
                                         sender.nickname,
                                         client_address_of(sender),
                                         sender.data_port,
                                         link_events::is_utf8(event),
                                         origin_of(event)};
  const auto kind = browse.kind == protocol::DirectBrowseKind::Accept ? direct_browse::DirectBrowseKind::Accept
                                                                      : direct_browse::DirectBrowseKind::Request;
  direct_browse::DirectBrowseMessage message{browse.user.to_string(), browse.payload.to_string(), kind};
  auto relaying = direct_browse::relay_linked_direct_browse(context.direct_browses, std::move(from), std::move(message));
  co_await std::move(relaying);
  co_return LinkEventDisposition::Applied;
}

}  // namespace korvane::linked_user_relay
