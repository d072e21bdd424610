#pragma once
// A local user's search or browse carried to guild peers, and the books of what each peer still
// owes: every request is one guild message on the peer's outgoing queue (9050 search, 9040
// browse, 9043 cancel), its answers come back through the answer sink the requesting task gave,
// kept under a per-peer request id in the peer's pending table. A request is known by (peer,
// peer connection generation, id): ids are per peer and start again with every connection.
//
// The guild runtime is reached through GuildQueryPeers, which it implements (a fake in tests):
// its peer table, this server's guild name, the guild users it knows, and the queueing of a
// request within the peer's byte budget (a peer over its budget is dropped by the runtime).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "links/queries/linked_share_query_context.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/sync/sync.hpp"

namespace korvane::link_queries {

// A search result in the guild wire's fields: the file name (unquoted), the five file fields
// joined by single spaces, the sharer's nick as its server knows it, its address and the fields
// after the address (never empty). Texts are UTF-8.
struct GuildResultFields {
  std::string filename;
  std::string info;
  std::string nick;
  std::uint32_t address = 0;
  std::string tail;
  friend bool operator==(const GuildResultFields&, const GuildResultFields&) = default;
};
// A browse entry in the guild wire's fields: the sharer's nick, the file name (unquoted) and the
// five file fields joined by single spaces.
struct GuildEntryFields {
  std::string nick;
  std::string filename;
  std::string info;
  friend bool operator==(const GuildEntryFields&, const GuildEntryFields&) = default;
};

// One answer to a guild request, or one line of this server's answer to a peer: a search result
// (`result`, with `shown_name` the sharer as this server's users see it, empty for a line
// answered here, and `alias` the sharer as the linked servers know it, empty without one), a
// browse entry (`entry`), the end of a search's results, the end of a browse
// (`count` entries, the browsed user's `address`; a peer sends none, so 0), or something the
// requesting task ignores.
struct GuildShareAnswer {
  enum class Kind : std::uint8_t { SearchResult, SearchEnd, BrowseEntry, BrowseEnd, Other };
  GuildPendingRequest request;
  Kind kind = Kind::Other;
  GuildResultFields result;
  GuildEntryFields entry;
  std::string shown_name;
  std::string alias;
  std::uint32_t count = 0;
  std::uint32_t address = 0;
};
using GuildAnswerSink = rt::mpsc::UnboundedSender<GuildShareAnswer>;
// Answer lines handed over together, in their order; never empty.
using GuildSearchLines = std::vector<GuildShareAnswer>;

inline constexpr std::uint8_t kGuildSearchKind = 0;
inline constexpr std::uint8_t kGuildBrowseKind = 1;

// The requests pending on one connected peer: at most 16; the next id is the last one plus 1,
// 0 never used, ids still pending skipped.
class PendingRequestTable {
 public:
  static constexpr std::size_t kMaxPending = 16;
  struct Pending {
    GuildAnswerSink sink;
    std::uint8_t kind = kGuildSearchKind;
  };
  // The id now pending with the sink; none when 16 are pending.
  std::optional<std::uint32_t> allocate(GuildAnswerSink sink, std::uint8_t kind);
  // The sink and kind of the id, no longer pending; none when it was not.
  std::optional<Pending> take(std::uint32_t id);
  // A copy of the id's sink, the request left pending (for its answers before the last one).
  std::optional<GuildAnswerSink> sink_of(std::uint32_t id) const;
  // The same for a request of that kind only.
  std::optional<GuildAnswerSink> sink_of(std::uint32_t id, std::uint8_t kind) const;
  // The id taken out only when it is pending with that kind.
  std::optional<Pending> take(std::uint32_t id, std::uint8_t kind);
  // Every pending request, none left (a connection's end).
  std::vector<std::pair<std::uint32_t, Pending>> take_all();
  std::size_t size() const { return pending_.size(); }
  // For tests: where the next allocation continues from.
  void set_last_id(std::uint32_t last) { last_ = last; }

 private:
  std::unordered_map<std::uint32_t, Pending> pending_;
  std::uint32_t last_ = 0;
};
using SharedPendingRequests = std::shared_ptr<rt::Mutex<PendingRequestTable>>;

// A connected peer as the guild runtime's peer table shows it.
struct GuildPeerTarget {
  std::string name;
  std::uint64_t generation = 0;  // changes with every connection of the peer
  SharedPendingRequests pending;
};

// The request messages this side sends; the guild runtime encodes them.
struct GuildRequestMessage {
  std::uint16_t type = 0;  // 9050, 9040 or 9043
  std::string server;      // this server's guild name
  std::uint32_t request_id = 0;
  std::string nick;        // the requesting user (not for 9043)
  std::uint32_t max_count = 0;
  std::string text;  // the search text (9050) or the browsed nick (9040)
};
inline constexpr std::uint16_t kGuildBrowseRequestType = 9040;
inline constexpr std::uint16_t kGuildCancelType = 9043;
inline constexpr std::uint16_t kGuildSearchRequestType = 9050;
inline constexpr std::uint32_t kGuildSearchMaxCount = 1000;
inline constexpr std::uint8_t kGuildBrowseCapability = 2;
inline constexpr std::uint8_t kGuildSearchCapability = 3;
inline constexpr std::uint8_t kAnyGuildCapability = 255;

class GuildQueryPeers {
 public:
  virtual ~GuildQueryPeers() = default;
  // The connected peers in name order with the capability (255: any), only the named one when
  // a name is given; empty on a poisoned peer table.
  virtual std::vector<GuildPeerTarget> collect_named_guild_peer_targets(std::uint8_t capability,
                                                                        std::optional<std::string> peer) = 0;
  virtual std::string read_guild_local_identity() = 0;
  // Whether the case-folded nick is a user of a guild peer.
  virtual bool is_guild_remote_nick(std::string_view key) = 0;
  // The user of a guild peer shown here under the name: its home peer and its nick there.
  virtual std::optional<std::pair<std::string, std::string>> find_guild_user(std::string_view name) {
    (void)name;
    return std::nullopt;
  }
  // Queues the message on the peer's outgoing queue within its byte budget; false when it did
  // not fit or the queue is closed (the runtime then drops the peer with "send-queue-overflow").
  virtual bool queue_guild_request(const GuildPeerTarget& target, const GuildRequestMessage& message) = 0;
};

// 1 to 255 bytes, no space, double quote or control character.
bool is_valid_guild_token(std::string_view text);

// The search to every peer that answers searches; the requests that went out.
std::vector<GuildPendingRequest> send_guild_search_request(GuildQueryPeers& peers, std::string_view nick,
                                                           std::string_view query, std::uint32_t max_count,
                                                           const GuildAnswerSink& answers);
// The browse of a guild user (home peer, nick) by the requesting nick; none when it did not go.
std::optional<GuildPendingRequest> send_guild_browse_request(GuildQueryPeers& peers, std::string_view nick,
                                                             std::string_view home_peer, std::string_view browsed,
                                                             std::uint32_t max_count, const GuildAnswerSink& answers);
// Withdraws the requests still pending on the same connection of their peers (their sinks are
// dropped) and sends each such peer its 9043.
void cancel_guild_requests(GuildQueryPeers& peers, const std::vector<GuildPendingRequest>& requests);

}  // namespace korvane::link_queries
