#include "commands/linked/channels/linked_channel_invitations.hpp"

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "commands/user_lookup/nickname_resolution.hpp"
#include "commands/user_lookup/terminal_delivery.hpp"
#include "messages/channels/channel_mode.hpp"
#include "messages/operator_commands/set_server_passwords.hpp"
#include "state/channels/invitations/invitation_frames.hpp"
#include "state/channels/invitations/pending_invitations.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "state/channels/traffic/notice_fanout.hpp"
#include "wire_text.hpp"

namespace korvane::linked_channels {
namespace {

using link_events::LinkEventDisposition;

constexpr LinkEventDisposition kInvitationDone = LinkEventDisposition::Consumed;
constexpr LinkEventDisposition kInvitationFailed = LinkEventDisposition::Rejected;

std::optional<std::string> invitation_text(const protocol::Bytes& bytes, bool utf8) {
  return protocol::decode_wire_text(bytes.view(), utf8);
}

bool is_local(const user_lookup::ResolvedUserWithServer& user) {
  return std::holds_alternative<session_registry::LocalTarget>(user.terminal);
}

// Whether the inviter may invite into the channel: in it (here or by its server's report) or a
// Moderator, and at the channel's level at least.
bool inviter_may_invite(const LinkChannelContext& context, const LinkChannelActor& inviter,
                        const channel_membership::ChannelSettingsSnapshot& channel, bool member_here) {
  const bool in_channel = member_here || linked_user_is_in(context, inviter.name, channel.name);
  return (in_channel || inviter.level >= kModeratorLevel) && inviter.level >= channel.min_level;
}

// The frames once, in the encoding of the invitee's primary session, to every session of it in
// registry order; the first refusal ends the delivery.
LinkEventDisposition show_invitation(const LinkChannelContext& context, const LinkInvitationPlace& place,
                                     const user_lookup::ResolvedUserWithServer& invitee,
                                     const channel_invitations::InvitationShown& shown) {
  const auto frames = channel_invitations::build_channel_invitation_frames(place.locale, shown, invitee.text_flag == 1);
  if (!frames) return kInvitationFailed;
  if (place.table) record_channel_invitation(*place.table, invitee.name, std::string(shown.channel));
  for (const auto& terminal : user_lookup::collect_user_terminals(context.lookup, invitee.terminal)) {
    if (!std::holds_alternative<session_registry::LocalTarget>(terminal)) continue;
    if (user_lookup::deliver_frame_to_session(context.lookup, terminal, *frames) !=
        session_registry::DeliveryOutcome::Delivered) {
      return kInvitationFailed;
    }
  }
  return kInvitationDone;
}

}  // namespace

void record_channel_invitation(channel_invitations::PendingInvitations& table, std::string_view invitee,
                               std::string channel) {
  table.record(invitee, std::move(channel), channel_invitations::Clock::now());
}

LinkEventDisposition apply_relayed_channel_invitation(const LinkChannelContext& context,
                                                      const LinkInvitationPlace& place, const LinkChannelActor& inviter,
                                                      std::uint16_t type, std::string_view client_payload, bool utf8) {
  const protocol::WireMessage message{type, protocol::Bytes::copy_of(client_payload)};
  const auto decoded = protocol::decode_channel_invite(message);
  if (!decoded) return kInvitationFailed;
  const auto invitee_name = invitation_text(decoded->user, utf8);
  const auto channel_name = invitation_text(decoded->channel, utf8);
  if (!invitee_name || !channel_name || !protocol::decode_wire_text(client_payload, utf8)) return kInvitationFailed;
  if (!context.channels) return kInvitationDone;
  const auto& registry = context.channels->registry;

  auto settings = channel_membership::snapshot_channel_settings(registry, *channel_name);
  if (!settings) {
    // A name that cannot be a channel's is a refusal like an unknown channel.
    return settings.error() == ChannelMembershipError::InvalidChannel ? kInvitationDone : kInvitationFailed;
  }
  if (!*settings) return kInvitationDone;
  const auto& channel = **settings;
  const auto inviter_status =
      channel_membership::query_channel_member_status(registry, inviter.name, inviter.level, channel.name);
  if (!inviter_status) return kInvitationFailed;
  if (!*inviter_status) return kInvitationDone;
  if (!inviter_may_invite(context, inviter, channel, (*inviter_status)->is_member)) return kInvitationDone;

  const auto resolved = user_lookup::resolve_user_with_server(context.lookup, *invitee_name);
  if (!resolved) return kInvitationFailed;
  // Nobody of that name here or on a linked server: the guild may know the invitee; whatever it
  // answers, nothing more is done here.
  if (!*resolved) {
    if (context.guild_invites) context.guild_invites(inviter.name, *invitee_name, channel.name);
    return kInvitationDone;
  }
  const auto& invitee = **resolved;
  const auto invitee_status =
      channel_membership::query_channel_member_status(registry, invitee.name, invitee.level, channel.name);
  if (!invitee_status) return kInvitationFailed;
  if (!*invitee_status) return kInvitationDone;
  if ((*invitee_status)->is_member || linked_user_is_in(context, invitee.name, channel.name)) return kInvitationDone;
  // A user of another server is invited by its own server, to which the inviter's sent it.
  if (!is_local(invitee)) return kInvitationDone;
  // A channel made by its members shows no topic in the invitation; a registered one its own.
  const std::string_view topic = channel.locally_registered ? std::string_view(channel.topic) : std::string_view();
  return show_invitation(context, place, invitee, {inviter.name, channel.name, topic});
}

LinkEventDisposition apply_link_channel_invitation(const LinkChannelContext& context,
                                                   const LinkInvitationPlace& place,
                                                   const link_events::LinkEvent& event) {
  if (!link_events::is_routed(event)) return kInvitationDone;
  // 8002 is laid out as the linked channel-mode form: a first argument, then the rest.
  const auto decoded = protocol::decode_linked_channel_mode(event.message);
  if (!decoded) return kInvitationFailed;
  const bool utf8 = link_events::is_utf8(event);
  const auto invitee_name = invitation_text(decoded->channel, utf8);
  auto channel_name = invitation_text(decoded->mode_text, utf8);
  if (!invitee_name || !channel_name) return kInvitationFailed;
  const auto resolved = user_lookup::resolve_user_with_server(context.lookup, *invitee_name);
  // Kept only for a user here, under its own spelling; otherwise dropped.
  if (resolved && *resolved && is_local(**resolved) && place.table) {
    record_channel_invitation(*place.table, (*resolved)->name, std::move(*channel_name));
  }
  return kInvitationDone;
}

LinkEventDisposition apply_link_channel_flood_muzzle(const LinkChannelContext& context,
                                                     const link_events::LinkEvent& event) {
  if (link_events::is_routed(event)) return kInvitationDone;
  // 8028 is laid out as the linked channel-clear form: two arguments, the rest passed over.
  const auto decoded = protocol::decode_linked_channel_clear(event.message);
  if (!decoded) return kInvitationFailed;
  const bool utf8 = link_events::is_utf8(event);
  const auto channel = invitation_text(decoded->channel, utf8);
  const auto nick = invitation_text(decoded->second, utf8);
  if (!channel || !nick) return kInvitationFailed;
  if (!context.channels) return kInvitationDone;
  const auto told = channel_membership::announce_flood_muzzle(context.channels->registry, *channel, *nick, false,
                                                              context.write_line);
  return told ? kInvitationDone : kInvitationFailed;
}

}  // namespace korvane::linked_channels
