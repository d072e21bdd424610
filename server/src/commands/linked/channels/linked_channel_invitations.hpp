#pragma once
// Channel invitations and flood muzzles that linked servers send. A user of a linked server
// invites somebody into a channel (430, or 10210 with the channel first, relayed for that user):
// an invitee here who is not in the channel is shown the invitation on every session and the
// invitation is kept, so that a join here naming only digits enters the channel. A linked server
// tells this server that one of its users was invited (8002): the invitation is kept and nothing
// is shown. A linked server muzzled a flooder (8028): the members here are told.
//
// None of these is passed on: an invitation goes to the invitee's own server only, and each
// ends with Consumed once it ran to its end, whatever it decided; Rejected when a field does not
// decode or a step could not be taken (a poisoned lock, a frame that cannot be built, a
// delivery refused).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "commands/linked/channels/linked_channel_changes.hpp"
#include "links/events/link_event.hpp"
#include "protocol/text/catalog.hpp"

namespace korvane::channel_invitations {
class PendingInvitations;
}  // namespace korvane::channel_invitations

namespace korvane::linked_channels {

// Where an invitation from a linked server is kept, and the language of the invitee's notice
// (the server's protocol language).
struct LinkInvitationPlace {
  std::shared_ptr<channel_invitations::PendingInvitations> table;  // none: shown, not kept
  protocol_text::ProtocolLocale locale = protocol_text::ProtocolLocale::En;
};

// The invitee's invitation to the channel from now on, in place of an older one of the invitee.
void record_channel_invitation(channel_invitations::PendingInvitations& table, std::string_view invitee,
                               std::string channel);

// A relayed 430 or 10210 of `inviter`; `client_payload` is the command's own payload (after the
// sender) in the link's encoding. The inviter must be in the channel (here, or by its server's
// report) or a Moderator, and reach the channel's level, as an inviter here must. Nothing is done
// for an invitee in the channel already, one of a linked server (its own server invites it), or
// one nobody knows.
[[nodiscard]] link_events::LinkEventDisposition apply_relayed_channel_invitation(
    const LinkChannelContext& context, const LinkInvitationPlace& place, const LinkChannelActor& inviter,
    std::uint16_t type, std::string_view client_payload, bool utf8);

// 8002 "invitee channel": kept for a user here; routed only (a broadcast one is passed over).
[[nodiscard]] link_events::LinkEventDisposition apply_link_channel_invitation(const LinkChannelContext& context,
                                                                              const LinkInvitationPlace& place,
                                                                              const link_events::LinkEvent& event);

// 8028 "channel nick": the members here are told the user was muzzled for flooding; broadcast
// only (a routed one is passed over). The flooder's own server told the flooder.
[[nodiscard]] link_events::LinkEventDisposition apply_link_channel_flood_muzzle(const LinkChannelContext& context,
                                                                                const link_events::LinkEvent& event);

}  // namespace korvane::linked_channels
