#pragma once
// Whether a local user's search reaches beyond this server, and the set-up when it does: the
// active search that collects the linked servers' results, its result stream with the place
// kept for its one end (202), and the relay task. A search with a LOCAL term, one whose text
// does not decode, or one without links answers nothing (the command then runs locally as if no
// link existed). A second search of the same user and session while one still collects remote
// results is answered with the pending-searches notice and its end.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "links/queries/linked_share_query_context.hpp"
#include "messages/shares/search_query.hpp"
#include "rt/awaitable.hpp"
#include "settings/control/client_protocol_settings.hpp"
#include "shares/query_launch/linked_share_query.hpp"

namespace korvane::link_queries {

// The command run locally, as the user would have run it without links: its frames, and whether
// a search worker took it (only then are linked servers asked too; a fixed answer, such as the
// maintenance notice or a rate-limit end, goes to the user unchanged).
struct LocalShareRun {
  rt::mpsc::Receiver<protocol::Bytes> results;
  bool relayable = false;
};
using LocalShareRunner = std::function<rt::Awaitable<std::optional<LocalShareRun>>()>;

// Capacity of a relayed search's result stream.
inline constexpr std::size_t kRelayedSearchQueue = 64;
// The most a relayed search's result stream holds however many results it may bring.
inline constexpr std::size_t kRelayedSearchQueueMost = 100000;

// The capacity of the result stream of a relayed search that may bring `search_limit` results:
// room for every one of them and the end. Linked servers' and guild peers' results are offered
// without waiting (a link's frames do not wait for one user's session), so a stream with less
// room would lose the results that arrive faster than the session writes them; each local batch
// holds one result at least, so the batches and remote results waiting together stay within it.
std::size_t relayed_search_queue_capacity(std::uint64_t search_limit);

// The number of results a search may bring in all: its MAX_RESULTS term under the cap, else the
// default count.
std::uint64_t relayed_search_limit(std::span<const protocol::SearchClause> clauses,
                                   const open_nap_settings::SearchLimitSettings& limits);

// The search text as the link form carries it: the client's bytes when they are CP932 already
// (the original text holds, since peers read a 200 with the search grammar), else the UTF-8 text
// written in CP932. None when the payload does not decode, or has no CP932 form.
struct RelayedSearchText {
  std::string text;                 // UTF-8
  std::optional<std::string> cp932;  // none: no link form
};
std::optional<RelayedSearchText> relayed_search_text(std::string_view payload, bool raw_utf8);

// Whether a search may reach a linked server at all: a link layer runs with links configured.
// Searches answered from memory on the session's thread are for servers that reach neither a
// linked server nor a guild peer.
bool may_reach_linked_servers(const LinkedShareQueryContext& context);
// Whether a connected guild peer answers searches.
bool may_reach_guild_peers(const LinkedShareQueryContext& context);

// The search branch of start_remote_share_query. `run_local` starts the local part; empty:
// nothing is answered (the caller runs the command itself).
rt::Awaitable<std::optional<shares::RemoteQueryStream>> start_remote_search(LinkedShareQueryContext& context,
                                                                             shares::RemoteQueryStart start,
                                                                             LocalShareRunner run_local);

// What the service slot answers: a search without a local runner answers nothing here.
rt::Awaitable<std::optional<shares::RemoteQueryStream>> start_remote_share_query(
    std::shared_ptr<LinkedShareQueryContext> context, shares::RemoteQueryStart start);

}  // namespace korvane::link_queries
