#pragma once
// The answers to a guild peer's search (9050) and browse (9040) of this server, through the
// handler the guild runtime calls: each checks the request, starts the work and answers at once
// with the queues the guild runtime reads (or a refusal code, which it maps onto its answers).
// A browse of a user here runs as the browse command on behalf of the peer's requester; a
// browse of a linked server's user goes to that server as 211 and its answers come back through
// the inbound browse table.
//
// Refusal codes: 0 the query is no search or the search did not start; 1 the browsed user is
// neither here nor known through a link, no link runs, no name to present to the link, or the
// 211 was not sent; 2 the browsed user ignores the requester; 3 the session registry is
// unreadable or the local browse did not start; 4 a browse under that name is relayed already;
// 5 sharing is paused (or, for a search, remote searches are off); 7 a text has no CP932 form.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "links/queries/guild_browse.hpp"
#include "links/queries/guild_query_relays.hpp"
#include "links/queries/linked_share_query_context.hpp"
#include "rt/awaitable.hpp"

namespace korvane::link_queries {

inline constexpr std::size_t kGuildAnswerQueue = 64;

// A search's answer lines (GuildSearchLines) go to the guild runtime in batches of at most
// kGuildAnswerQueue lines, through a queue of one place: at most that many lines wait for it,
// and the runtime takes a batch in one hand-over rather than a line at a time.
inline constexpr std::size_t kGuildSearchLineBatches = 1;

struct GuildSearchRequest {
  std::string requester;
  std::string query;  // UTF-8
  std::uint32_t max_results = 0;
  // The requester's name towards linked servers; none: the search stays with this server.
  std::optional<std::string> presented_name;
};
struct GuildBrowseRequest {
  std::string requester;
  std::string browsed;
  std::optional<std::string> presented_name;  // the requester's name towards linked servers
  std::chrono::system_clock::time_point deadline;
};

using GuildShareRefusal = std::uint8_t;
using GuildSearchAnswer = std::variant<rt::mpsc::Receiver<GuildSearchLines>, GuildShareRefusal>;
struct GuildBrowseQueues {
  rt::mpsc::Receiver<GuildShareAnswer> entries;
  rt::oneshot::Receiver<GuildBrowseEnd> end;
};
using GuildBrowseAnswer = std::variant<GuildBrowseQueues, GuildShareRefusal>;

// What the guild runtime calls; it holds the handler weakly.
class GuildShareQueryHandler {
 public:
  virtual ~GuildShareQueryHandler() = default;
  virtual rt::Awaitable<GuildSearchAnswer> answer_guild_search(GuildSearchRequest request) = 0;
  virtual rt::Awaitable<GuildBrowseAnswer> answer_guild_browse(GuildBrowseRequest request) = 0;
};

rt::Awaitable<GuildSearchAnswer> answer_guild_search(std::shared_ptr<LinkedShareQueryContext> context,
                                                     GuildSearchRequest request);
rt::Awaitable<GuildBrowseAnswer> answer_guild_browse(std::shared_ptr<LinkedShareQueryContext> context,
                                                     GuildBrowseRequest request);

// The handler over the context, for the guild runtime to hold weakly; it keeps the context.
std::shared_ptr<GuildShareQueryHandler> install_guild_share_query(std::shared_ptr<LinkedShareQueryContext> context);

}  // namespace korvane::link_queries
