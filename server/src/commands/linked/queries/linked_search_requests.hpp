#pragma once
// Searches of linked servers' users (200 on the broadcast route): the requester is checked
// against the directory, the gates are applied (the settling gate, the remote search switch, a
// Leech, sharing paused for maintenance, the point rule for requesters whose server reports few
// shared files), and the search is run against this server's shares: by the link query worker,
// which sends the results (8018) and the one end (8019) back over the link, or, while a guild
// peer answers searches, by the combined answer task, which asks the guild peers too and sends
// their results the same way. The event always ends Applied, so the broadcast goes on.
//
// Also what the browse branch shares with it: the maintenance notice and the requester's
// checks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/linked/linked_command_context.hpp"
#include "links/events/link_event.hpp"
#include "links/queries/linked_share_query_context.hpp"
#include "protocol/text/key.hpp"
#include "rt/awaitable.hpp"
#include "wire_message.hpp"

namespace korvane::linked_commands {

inline constexpr std::string_view kSearchInvalidPayloadLine =
    "KORVANE_LINK_SEARCH_DROPPED error_id=invalid-request-payload\n";
inline constexpr std::string_view kSearchInvalidEncodingLine =
    "KORVANE_LINK_SEARCH_DROPPED error_id=invalid-requester-encoding\n";
inline constexpr std::string_view kSearchRouteMismatchLine =
    "KORVANE_LINK_SEARCH_DROPPED error_id=requester-route-mismatch\n";
inline constexpr std::string_view kSearchQueueFullLine = "KORVANE_LINK_SEARCH_DEGRADED error_id=dispatch-queue-full\n";
inline constexpr std::string_view kMaintenanceNoticeLine = "KORVANE_SHARE_PAUSED_DEGRADED maintenance-notice\n";

rt::Awaitable<link_events::LinkEventDisposition> apply_linked_search_request(const LinkedCommandContext& context,
                                                                             const link_events::LinkEvent& event);

// The 404 SHARE_PAUSED_MAINTENANCE notice in the language, UTF-8 or strict CP932; none when the
// text has no such form.
std::optional<protocol::WireMessage> build_maintenance_notice(protocol_text::ProtocolLocale locale, bool utf8);

// Hands the worker an end of search (8019) for the requester without waiting; a full queue
// writes the dispatch-queue-full line and drops it.
void queue_search_end(const LinkedCommandContext& context, link_queries::LinkedShareQueryContext& queries,
                      link_queries::LinkRoute route, std::string requester);

// The requester and the rest of a "<requester> <rest>" payload of a link query.
struct LinkQueryPayload {
  std::string_view requester;
  std::optional<std::string_view> rest;  // none without a space
};
// None for an empty payload or one that starts with a space.
std::optional<LinkQueryPayload> split_link_query_payload(std::string_view payload);

// The text as UTF-8 for a UTF-8 user, strict CP932 otherwise; none when CP932 cannot hold it.
std::optional<std::string> text_for_requester(std::string_view text, bool utf8);

// Where the directory says the user was reported from matches the event's server and link session.
bool requester_route_matches(const remote_user_directory::RemoteUser& user, const link_events::LinkEvent& event);

inline link_queries::LinkRoute route_of(const link_events::LinkEvent& event) {
  return link_queries::LinkRoute{event.link_id, event.generation};
}

}  // namespace korvane::linked_commands
