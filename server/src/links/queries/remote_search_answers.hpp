#pragma once
// The two tasks that answer a search that did not come from a local user, this server standing
// between its linked servers and its guild peers: a linked server's search answered from the
// local shares and the guild peers, every result back on the requesting link as 8018 and one
// 8019 at the end; a guild peer's search answered from the local shares and then, when allowed,
// from the linked servers, every result put on the guild's answer queue. Both end by themselves
// and always withdraw what they asked for.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "links/queries/guild_query_relays.hpp"
#include "links/queries/link_query_jobs.hpp"
#include "links/queries/linked_share_query_context.hpp"
#include "rt/awaitable.hpp"

namespace korvane::link_queries {

struct LinkSearchAnswerTask {
  std::string requester;    // as the linked server named it (UTF-8)
  std::string search_text;  // the query as received, UTF-8
  LinkRoute route;          // the requesting link
  LocalAnswerStream results;
  std::uint32_t max_guild_results = 0;
  // Whether the requester may see the guild sharers' addresses (0 in their place otherwise).
  bool show_addresses = true;
  // How long the guild peers are waited for, from the task's start; none: the context's
  // response timeout.
  std::optional<std::chrono::steady_clock::duration> response_time;
};

// Local results, then the guild peers' until they have all answered or the response time has
// passed, each as 8018 with the sharer under the name the linked servers know it by (its alias);
// then the pending guild requests withdrawn and one 8019. A send the link refuses stops the
// answer (the 8019 is still tried).
rt::Awaitable<void> run_link_search_answer(std::shared_ptr<LinkedShareQueryContext> context,
                                           LinkSearchAnswerTask task);

// The link part of a guild peer's search, when it may ask the linked servers.
struct GuildSearchLinkPart {
  std::string requester;    // the name its requester is shown under to linked servers
  std::string search_text;  // UTF-8
};

struct GuildSearchAnswerTask {
  LocalAnswerStream results;
  rt::mpsc::Sender<GuildSearchLines> answers;  // the guild's answer queue (search results, in batches)
  std::uint64_t max_results = 0;
  std::optional<GuildSearchLinkPart> link_part;
};

// Local results first, then (with a link part and results still allowed) the linked servers'
// until every link has ended its answer or the response timeout has passed. Only one relayed
// search per requester name runs at a time; a second gets the local results only.
// A 201 frame as a guild search result: its fields when the payload is valid UTF-8 and holds them.
std::optional<GuildResultFields> parse_guild_result_frame(std::string_view frame_bytes);

rt::Awaitable<void> run_guild_search_answer(std::shared_ptr<LinkedShareQueryContext> context,
                                            GuildSearchAnswerTask task);

}  // namespace korvane::link_queries
