#include "commands/direct_browse/direct_browse_relay.hpp"

#include <utility>

#include "frame.hpp"
#include "message_types.hpp"
#include "messages/message_decoding.hpp"
#include "name_key.hpp"
#include "state/observability/process_figures/process_figures.hpp"
#include "protocol/text/renderers/share_renderers.hpp"
#include "wire_text.hpp"

namespace korvane::direct_browse {
namespace {

using session_registry::SessionSnapshot;

void write_direct_browse_line(const DirectBrowseRelayContext& context, std::string_view line) {
  observability::write_line_or_stderr(context.write_line, line);
}

void write_registry_failure(const DirectBrowseRelayContext& context, std::string_view error_id,
                            session_registry::SessionRegistryError error) {
  write_direct_browse_line(context, "KORVANE_DIRECT_BROWSE_DEGRADED error_id=" + std::string(error_id) +
                                        " error=" + std::string(session_registry::debug_name(error)));
}

class EverySenderAdmitted final : public DirectBrowseAdmission {
 public:
  bool admit(const DirectBrowseSender&, std::uint8_t) override { return true; }
};

// The message for one target session: the sender's name, with its address and port for an
// accept, and for a request when the target's data port is 0.
std::string browse_payload(std::string_view encoded_name, const DirectBrowseSender& sender, DirectBrowseKind kind,
                           std::uint16_t target_port) {
  std::string payload(encoded_name);
  const bool with_address = kind == DirectBrowseKind::Accept || (kind == DirectBrowseKind::Request && target_port == 0);
  if (with_address) {
    payload += ' ';
    payload += std::to_string(sender.address);
    payload += ' ';
    payload += std::to_string(sender.data_port);
  }
  return payload;
}

// Delivers to the target's local sessions; false when none was reached and a session was passed
// over as firewalled (the sender gets the firewall reason).
bool reach_target_sessions(const DirectBrowseRelayContext& context, const DirectBrowseSender& sender,
                           const DirectBrowseMessage& message, std::vector<SessionSnapshot> sessions) {
  const session_registry::DeliveryContext delivery{context.registry, context.max_payload, context.link_route_hook};
  const auto type = static_cast<std::uint16_t>(protocol::kDirectBrowseRequestType + static_cast<std::uint16_t>(message.kind));
  bool reached = false;
  bool firewalled = false;
  for (auto& session : sessions) {
    const std::uint32_t target_address = session_registry::session_address_number(session.identity);
    const std::uint16_t target_port = session.identity.data_port;
    if (sender.address != 0 && target_address != 0 && target_port == 0 && sender.data_port == 0) {
      firewalled = true;
      continue;
    }
    const bool to_utf8 = session.identity.utf8_text;
    auto name = protocol::encode_client_text_owned(sender.name, to_utf8);
    if (!name) continue;
    std::vector<protocol::WireMessage> frames{
        protocol::WireMessage{type, protocol::Bytes::from_string(browse_payload(*name, sender, message.kind, target_port))}};
    if (message.kind == DirectBrowseKind::Accept) {
      for (auto& extra : p2p_transfer::build_peer_capability_frames(p2p_transfer::extension_state_of(session),
                                                                    sender.extension, *name)) {
        frames.push_back(std::move(extra));
      }
    }
    reached = true;
    std::string key = session.identity.name_key;
    const session_registry::SessionHandle handle = session.share_key;
    const session_registry::LocalTarget target{std::move(session), std::move(key), handle};
    for (const auto& frame : frames) {
      const auto outcome = session_registry::deliver_frame_to_session(delivery, target, frame);
      if (outcome != session_registry::DeliveryOutcome::Delivered) {
        write_direct_browse_line(context, "KORVANE_DIRECT_BROWSE_DEGRADED error_id=target-delivery outcome=" +
                                              std::string(session_registry::delivery_outcome_name(outcome)));
      }
    }
  }
  return reached || !firewalled;
}

}  // namespace

std::shared_ptr<DirectBrowseAdmission> admit_every_sender() { return std::make_shared<EverySenderAdmitted>(); }

namespace {

// The 642 payload for the sender: the nick and the quoted reason in the sender's encoding; none
// when either has no form in it.
std::optional<std::string> direct_browse_error_payload(const DirectBrowseRelayContext& context,
                                                       const DirectBrowseSender& sender, std::string_view nick_text,
                                                       DirectBrowseErrorReason reason, DirectBrowseKind kind) {
  auto nick = protocol::encode_client_text_owned(nick_text, sender.utf8);
  if (!nick) return std::nullopt;
  std::optional<std::string> reason_text;
  switch (reason) {
    case DirectBrowseErrorReason::Firewalled:
      reason_text = protocol_text::render_direct_browse_firewall_text(
          context.locale, sender.utf8,
          kind == DirectBrowseKind::Request ? std::optional<std::string_view>(nick_text) : std::nullopt);
      break;
    case DirectBrowseErrorReason::Leech:
      reason_text = protocol_text::encode_direct_browse_leech_text(context.locale, sender.utf8);
      break;
    case DirectBrowseErrorReason::NotOnline:
      // The nick is cut so that the reason alone fits; the 642 around it may still be too long.
      if (auto fitted = protocol::encode_fields_with_truncated_body(context.offline_prefix, context.offline_suffix,
                                                                    *nick, sender.utf8, context.max_payload)) {
        reason_text = std::string(fitted->view());
      }
      break;
  }
  if (!reason_text) return std::nullopt;
  std::string payload = *nick;
  payload += " \"";
  payload += *reason_text;
  payload += '"';
  return payload;
}

// The 642 as the reply of a local sender; for a sender of another server it goes back over the
// sender's link and the reply is empty.
rt::Awaitable<DirectBrowseReply> answer_direct_browse_error(DirectBrowseRelayContext context, DirectBrowseSender sender,
                                                            std::string nick_text, DirectBrowseErrorReason reason,
                                                            DirectBrowseKind kind) {
  if (!sender.origin) co_return deliver_direct_browse_error(context, sender, nick_text, reason, kind);
  auto payload = direct_browse_error_payload(context, sender, nick_text, reason, kind);
  if (!payload) co_return DirectBrowseReply{};
  protocol::WireMessage message{protocol::kDirectBrowseErrorType, protocol::Bytes::from_string(std::move(*payload))};
  const session_registry::DeliveryContext delivery{context.registry, context.max_payload, context.link_route_hook};
  session_registry::RemoteTarget target{sender.name, static_cast<session_registry::LegacyServerHandle>(sender.origin->link_id),
                                        sender.origin->generation};
  auto delivering = session_registry::deliver_to_user(delivery, std::move(target), std::move(message));
  const auto outcome = co_await std::move(delivering);
  if (outcome != session_registry::DeliveryOutcome::Forwarded) {
    write_direct_browse_line(context, "KORVANE_DIRECT_BROWSE_DEGRADED error_id=remote-error-delivery outcome=" +
                                          std::string(session_registry::delivery_outcome_name(outcome)));
  }
  co_return DirectBrowseReply{};
}

// From the decoding of the nick on, for a sender of this server or of a link.
rt::Awaitable<DirectBrowseReply> relay_direct_browse_from(DirectBrowseRelayContext context, DirectBrowseSender sender,
                                                          DirectBrowseMessage message) {
  auto decoded = protocol::decode_wire_text(message.nick, sender.utf8);
  if (!decoded) co_return DirectBrowseReply{};
  const std::string nick = std::move(*decoded);

  if (message.kind == DirectBrowseKind::Request) {
    if (sender.level == 0) {
      auto answering = answer_direct_browse_error(context, sender, nick, DirectBrowseErrorReason::Leech, message.kind);
      co_return co_await std::move(answering);
    }
    if (context.admission && !context.admission->admit(sender, 0)) co_return DirectBrowseReply{};
  }

  const std::string target_key = encoding::lowercase_chars(nick);
  const p2p_transfer::ReturnRouteContext routes{context.registry, context.routes};
  std::expected<std::vector<SessionSnapshot>, session_registry::SessionRegistryError> sessions;
  if (message.kind == DirectBrowseKind::Accept) {
    // The requester's session whose 640 this answers, while its route holds.
    sessions = p2p_transfer::resolve_return_route(routes, target_key, sender.name, std::nullopt, false);
  } else {
    if (sender.actor) p2p_transfer::record_return_route(routes, sender.name, *sender.actor, nick, std::nullopt);
    sessions = context.registry->lookup_user_sessions(target_key);
  }
  if (!sessions) {
    write_registry_failure(context, "target-session", sessions.error());
    co_return DirectBrowseReply{};
  }

  if (!sessions->empty()) {
    if (sender.level <= 1) {
      auto ignored = context.registry->user_ignores_name(target_key, sender.name);
      if (!ignored) {
        write_registry_failure(context, "ignore-lookup", ignored.error());
        co_return DirectBrowseReply{};
      }
      if (*ignored) {
        auto answering = answer_direct_browse_error(context, sender, nick, DirectBrowseErrorReason::NotOnline, message.kind);
        co_return co_await std::move(answering);
      }
    }
    if (!reach_target_sessions(context, sender, message, std::move(*sessions))) {
      auto answering = answer_direct_browse_error(context, sender, nick, DirectBrowseErrorReason::Firewalled, message.kind);
      co_return co_await std::move(answering);
    }
    co_return DirectBrowseReply{};
  }

  std::optional<std::optional<remote_user_directory::RemoteUser>> remote;
  if (context.remote_users) {
    auto found = context.remote_users->find_remote_user(nick);
    if (!found) {
      write_direct_browse_line(context, "KORVANE_DIRECT_BROWSE_DEGRADED error_id=remote-directory error=()");
      co_return DirectBrowseReply{};
    }
    remote = std::move(*found);
  }
  if (remote && *remote) {
    // A message from one link is never passed on to another link.
    if (sender.origin) co_return DirectBrowseReply{};
    const link_forwards::LinkUserRoute route = link_forwards::link_route_of(**remote);
    auto forwarding = forward_direct_browse_to_link(context, sender, message, route);
    co_await std::move(forwarding);
    co_return DirectBrowseReply{};
  }
  if (context.guild && context.guild(sender.name, nick, message.kind, sender.address, sender.data_port)) {
    co_return DirectBrowseReply{};
  }
  if (remote && message.kind == DirectBrowseKind::Accept && protocol::equals_ascii_case_insensitive(nick, "server")) {
    co_return DirectBrowseReply{};
  }
  auto answering = answer_direct_browse_error(context, sender, nick, DirectBrowseErrorReason::NotOnline, message.kind);
  co_return co_await std::move(answering);
}

}  // namespace

DirectBrowseReply deliver_direct_browse_error(const DirectBrowseRelayContext& context, const DirectBrowseSender& sender,
                                              std::string_view nick_text, DirectBrowseErrorReason reason,
                                              DirectBrowseKind kind) {
  auto payload = direct_browse_error_payload(context, sender, nick_text, reason, kind);
  if (!payload) return {};
  auto frame = protocol::encode_frame_bytes(protocol::kDirectBrowseErrorType, *payload, context.max_payload);
  if (!frame) return {};
  return DirectBrowseReply{std::move(*frame)};
}

rt::Awaitable<void> forward_direct_browse_to_link(DirectBrowseRelayContext context, DirectBrowseSender sender,
                                                  DirectBrowseMessage message, link_forwards::LinkUserRoute route) {
  using link_forwards::LinkForwardResult;
  const auto type = static_cast<std::uint16_t>(protocol::kDirectBrowseRequestType + static_cast<std::uint16_t>(message.kind));
  auto forwarding = link_forwards::forward_to_linked_user(context.links, route, type, sender.name,
                                                          std::move(message.payload), sender.utf8);
  const LinkForwardResult result = co_await std::move(forwarding);
  switch (result) {
    case LinkForwardResult::OwnerUnavailable:
      write_direct_browse_line(context, "KORVANE_DIRECT_BROWSE_DEGRADED error_id=link-owner-unavailable");
      break;
    case LinkForwardResult::NoSession:
      write_direct_browse_line(context, "KORVANE_DIRECT_BROWSE_DEGRADED error_id=link-egress-unavailable");
      break;
    case LinkForwardResult::SendFailed:
      write_direct_browse_line(context, "KORVANE_DIRECT_BROWSE_DEGRADED error_id=linked-send-failed");
      break;
    case LinkForwardResult::Sent:
    case LinkForwardResult::SenderNotEncodable:
    case LinkForwardResult::PayloadNotTranscodable:
      break;
  }
}

rt::Awaitable<DirectBrowseReply> relay_direct_browse(DirectBrowseRelayContext context,
                                                     session_registry::SessionHandle actor, DirectBrowseMessage message,
                                                     bool utf8) {
  auto snapshot = context.registry->snapshot_session(actor);
  if (!snapshot) {
    write_registry_failure(context, "actor-session", snapshot.error());
    co_return DirectBrowseReply{};
  }
  if (!*snapshot || message.kind == DirectBrowseKind::Error) co_return DirectBrowseReply{};
  const auto& identity = (*snapshot)->identity;
  DirectBrowseSender sender{actor,           p2p_transfer::extension_state_of(**snapshot),
                            identity.level,  identity.display_name,
                            session_registry::session_address_number(identity), identity.data_port,
                            utf8,            std::nullopt};
  auto relaying = relay_direct_browse_from(std::move(context), std::move(sender), std::move(message));
  co_return co_await std::move(relaying);
}

rt::Awaitable<void> relay_linked_direct_browse(DirectBrowseRelayContext context, DirectBrowseSender sender,
                                               DirectBrowseMessage message) {
  if (message.kind == DirectBrowseKind::Error) co_return;
  auto relaying = relay_direct_browse_from(std::move(context), std::move(sender), std::move(message));
  (void)co_await std::move(relaying);
}

}  // namespace korvane::direct_browse
