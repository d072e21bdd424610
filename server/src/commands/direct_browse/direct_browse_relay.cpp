#include "commands/direct_browse/direct_browse_relay.hpp"

#include <utility>

#include "frame.hpp"
#include "message_types.hpp"
#include "messages/message_decoding.hpp"
#include "name_key.hpp"
#include "state/observability/process_figures/process_figures.hpp"
#include "protocol/text/share_renderers.hpp"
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

// Delivers to the target's local sessions; the error reply for the sender when none was reached
// and a session was passed over as firewalled.
DirectBrowseReply deliver_to_target_sessions(const DirectBrowseRelayContext& context, const DirectBrowseSender& sender,
                                             const DirectBrowseMessage& message, std::string_view nick_text,
                                             std::vector<SessionSnapshot> sessions) {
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
  if (!reached && firewalled) {
    return deliver_direct_browse_error(context, sender, nick_text, DirectBrowseErrorReason::Firewalled, message.kind);
  }
  return {};
}

}  // namespace

std::shared_ptr<DirectBrowseAdmission> admit_every_sender() { return std::make_shared<EverySenderAdmitted>(); }

DirectBrowseReply deliver_direct_browse_error(const DirectBrowseRelayContext& context, const DirectBrowseSender& sender,
                                              std::string_view nick_text, DirectBrowseErrorReason reason,
                                              DirectBrowseKind kind) {
  auto nick = protocol::encode_client_text_owned(nick_text, sender.utf8);
  if (!nick) return {};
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
  if (!reason_text) return {};
  std::string payload = *nick;
  payload += " \"";
  payload += *reason_text;
  payload += '"';
  auto frame = protocol::encode_frame_bytes(protocol::kDirectBrowseErrorType, payload, context.max_payload);
  if (!frame) return {};
  return DirectBrowseReply{std::move(*frame)};
}

DirectBrowseReply relay_direct_browse(const DirectBrowseRelayContext& context, const session_registry::SessionHandle& actor,
                                      const DirectBrowseMessage& message, bool utf8) {
  auto snapshot = context.registry->snapshot_session(actor);
  if (!snapshot) {
    write_registry_failure(context, "actor-session", snapshot.error());
    return {};
  }
  if (!*snapshot || message.kind == DirectBrowseKind::Error) return {};
  const auto& identity = (*snapshot)->identity;
  const DirectBrowseSender sender{actor,           p2p_transfer::extension_state_of(**snapshot),
                                  identity.level,  identity.display_name,
                                  session_registry::session_address_number(identity), identity.data_port,
                                  utf8};
  const auto nick = protocol::decode_wire_text(message.nick, utf8);
  if (!nick) return {};

  if (message.kind == DirectBrowseKind::Request) {
    if (sender.level == 0) {
      return deliver_direct_browse_error(context, sender, *nick, DirectBrowseErrorReason::Leech, message.kind);
    }
    if (context.admission && !context.admission->admit(sender, 0)) return {};
  }

  const std::string target_key = encoding::lowercase_chars(*nick);
  const p2p_transfer::ReturnRouteContext routes{context.registry, context.routes};
  std::expected<std::vector<SessionSnapshot>, session_registry::SessionRegistryError> sessions;
  if (message.kind == DirectBrowseKind::Accept) {
    // The requester's session whose 640 this answers, while its route holds.
    sessions = p2p_transfer::resolve_return_route(routes, target_key, sender.name, std::nullopt, false);
  } else {
    p2p_transfer::record_return_route(routes, sender.name, actor, *nick, std::nullopt);
    sessions = context.registry->lookup_user_sessions(target_key);
  }
  if (!sessions) {
    write_registry_failure(context, "target-session", sessions.error());
    return {};
  }

  if (!sessions->empty()) {
    if (sender.level <= 1) {
      auto ignored = context.registry->user_ignores_name(target_key, sender.name);
      if (!ignored) {
        write_registry_failure(context, "ignore-lookup", ignored.error());
        return {};
      }
      if (*ignored) {
        return deliver_direct_browse_error(context, sender, *nick, DirectBrowseErrorReason::NotOnline, message.kind);
      }
    }
    return deliver_to_target_sessions(context, sender, message, *nick, std::move(*sessions));
  }

  if (!context.remote_users) {
    if (context.guild && context.guild(sender.name, *nick, message.kind, sender.address, sender.data_port)) return {};
    return deliver_direct_browse_error(context, sender, *nick, DirectBrowseErrorReason::NotOnline, message.kind);
  }
  auto remote = context.remote_users->find_remote_user(*nick);
  if (!remote) {
    write_direct_browse_line(context, "KORVANE_DIRECT_BROWSE_DEGRADED error_id=remote-directory error=()");
    return {};
  }
  if (!*remote) {
    if (context.guild && context.guild(sender.name, *nick, message.kind, sender.address, sender.data_port)) return {};
    if (message.kind == DirectBrowseKind::Accept && protocol::equals_ascii_case_insensitive(*nick, "server")) return {};
    return deliver_direct_browse_error(context, sender, *nick, DirectBrowseErrorReason::NotOnline, message.kind);
  }
  // The target is behind a server link, and no link service runs to carry it there.
  write_direct_browse_line(context, "KORVANE_DIRECT_BROWSE_DEGRADED error_id=link-owner-unavailable");
  return {};
}

}  // namespace korvane::direct_browse
