#include "commands/operator_notices/terminals/terminal_notices.hpp"

#include <sstream>

#include "ascii_case.hpp"
#include "state/channels/notices/pending_channel_notifications.hpp"
#include "state/channels/membership/command_queries.hpp"
#include "state/channels/membership/texts/presence_notices.hpp"
#include "message_types.hpp"
#include "name_key.hpp"
#include "commands/operator_notices/terminals/terminal_disconnects.hpp"
#include "protocol/text/renderers/channel_renderers.hpp"
#include "commands/user_services/hotlist_notices/hotlist_notices.hpp"
#include "commands/user_lookup/nickname_resolution.hpp"
#include "state/session_registry/delivery/user_egress.hpp"
#include "wire_text.hpp"

namespace korvane::operator_notices {
namespace {

constexpr std::uint16_t kCloakLinkType = 652;
constexpr std::size_t kLongestNoticeChannelName = 32;

// Hands each line a stream-writing helper produced to the context's diagnostic writer.
void forward_stream_lines(const TerminalNoticeContext& context, const std::ostringstream& stream) {
  std::istringstream lines(stream.str());
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) write_diagnostic(context.notices.diagnostics, line);
  }
}

session_registry::DeliveryContext terminal_delivery(const TerminalNoticeContext& context) {
  return {context.notices.registry, context.notices.max_payload, context.link_route_hook};
}

// The ASCII-lowered key of a channel name of 1 to 32 bytes without NUL, CR or LF; none otherwise.
std::optional<std::string> notice_channel_key(std::string_view name) {
  if (name.empty() || name.size() > kLongestNoticeChannelName) return std::nullopt;
  if (name.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) return std::nullopt;
  return encoding::ascii_lowercase(name);
}

bool session_sits_in_channel(const TerminalNoticeContext& context, const session_registry::SessionHandle& session,
                             std::string_view channel_key) {
  if (!context.channels) return false;
  auto names = channel_membership::list_session_channels_in_creation_order(*context.channels, session);
  if (!names) return false;
  for (const auto& name : *names) {
    if (notice_channel_key(name) == channel_key) return true;
  }
  return false;
}

// 403 "<channel> Server <notice>" or 404 "<notice>", the notice already encoded for the session.
std::optional<protocol::WireMessage> channel_change_message(std::string_view channel_text, std::string_view notice,
                                                            bool utf8, bool channel_message) {
  if (!channel_message) {
    return protocol::WireMessage{protocol::kErrorMessageType, protocol::Bytes::copy_of(notice)};
  }
  auto channel = protocol::encode_wire_text(channel_text, utf8);
  if (!channel) return std::nullopt;
  return protocol::WireMessage{protocol::kPublicMessageRelayType,
                               protocol::Bytes::joined({channel->view(), " Server ", notice})};
}

// The user's sessions that sit in the channel each get the notice rendered for them.
template <class Render>
bool notify_channel_change_terminals(const TerminalNoticeContext& context, std::string_view user_name,
                                     std::string_view channel_name, std::string_view channel_text, bool channel_message,
                                     Render render) {
  const auto channel_key = notice_channel_key(channel_name);
  if (!channel_key) return false;
  const std::string user_key = encoding::lowercase_chars(user_name);
  auto sessions = context.notices.registry->lookup_user_sessions(user_key);
  if (!sessions) {
    write_diagnostic(context.notices.diagnostics, "KORVANE_MULTI_LOGIN_DEGRADED error_id=channel-notice-terminals");
    return false;
  }
  const auto delivery = terminal_delivery(context);
  bool reached = false;
  for (auto& session : *sessions) {
    const session_registry::SessionHandle handle = session.share_key;
    if (!session_sits_in_channel(context, handle, *channel_key)) continue;
    const bool utf8 = session.identity.utf8_text;
    const std::optional<std::string> notice = render(utf8);
    if (!notice) continue;
    auto message = channel_change_message(channel_text, *notice, utf8, channel_message);
    if (!message) continue;
    const session_registry::LocalTarget target{std::move(session), user_key, handle};
    if (session_registry::deliver_frame_to_session(delivery, target, *message) ==
        session_registry::DeliveryOutcome::Delivered) {
      reached = true;
    }
  }
  return reached;
}

// Steps before the terminals are told: the operators who watch CLOAK, then the guild peers.
void announce_cloak_change(const TerminalNoticeContext& context, std::string_view user_name, bool cloaked,
                           std::string_view actor) {
  send_cloak_notice(context.notices, user_name, cloaked, actor);
  if (context.guild) context.guild->announce_user_presence_to_guild(user_name);
}

// The member lists of the user's channels, through the first of the candidates that sits in a
// channel; no candidate in a channel leaves nothing to change.
void apply_cloak_channel_visibility(const TerminalNoticeContext& context,
                                    const std::vector<session_registry::SessionHandle>& candidates, bool cloaked) {
  if (!context.channels) return;
  for (const session_registry::SessionHandle& candidate : candidates) {
    auto names = channel_membership::list_session_channels_in_creation_order(*context.channels, candidate);
    if (!names || names->empty()) continue;
    auto notices = channel_membership::project_cloak_into_channels(*context.channels, candidate, cloaked);
    if (!notices) {
      if (notices.error() == channel_membership::ChannelMembershipError::StaleSession) return;
      write_diagnostic(context.notices.diagnostics,
                       std::string("KORVANE_CLOAK_DEGRADED channel-visibility error=") +
                           std::string(channel_membership::channel_membership_error_text(notices.error())));
      return;
    }
    std::ostringstream dropped;
    const auto counts = channel_notifications::deliver_coalesced_notifications(std::move(*notices));
    channel_notifications::report_dropped_notifications(counts, channel_notifications::NotificationKind::Membership,
                                                        dropped);
    forward_stream_lines(context, dropped);
    return;
  }
}

// Steps after the terminals are told: the linked servers, the channels, the hot-list watchers.
void spread_cloak_change(const TerminalNoticeContext& context, std::string_view user_name, bool cloaked,
                         std::uint8_t link_speed,
                         const std::vector<session_registry::SessionHandle>& channel_candidates) {
  if (context.links) context.links->relay_text_to_links(kCloakLinkType, user_name, cloaked ? "1" : "0", 0);
  apply_cloak_channel_visibility(context, channel_candidates, cloaked);
  std::ostringstream hotlist_lines;
  user_services::notify_hotlist_watchers(terminal_delivery(context),
                                                    user_services::HotlistChange{.user_name = user_name,
                                                                                            .signed_on = !cloaked,
                                                                                            .link_speed = link_speed,
                                                                                            .cloaked_departure = false,
                                                                                            .visibility_only = true},
                                                    hotlist_lines);
  forward_stream_lines(context, hotlist_lines);
}

bool send_cloak_self_notice(const TerminalNoticeContext& context, const session_registry::SessionSnapshot& terminal,
                            bool cloaked) {
  auto frame = cloak_self_notice_frames(context.notices.locale, cloaked, context.notices.max_payload,
                                        terminal.identity.utf8_text);
  if (!frame) return false;
  return session_registry::try_send_user_egress(terminal.egress,
                                                session_registry::EgressMessage::one_frame(std::move(*frame)))
      .has_value();
}

std::string registry_error_line(std::string_view prefix, session_registry::SessionRegistryError error) {
  return std::string(prefix) + std::string(session_registry::to_string(error));
}

}  // namespace

bool notify_voice_change_terminals(const TerminalNoticeContext& context, std::string_view user_name,
                                   std::string_view channel_name, const VoiceNotice& notice) {
  return notify_channel_change_terminals(
      context, user_name, channel_name, notice.channel_text, notice.channel_message, [&](bool utf8) {
        return protocol_text::render_voice_target_text(notice.language, utf8, notice.voiced, notice.by_server,
                                                       notice.actor, notice.channel_text);
      });
}

bool notify_operator_change_terminals(const TerminalNoticeContext& context, std::string_view user_name,
                                      std::string_view channel_name, const OperatorChangeNotice& notice) {
  return notify_channel_change_terminals(
      context, user_name, channel_name, notice.channel_text, notice.channel_message, [&](bool utf8) {
        return notice.removed ? protocol_text::render_chandeop2_text(notice.language, utf8, notice.channel_text)
                              : protocol_text::render_chanop2_text(notice.language, utf8, notice.channel_text);
      });
}

std::vector<protocol::Bytes> apply_cloak_to_terminals(const TerminalNoticeContext& context,
                                                      const session_registry::SessionHandle& session,
                                                      std::string_view user_name, std::string_view actor,
                                                      bool cloaked) {
  const auto& registry = *context.notices.registry;
  announce_cloak_change(context, user_name, cloaked, actor);

  std::vector<protocol::Bytes> reply;
  std::uint8_t link_speed = 0;
  if (auto own = registry.snapshot_session(session); own && *own) {
    link_speed = (*own)->identity.link_speed;
    if (auto frame = cloak_self_notice_frames(context.notices.locale, cloaked, context.notices.max_payload,
                                              (*own)->identity.utf8_text)) {
      reply.push_back(std::move(*frame));
    }
  }

  std::vector<session_registry::SessionHandle> channel_candidates{session};
  auto siblings = registry.other_terminals_of_session(session);
  if (!siblings) {
    // Neither the siblings' notices nor their channels: both steps say so.
    write_diagnostic(context.notices.diagnostics, "KORVANE_MULTI_LOGIN_DEGRADED error_id=other-terminals");
    write_diagnostic(context.notices.diagnostics,
                     registry_error_line("KORVANE_CLOAK_DEGRADED error_id=other-terminals error=", siblings.error()));
  } else {
    for (const session_registry::SessionSnapshot& sibling : *siblings) {
      if (!send_cloak_self_notice(context, sibling, cloaked)) {
        write_diagnostic(context.notices.diagnostics, "KORVANE_CLOAK_DEGRADED sibling-notice");
      }
      channel_candidates.push_back(sibling.share_key);
    }
  }
  spread_cloak_change(context, user_name, cloaked, link_speed, channel_candidates);
  return reply;
}

CloakOutcome cloak_user(const TerminalNoticeContext& context, std::string_view user_name) {
  const user_lookup::LookupContext lookup{.registry = context.notices.registry,
                                                       .directory = context.directory,
                                                       .console_nick = context.notices.console_nick,
                                                       .console_speed = nullptr,
                                                       .max_payload = context.notices.max_payload,
                                                       .link_route_hook = context.link_route_hook};
  auto target = user_lookup::resolve_operator_target(lookup, user_name);
  if (!target) return CloakOutcome::Unavailable;
  if (!*target) return CloakOutcome::NoSuchUser;
  const auto* local = std::get_if<session_registry::LocalTarget>(&(*target)->terminal);
  if (!local) return CloakOutcome::NotLocal;

  auto& registry = *context.notices.registry;
  auto change = registry.set_session_cloaked(local->handle, session_registry::CloakMode::Toggle);
  if (!change) return CloakOutcome::Unavailable;
  if (const auto* refusal = std::get_if<session_registry::CloakRefusal>(&*change)) {
    return *refusal == session_registry::CloakRefusal::NotPermitted ? CloakOutcome::NotEligible
                                                                    : CloakOutcome::NotLocal;
  }
  const auto& changed = std::get<session_registry::CloakChanged>(*change);
  const bool cloaked = changed.cloaked;

  announce_cloak_change(context, changed.display_name, cloaked, console_nickname(context.notices));

  if (auto sessions = registry.lookup_user_sessions(local->name_key); !sessions) {
    write_diagnostic(context.notices.diagnostics,
                     registry_error_line("KORVANE_CLOAK_DEGRADED target-terminals error=", sessions.error()));
  } else {
    bool any_sent = false;
    bool any_failed = false;
    for (const session_registry::SessionSnapshot& terminal : *sessions) {
      (send_cloak_self_notice(context, terminal, cloaked) ? any_sent : any_failed) = true;
    }
    if (any_failed && !any_sent) write_diagnostic(context.notices.diagnostics, "KORVANE_CLOAK_DEGRADED target-notice");
  }

  std::vector<session_registry::SessionHandle> channel_candidates{local->handle};
  if (auto others = registry.other_terminals_of_session(local->handle); !others) {
    write_diagnostic(context.notices.diagnostics,
                     registry_error_line("KORVANE_CLOAK_DEGRADED error_id=other-terminals error=", others.error()));
  } else {
    for (const session_registry::SessionSnapshot& other : *others) channel_candidates.push_back(other.share_key);
  }
  spread_cloak_change(context, user_name, cloaked, changed.link_speed, channel_candidates);
  return cloaked ? CloakOutcome::Cloaked : CloakOutcome::Uncloaked;
}

}  // namespace korvane::operator_notices
