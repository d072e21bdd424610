#pragma once
// A peer's search (9050) or browse (9040) request, checked and started, or answered at once: an
// id still being answered gets an ErrorReport with reason 6 (the first query goes on), a
// requester the peer never announced gets the end message with status 13, a full query table
// (16 answered queries) status 4; otherwise the answering task starts on its own. And a peer's
// search result (9051) for one of this server's relayed searches, handed to the search that
// waits for it with the sharer's name as this server shows it. Nothing here closes the
// connection; results for unknown or finished queries are dropped.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "guild/queue/guild_peer_sender.hpp"
#include "guild/queue/guild_query_table.hpp"
#include "guild/relay/guild_user_presence.hpp"
#include "guild/service/guild_service.hpp"
#include "guild/wire/guild_message.hpp"
#include "rt/tasks/io_context_ref.hpp"

namespace korvane::guild {

// What the query handling knows of the connection it serves.
struct GuildQueryConnection {
  GuildPeerOrigin origin;
  GuildPeerSender sender;
  std::shared_ptr<GuildQueryTable> queries;
};

// The answering task, when one starts, runs on `where`.
void serve_guild_query_request(GuildService& service, const GuildQueryConnection& connection, rt::IoContextRef where,
                               const SearchRequest& request);
void serve_guild_query_request(GuildService& service, const GuildQueryConnection& connection, rt::IoContextRef where,
                               const BrowseRequest& request);

void accept_guild_search_result(GuildService& service, const GuildQueryConnection& connection, SearchResult result);
// A run of the peer's search results, in the order received, handled as each would be alone:
// one look at the query table for the run, the sink of a search looked up once while its
// results follow each other, and the sharer's record copied only when the sharer changes.
void accept_guild_search_results(GuildService& service, const GuildQueryConnection& connection,
                                 std::span<SearchResult> results);

}  // namespace korvane::guild
