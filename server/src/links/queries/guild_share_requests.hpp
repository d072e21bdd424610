#pragma once
// What the linked share queries ask of the guild: a search carried to the guild peers that
// answer searches, whose answers come back on an answer sink until every peer has answered or
// the requests are withdrawn, and the withdrawal itself. The guild runtime implements it; empty
// while no guild runs. A guild search result travels as the text of a 201 payload (UTF-8).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "links/queries/linked_share_query_context.hpp"
#include "rt/sync/mpsc.hpp"

namespace korvane::link_queries {

struct GuildSearchResult {
  std::string text;  // a 201 payload, UTF-8
  friend bool operator==(const GuildSearchResult&, const GuildSearchResult&) = default;
};
struct GuildBrowseEntry {
  std::string text;  // a 212 payload, UTF-8
  friend bool operator==(const GuildBrowseEntry&, const GuildBrowseEntry&) = default;
};
struct GuildAnswerEnd {
  std::uint32_t value = 0;  // a browse's end: the browsed user's address
  friend bool operator==(const GuildAnswerEnd&, const GuildAnswerEnd&) = default;
};

// One answer of a guild peer to one of this server's requests.
struct GuildAnswer {
  GuildPendingRequest from;
  std::variant<GuildSearchResult, GuildBrowseEntry, GuildAnswerEnd> body;
};
using GuildRequestAnswerSink = rt::mpsc::UnboundedSender<GuildAnswer>;

class GuildShareRequests {
 public:
  virtual ~GuildShareRequests() = default;
  // The requests made (possibly none): the search of `nick` for the query text, at most
  // `max_count` results a peer. Each request holds a copy of the sink until it is answered in
  // full or withdrawn.
  virtual std::vector<GuildPendingRequest> send_guild_search_request(std::string_view nick, std::string_view query,
                                                                     std::uint32_t max_count,
                                                                     GuildRequestAnswerSink sink) = 0;
  // Withdraws the requests still pending (their sinks are dropped).
  virtual void cancel_guild_requests(std::span<const GuildPendingRequest> requests) = 0;
};

// A 201 frame of a local search as a guild search result: its payload when it is valid UTF-8.
std::optional<GuildSearchResult> parse_guild_result_frame(std::string_view frame_bytes);

}  // namespace korvane::link_queries
