#include "guild/relay/guild_transfer_delivery.hpp"

#include <vector>

#include "commands/transfers/link_forwards/link_forwards.hpp"
#include "commands/transfers/return_routes.hpp"
#include "commands/transfers/transfer_frames.hpp"
#include "message_types.hpp"
#include "name_key.hpp"
#include "protocol/text/renderers/share_renderers.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "wire_text.hpp"

namespace korvane::guild {
namespace {

using p2p_transfer::TransferRequestKind;
using session_registry::DeliveryOutcome;
using session_registry::SessionSnapshot;

constexpr GuildRequestDelivery kNotDelivered{GuildRequestOutcome::NotDelivered, 0};

GuildRequestDelivery refused(std::uint8_t reason) { return {GuildRequestOutcome::Refused, reason}; }

void write(const GuildTransferDeliveryContext& context, std::string_view line) {
  p2p_transfer::write_transfer_line(context.relay, line);
}

session_registry::DeliveryContext delivery_of(const GuildTransferDeliveryContext& context) {
  return {context.relay.registry, context.relay.max_payload, context.relay.link_routes};
}

DeliveryOutcome deliver_frame(const GuildTransferDeliveryContext& context, SessionSnapshot session,
                              const protocol::WireMessage& frame) {
  std::string key = session.identity.name_key;
  const session_registry::SessionHandle handle = session.share_key;
  const session_registry::LocalTarget target{std::move(session), std::move(key), handle};
  return session_registry::deliver_frame_to_session(delivery_of(context), target, frame);
}

// "name "file"", the payload of a client's request or answer.
std::string named_file(std::string_view name, std::string_view file) {
  std::string payload(name);
  payload += " \"";
  payload += file;
  payload += '"';
  return payload;
}

// "name "file"" or a longer payload around the two, in the session's encoding.
std::optional<protocol::WireMessage> named_file_frame(std::uint16_t type, std::string_view name,
                                                      std::string_view file, std::string_view tail) {
  std::string payload = named_file(name, file);
  payload += tail;
  return protocol::WireMessage{type, protocol::Bytes::from_string(std::move(payload))};
}

// The frames of one answer for one recipient, the uploader named `uploader`, in the recipient's
// encoding; none when the names have no form in it. A refusal's notice goes only to a session
// here that has not hidden error notices.
std::optional<std::vector<protocol::WireMessage>> answer_frames(const GuildTransferDeliveryContext& context,
                                                                const GuildTransferAnswer& answer,
                                                                std::string_view uploader, bool utf8,
                                                                bool with_notice) {
  const auto name = protocol::encode_client_text_owned(uploader, utf8);
  const auto file = protocol::encode_client_text_owned(answer.filename, utf8);
  if (!name || !file) return std::nullopt;
  std::vector<protocol::WireMessage> frames;
  if (const auto* accepted = std::get_if<GuildAnswerAccepted>(&answer.kind)) {
    const auto checksum = protocol::encode_client_text_owned(accepted->checksum, utf8);
    if (!checksum) return std::nullopt;
    std::string head(*name);
    head += ' ' + std::to_string(accepted->address) + ' ' + std::to_string(accepted->port);
    frames.push_back(*named_file_frame(protocol::kDownloadAckType, head, *file,
                                       " " + *checksum + ' ' + std::to_string(accepted->speed)));
    return frames;
  }
  if (std::holds_alternative<GuildAnswerGetError>(answer.kind)) {
    frames.push_back(*named_file_frame(protocol::kDownloadErrorType, *name, *file, ""));
    return frames;
  }
  frames.push_back(*named_file_frame(protocol::kAcceptFailedType, *name, *file, ""));
  const auto* refusal = std::get_if<GuildAnswerRefused>(&answer.kind);
  if (refusal == nullptr || !with_notice) return frames;
  const auto locale = context.relay.locale;
  std::optional<std::string> notice;
  if (refusal->reason == kGuildTransferIgnored) {
    // The requester sees the ignore as the uploader not being online.
    auto text = protocol::encode_fields_with_truncated_body(context.offline_prefix, context.offline_suffix, *name, utf8,
                                                            context.relay.max_payload);
    if (text) notice = text->to_string();
  } else if (refusal->reason == kGuildTransferFirewalled) {
    notice = protocol_text::render_transfer_firewall_text(locale, utf8);
  } else {
    notice = protocol_text::render_guild_transfer_refused_text(locale, utf8);
  }
  if (notice) {
    frames.push_back(protocol::WireMessage{protocol::kErrorMessageType, protocol::Bytes::from_string(std::move(*notice))});
  }
  return frames;
}

// A request whose uploader is a user of a linked server: it goes on over the link that owns the
// uploader, under the name the links know the guild user by, as that user's own request would.
rt::Awaitable<GuildRequestDelivery> deliver_to_linked_uploader(const GuildTransferDeliveryContext& context,
                                                               const GuildTransferRequest& request,
                                                               remote_user_directory::RemoteUser uploader) {
  if (!request.link_requester) co_return refused(kGuildTransferNoName);
  if (!request.push && context.limiter && !context.limiter->check(request.origin, request.requester, true)) {
    co_return refused(kGuildTransferLimited);
  }
  const auto kind = request.push ? TransferRequestKind::DownloadFirewall : TransferRequestKind::Download;
  auto forwarding = link_forwards::forward_to_linked_user(
      context.relay.links, link_forwards::link_route_of(uploader), p2p_transfer::transfer_kind_message_type(kind),
      *request.link_requester, named_file(uploader.nickname, request.filename), true);
  const auto result = co_await std::move(forwarding);
  if (result == link_forwards::LinkForwardResult::Sent) co_return GuildRequestDelivery{GuildRequestOutcome::Delivered, 0};
  write(context, "KORVANE_P2P_DELIVERY_DEGRADED error_id=guild-linked-request-not-sent");
  co_return kNotDelivered;
}

// An answer whose requester is a user of a linked server goes to it over the link that owns it
// as the 204, 609 or 206 its client takes, the uploader named as the links know it: the accept
// carries the uploader's own address and data port, which the link's record of a guild user does
// not hold. True when the requester is a linked user, whether or not the link took it.
rt::Awaitable<bool> answer_linked_requester(const GuildTransferDeliveryContext& context,
                                            const GuildTransferAnswer& answer) {
  if (!context.relay.remote_users) co_return false;
  auto found = context.relay.remote_users->find_remote_user(answer.requester);
  if (!found || !*found) co_return false;
  const auto& requester = **found;
  const auto route = link_forwards::link_route_of(requester);
  const std::optional<bool> utf8 = co_await link_forwards::link_route_text_utf8(context.relay.links, route);
  const auto frames = utf8 ? answer_frames(context, answer, answer.link_uploader, *utf8, false) : std::nullopt;
  if (!frames) {
    write(context, "KORVANE_P2P_DELIVERY_DEGRADED error_id=guild-linked-answer-not-sent");
    co_return true;
  }
  // The uploader's and the requester's own servers count the transfer; this one only passes it on.
  for (const auto& frame : *frames) {
    const session_registry::DeliveryTarget target = session_registry::RemoteTarget{
        requester.nickname, static_cast<session_registry::LegacyServerHandle>(route.link_id), route.generation};
    auto delivering = session_registry::deliver_to_user(delivery_of(context), target, frame);
    const auto outcome = co_await std::move(delivering);
    if (outcome != DeliveryOutcome::Forwarded && outcome != DeliveryOutcome::Delivered) {
      write(context, "KORVANE_P2P_DELIVERY_DEGRADED error_id=guild-answer-delivery-failed outcome=" +
                         std::string(session_registry::delivery_outcome_name(outcome)));
      break;
    }
  }
  co_return true;
}

}  // namespace

rt::Awaitable<GuildRequestDelivery> GuildTransferDelivery::deliver_guild_transfer_request(
    GuildTransferRequest request) const {
  const auto& relay = context_.relay;
  if (!relay.registry) co_return kNotDelivered;
  const std::string target_key = encoding::lowercase_chars(request.target);
  const bool push = request.push.has_value();
  auto holder = relay.registry->choose_holder_session(target_key, request.filename, push);
  if (!holder) {
    write(context_, "KORVANE_P2P_DELIVERY_DEGRADED error_id=guild-uploader-lookup");
    co_return kNotDelivered;
  }
  if (!*holder) {
    if (!relay.remote_users) co_return kNotDelivered;
    auto remote = relay.remote_users->find_remote_user(request.target);
    if (!remote) {
      write(context_, "KORVANE_P2P_DELIVERY_DEGRADED error_id=guild-uploader-lookup");
      co_return kNotDelivered;
    }
    if (!*remote) co_return kNotDelivered;
    auto forwarding = deliver_to_linked_uploader(context_, request, std::move(**remote));
    co_return co_await std::move(forwarding);
  }
  SessionSnapshot session = std::move(**holder);
  if (relay.consent) {
    auto asking = relay.consent->pending(session.identity.display_name);
    const bool pending = co_await std::move(asking);
    if (pending) co_return refused(kGuildTransferConsentPending);
  }
  if (!request.local_requester) co_return refused(kGuildTransferNoName);
  const std::string requester_key = encoding::lowercase_chars(*request.local_requester);
  if (!push && context_.limiter) {
    const auto listed = relay.registry->hotlist_contains_name(target_key, requester_key);
    const bool counted = !listed || !*listed;
    if (!context_.limiter->check(request.origin, request.requester, counted)) {
      co_return refused(kGuildTransferLimited);
    }
  }
  const auto ignored = relay.registry->user_ignores_name(target_key, requester_key);
  if (!ignored) co_return kNotDelivered;
  if (*ignored) co_return refused(kGuildTransferIgnored);
  // The uploader's client checks the name the downloader's client gives, its own nickname,
  // against the request's; the answer under that nickname is turned back by the table.
  const bool renamed = !push && encoding::lowercase_chars(request.requester) != requester_key;
  p2p_transfer::TransferSender sender{renamed ? request.requester : *request.local_requester, 0, 0, request.speed,
                                      true};
  if (push) {
    const std::uint32_t session_address = session_registry::session_address_number(session.identity);
    if (session_address != 0 && request.push->address != 0 && session.identity.data_port == 0 &&
        request.push->port == 0) {
      co_return refused(kGuildTransferFirewalled);
    }
    sender.address = request.push->address;
    sender.data_port = request.push->port;
    sender.speed = request.push->speed;
  }
  const p2p_transfer::RelayedTransfer relayed{push ? TransferRequestKind::DownloadFirewall : TransferRequestKind::Download,
                                              request.filename, {}};
  auto frame = p2p_transfer::build_relayed_transfer_frame(sender, relayed, session.identity.utf8_text);
  if (!frame) co_return refused(kGuildTransferUnencodable);
  // Recorded before the uploader can see the request, so that its answer finds it.
  const std::string uploader = session.identity.display_name;
  const bool recorded = renamed && context_.upload_requests;
  if (recorded) {
    context_.upload_requests->record(uploader, request.requester, request.filename, *request.local_requester);
  }
  const auto outcome = deliver_frame(context_, std::move(session), *frame);
  if (outcome == DeliveryOutcome::Delivered || outcome == DeliveryOutcome::Forwarded) {
    co_return GuildRequestDelivery{GuildRequestOutcome::Delivered, 0};
  }
  if (recorded) (void)context_.upload_requests->take(uploader, request.requester, request.filename);
  write(context_, "KORVANE_P2P_DELIVERY_DEGRADED error_id=guild-request-delivery-failed outcome=" +
                      std::string(session_registry::delivery_outcome_name(outcome)));
  co_return kNotDelivered;
}

rt::Awaitable<void> GuildTransferDelivery::deliver_guild_transfer_answer(GuildTransferAnswer answer) const {
  const auto& relay = context_.relay;
  if (!relay.registry) co_return;
  auto linked = answer_linked_requester(context_, answer);
  if (co_await std::move(linked)) co_return;
  auto sessions = p2p_transfer::resolve_return_route({relay.registry, relay.routes},
                                                     encoding::lowercase_chars(answer.requester), answer.local_uploader,
                                                     std::string_view(answer.filename), true);
  if (!sessions) {
    write(context_, "KORVANE_P2P_DELIVERY_DEGRADED error_id=guild-answer-target");
    co_return;
  }
  bool delivered_whole = false;
  for (auto& session : *sessions) {
    const auto frames = answer_frames(context_, answer, answer.local_uploader, session.identity.utf8_text,
                                      !session.identity.hides_error);
    if (!frames) {
      write(context_, "KORVANE_P2P_DELIVERY_DEGRADED error_id=guild-answer-unrepresentable");
      continue;
    }
    bool whole = true;
    for (const auto& frame : *frames) {
      const auto outcome = deliver_frame(context_, session, frame);
      if (outcome != DeliveryOutcome::Delivered && outcome != DeliveryOutcome::Forwarded) {
        write(context_, "KORVANE_P2P_DELIVERY_DEGRADED error_id=guild-answer-delivery-failed outcome=" +
                            std::string(session_registry::delivery_outcome_name(outcome)));
        whole = false;
        break;
      }
    }
    delivered_whole = delivered_whole || whole;
  }
  if (delivered_whole && std::holds_alternative<GuildAnswerAccepted>(answer.kind)) {
    p2p_transfer::record_transfer_accepted(relay, answer.local_uploader, answer.requester, answer.filename,
                                           operation_log::TransferTopology::GuildLocal);
  }
}

}  // namespace korvane::guild
