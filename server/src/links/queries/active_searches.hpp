#pragma once
// The operations that the parties of a relayed search share: the end check that sends the one
// 202 once the local part is done and no linked server or guild peer still owes an answer, the
// removal of an entry by request id, the 8019 this server sends back to a linked server, the
// settling check of a link, the release of link sends prepared under the link-state lock, and
// the answer to a second search while one still collects remote results.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "links/queries/linked_share_query_context.hpp"
#include "links/runtime/link_sends.hpp"
#include "protocol/text/key.hpp"
#include "rt/awaitable.hpp"

namespace korvane::link_queries {

// Sends 202 through the entry's end slot and removes the entry, when the entry exists, is
// finished, and neither a link nor a guild peer is still pending; otherwise changes nothing.
// Whoever finds the entry in that state first ends it, so at most one 202 goes out.
rt::Awaitable<void> finish_search_if_complete(LinkedShareQueryContext& context, SearchKey key);

// Removes the entry only while it is still the search with that request id.
rt::Awaitable<void> remove_active_search_if_current(LinkedShareQueryContext& context, SearchKey key,
                                                    std::uint64_t request_id);

// The session of the key ended: its search still waiting for remote results is closed, its
// entry removed, so that nothing more is delivered for it and the relay stops waiting; late
// answers for it find no search. Nothing when it has none.
rt::Awaitable<void> close_search_of_ended_session(LinkedShareQueryContext& context, SearchKey key);

// 8019 "<requester>" on the route: nothing for a requester without a CP932 form, a route without
// a link, or a link that is gone or not synchronized; a closed link queue loses it with the line
// "KORVANE_LINK_SEARCH_DEGRADED error_id=remote-terminal-queue-unavailable".
rt::Awaitable<void> send_link_search_end(LinkedShareQueryContext& context, LinkRoute route,
                                         std::string requester_name);

// True while the link session of the link id is not yet synchronized, was synchronized less than
// 60 s ago, or still has writes pending; false without a link runtime or such a session.
rt::Awaitable<bool> link_session_is_unsettled(LinkedShareQueryContext& context, std::uint32_t link_id);

// Queues link sends prepared under the link-state lock, once the caller has recorded them.
void release_link_sends(std::vector<server_link::LinkDelivery> batch);

// A stream holding 404 PENDING_SEARCHES and 202, for a second search of the same user and
// session; none when a frame cannot be built.
std::optional<rt::mpsc::Receiver<protocol::Bytes>> refuse_pending_search(const LinkedShareQueryContext& context,
                                                                         protocol_text::ProtocolLocale locale,
                                                                         bool utf8);

// Writes one diagnostic line where the share workers write theirs (standard error by default).
void write_query_line(const LinkedShareQueryContext& context, std::string_view line);

}  // namespace korvane::link_queries
