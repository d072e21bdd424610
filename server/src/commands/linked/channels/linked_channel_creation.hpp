#pragma once
// A channel a user of a linked server created there (8114, relayed with the channel's name as
// its payload) exists here too: made, when it is new, as a channel that linked server defines,
// with the defaults of a channel made by its members and the welcome topic in the server's
// language, and the operators here told who made it. A channel that exists already is left as
// it is, quietly. Only a Moderator or above creates channels.

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/linked/channels/linked_channel_changes.hpp"
#include "links/events/broadcast_sender.hpp"
#include "links/events/link_event.hpp"

namespace korvane::linked_channels {

struct LinkedChannelCreation {
  bool failed = false;   // a bad name or an unreadable registry
  bool created = false;  // the channel did not exist before
};

// `generation` is the link session that reported the creator; `channel` is decoded.
LinkedChannelCreation create_channel_for_linked_user(const LinkChannelContext& context, std::uint64_t generation,
                                                     std::string_view creator, std::uint64_t creator_level,
                                                     std::string channel);

// The relayed 8114: the whole payload is the channel's name, in the link's encoding. Rejected
// for a payload that does not decode, is no channel name (1 to 32 bytes, no NUL, CR or LF) or
// could not be applied; Applied otherwise.
link_events::LinkEventDisposition apply_relayed_channel_creation(const LinkChannelContext& context,
                                                                 const link_events::BroadcastSender& sender,
                                                                 std::string_view client_payload, bool utf8);

}  // namespace korvane::linked_channels
