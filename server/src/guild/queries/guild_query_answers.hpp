#pragma once
// The answer to one search or browse a guild peer asked of this server: the share-query provider
// is asked for the answer, its result lines go to the peer as they come (under the queue's soft
// limit, a refused line is dropped and not counted), at most the request's maximum of them, and
// exactly one end message (under the hard limit) closes the answer, unless the query was
// cancelled (the peer's RequestCancel, or its connection's end), which ends the task silently.
//
// Two deadlines come from the service's query time limits: the provider is asked to be done by
// the window less the margin, and this task stops waiting at the window. The wait for the
// provider's first outcome is bounded by the window too: a provider that never answers gets the
// end message with status 0 and count 0 at the window, and the query's place is freed.

#include <cstdint>
#include <memory>
#include <string>

#include "guild/presence/guild_presence_directory.hpp"
#include "guild/queue/guild_peer_sender.hpp"
#include "guild/queue/guild_query_table.hpp"
#include "guild/service/guild_service.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/watch.hpp"

namespace korvane::guild {

// Statuses of the end message besides the provider's own.
inline constexpr std::uint8_t kGuildQueryAnswered = 0;
inline constexpr std::uint8_t kGuildQueryNoProvider = 3;
inline constexpr std::uint8_t kGuildQueryTableFull = 4;
inline constexpr std::uint8_t kGuildQueryUnknownRequester = 13;

// The limits copied under their mutex; 60 s and 5 s when it is poisoned.
GuildQueryTimeLimits guild_query_time_limits(GuildService& service);

struct GuildQueryAnswerInput {
  std::string peer_key;
  GuildRemoteUser requester;
  GuildPeerSender sender;
  std::shared_ptr<GuildQueryTable> queries;
  rt::watch::Receiver<bool> cancel;
  std::uint32_t request_id = 0;
  GuildQueryKind kind = GuildQueryKind::Search;
  std::uint32_t max_count = 0;
  std::string text;  // the browsed nick, or the search text
  std::shared_ptr<GuildService> service;
};

rt::Awaitable<void> answer_guild_query(GuildQueryAnswerInput input);

// Fills the service's provider slot (held weakly); false when it was filled already.
bool install_guild_share_query_provider(GuildService& service,
                                        const std::shared_ptr<link_queries::GuildShareQueryHandler>& provider);

}  // namespace korvane::guild
