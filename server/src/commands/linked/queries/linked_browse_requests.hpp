#pragma once
// Browses of a user here by a linked server's user (211 on a routed event): the requester is
// checked against the directory; a Leech, or a request over a link still settling while the
// settling gate is on, gets the end of the list (213) alone; while sharing is paused for
// maintenance the requester gets the maintenance notice and then the end; otherwise the link
// query worker delivers the browsed user's list and its end. The event always ends Applied.

#include <string_view>

#include "commands/linked/linked_command_context.hpp"
#include "links/events/link_event.hpp"
#include "rt/awaitable.hpp"

namespace korvane::linked_commands {

inline constexpr std::string_view kBrowseInvalidPayloadLine =
    "KORVANE_LINK_BROWSE_DROPPED error_id=invalid-request-payload\n";
inline constexpr std::string_view kBrowseRouteMismatchLine =
    "KORVANE_LINK_BROWSE_DROPPED error_id=requester-route-mismatch\n";
inline constexpr std::string_view kBrowseQueueFullLine = "KORVANE_LINK_BROWSE_DEGRADED error_id=dispatch-queue-full\n";

rt::Awaitable<link_events::LinkEventDisposition> apply_linked_browse_request(const LinkedCommandContext& context,
                                                                             const link_events::LinkEvent& event);

}  // namespace korvane::linked_commands
