#include "commands/transfers/relay/transfer_refusals.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "frame.hpp"
#include "messages/transfers/transfer.hpp"
#include "name_key.hpp"
#include "protocol/text/catalog.hpp"
#include "protocol/text/renderers/channel_renderers.hpp"
#include "protocol/text/renderers/share_renderers.hpp"
#include "commands/user_lookup/reserved_nicknames.hpp"
#include "wire_text.hpp"

namespace korvane::p2p_transfer {
namespace {

std::string leech_display_name(const TransferRelayContext& context) {
  if (!context.level_names) return open_nap_settings::kBuiltInLevelNames[0];
  return user_lookup::level_display_name(*context.level_names, 0);
}

// "user <nick> is not online" in the requester's encoding, the nick cut to fit the frame.
std::optional<std::string> not_online_text(const TransferRelayContext& context, const std::string& nick, bool utf8) {
  const auto encoded = protocol::encode_wire_text(nick, utf8);
  if (!encoded) return std::nullopt;
  const auto prefix = protocol_text::lookup_protocol_text(protocol_text::Key::PRIVATE_MESSAGE_OFFLINE_PREFIX,
                                                          context.locale);
  const auto suffix = protocol_text::lookup_protocol_text(protocol_text::Key::PRIVATE_MESSAGE_OFFLINE_SUFFIX,
                                                          context.locale);
  auto payload = protocol::encode_fields_with_truncated_body(prefix, suffix, encoded->view(), utf8, context.max_payload);
  if (!payload) return std::nullopt;
  return std::string(payload->view());
}

std::optional<std::string> refusal_text(const TransferRelayContext& context, TransferRefusal refusal,
                                        std::int64_t credit, const TransferRequester& requester,
                                        const TransferRequestMessage& message, const std::string& nick) {
  const bool utf8 = requester.utf8;
  switch (refusal) {
    case TransferRefusal::NotOnline:
    case TransferRefusal::Ignored:
      return not_online_text(context, nick, utf8);
    case TransferRefusal::BothFirewalled:
      return protocol_text::render_transfer_firewall_text(context.locale, utf8);
    case TransferRefusal::Leech:
      return protocol_text::render_transfer_leech_text(context.locale, utf8, leech_display_name(context));
    case TransferRefusal::MembershipGate:
      return protocol_text::render_membership_gate_required_text(context.locale, utf8);
    case TransferRefusal::ConsentPending:
      return std::nullopt;
    case TransferRefusal::NotEnoughPoints:
      return protocol_text::render_point_download_refused_text(
          context.locale, utf8, credit, message.kind == TransferRequestKind::DownloadFirewall);
    case TransferRefusal::OwnShare:
      return protocol_text::render_transfer_own_share_text(context.locale, utf8);
  }
  return std::nullopt;
}

// 206 for a target who is not online, else the request echoed as a 609.
protocol::WireMessage protocol_answer(TransferRefusal refusal, const TransferRequestMessage& message) {
  if (refusal == TransferRefusal::NotOnline) return protocol::encode_download_error(message.nick, message.filename);
  return protocol::encode_upload_accept_failed(std::nullopt, message.payload);
}

}  // namespace

bool requester_hides_error_notices(const TransferRelayContext& context, const TransferRequester& requester) {
  if (!context.registry) return false;
  const std::string key = encoding::lowercase_chars(requester.name);
  auto found = requester.session ? context.registry->snapshot_session_of_user(key, *requester.session)
                                 : context.registry->snapshot_primary_session_of_user(key);
  if (!found) {
    write_transfer_line(context, fmt::format("KORVANE_P2P_DELIVERY_DEGRADED error_id=actor-lookup error={}",
                                             session_registry::to_string(found.error())));
    return false;
  }
  return *found && (*found)->identity.hides_error;
}

rt::Awaitable<FrameList> send_transfer_refusal_notice(TransferRelayContext context, TransferRefusal refusal,
                                                      std::int64_t credit, TransferRequester requester,
                                                      TransferRequestMessage message, std::string nick) {
  std::vector<protocol::WireMessage> messages;
  if (is_download_kind(message.kind)) messages.push_back(protocol_answer(refusal, message));
  auto text = refusal_text(context, refusal, credit, requester, message, nick);
  if (text && !requester.origin && refusal != TransferRefusal::Leech && requester_hides_error_notices(context, requester)) {
    text.reset();
  }
  if (text) messages.push_back({protocol::kErrorMessageType, protocol::Bytes::from_string(std::move(*text))});

  if (!requester.origin) {
    FrameList frames;
    for (const auto& message_frame : messages) {
      if (auto frame = protocol::encode_frame(message_frame, context.max_payload)) frames.push_back(std::move(*frame));
    }
    co_return frames;
  }
  // Over the link only the protocol answer goes back, unless the requester is a Leech.
  if (refusal != TransferRefusal::Leech) messages.resize(is_download_kind(message.kind) ? 1 : 0);
  const session_registry::DeliveryContext delivery{context.registry, context.max_payload, context.link_routes};
  for (auto& outgoing : messages) {
    session_registry::RemoteTarget target{requester.name, requester.origin->server, requester.origin->generation};
    auto delivering = session_registry::deliver_to_user(delivery, std::move(target), std::move(outgoing));
    const auto outcome = co_await std::move(delivering);
    if (outcome != session_registry::DeliveryOutcome::Forwarded) {
      write_transfer_line(context, fmt::format("KORVANE_P2P_DELIVERY_DEGRADED error_id=remote-failure-delivery-failed "
                                               "kind={} outcome={} target={}",
                                               transfer_kind_name(message.kind), delivery_outcome_name(outcome),
                                               requester.name));
    }
  }
  co_return FrameList{};
}

}  // namespace korvane::p2p_transfer
