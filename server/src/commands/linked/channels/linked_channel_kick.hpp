#pragma once
// A kick (829) a linked server relays for one of its users: checked as a kick by a user here
// would be (the actor must operate the channel by what this server knows of it, and may kick only
// lower levels, or as a User another User who does not operate it), the members here are told,
// a target here leaves with every session and its part goes to the links, a target of a linked
// server leaves its server's membership here; either way the guild peers see the target leave.
// A refusal changes nothing and answers nobody.

#include <string>

#include "commands/linked/channels/linked_channel_changes.hpp"
#include "links/events/link_event.hpp"
#include "rt/awaitable.hpp"

namespace korvane::linked_channels {

struct RelayedKick {
  LinkChannelActor actor;
  std::string channel;  // decoded
  std::string target;
  std::string reason;
};

// Applied for every refusal; Rejected when a step could not be taken (a poisoned lock, a lookup
// that failed, a target the directory holds through another link than the lookup found).
rt::Awaitable<link_events::LinkEventDisposition> apply_relayed_channel_kick(LinkChannelContext context,
                                                                            RelayedKick kick);

}  // namespace korvane::linked_channels
