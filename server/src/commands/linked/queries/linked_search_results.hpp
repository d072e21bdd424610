#pragma once
// Results (8018) and ends (8019) of a search a user here started, from the linked servers it
// went to. A result reaches the requester as 201 while the search still awaits that server over
// that link session, its session is still the one that searched and its allowance is not used
// up; the result is offered without waiting, so a slow client never stalls the link. The last
// awaited end, once the local part is done, closes the search with its one 202. Routed events
// only; the event always ends Applied.

#include <string_view>

#include "commands/linked/linked_command_context.hpp"
#include "links/events/link_event.hpp"
#include "rt/awaitable.hpp"

namespace korvane::linked_commands {

inline constexpr std::string_view kResultQueueFullLine =
    "KORVANE_LINK_SEARCH_DEGRADED error_id=result-client-queue-full\n";
inline constexpr std::string_view kResultQueueClosedLine =
    "KORVANE_LINK_SEARCH_DEGRADED error_id=result-client-queue-closed\n";

rt::Awaitable<link_events::LinkEventDisposition> apply_linked_search_results(const LinkedCommandContext& context,
                                                                             const link_events::LinkEvent& event);

}  // namespace korvane::linked_commands
