#pragma once
// A local user's browse of a user of a linked server: 211 "<requester> <browsed nick>" goes on
// the browsed user's link route, and a response plan waits for the answers (212 entries, then
// the link's own 213), which the link's user deliveries bring back. A browse the link has not
// ended after the response time-out ends with the plan's own 213 (the browsed nick and, for a
// Moderator or above, the address), logged as response-timeout; so does one whose link goes
// away first. The requester reads exactly one 213 whichever way it ends.

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "commands/linked/user_relay/response_plans.hpp"
#include "links/runtime/link_runtime.hpp"
#include "rt/awaitable.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "state/session_registry/snapshots.hpp"

namespace korvane::linked_user_relay {

inline constexpr std::chrono::seconds kLinkBrowseTimeout{90};

struct LinkBrowseStart {
  ResponsePlanContext browses;
  std::shared_ptr<server_link::LinkRuntime> links;
  std::shared_ptr<remote_user_directory::RemoteUserDirectory> remote_users;
  std::chrono::steady_clock::duration response_timeout = kLinkBrowseTimeout;
};

enum class LinkBrowseOutcome : std::uint8_t {
  NotRemote,  // the browsed nick is no user of a linked server: the browse runs here
  Refused,    // the requester has a browse under way already, or the link took no 211
  Started,    // the answers come through the link
};

// The browse of `nick` by the requester's session; its answers reach the session later.
rt::Awaitable<LinkBrowseOutcome> start_link_browse(LinkBrowseStart start, session_registry::SessionHandle requester,
                                                   session_registry::SessionProfile profile, std::string nick);

// The plans answered through the link sessions of these generations end with their own 213,
// logged as response-link-disconnected.
rt::Awaitable<void> finish_browses_of_link_generations(ResponsePlanContext browses,
                                                       std::set<std::uint64_t> generations);

}  // namespace korvane::linked_user_relay
