#pragma once
// The inbound dispatch of one guild peer: each received frame is decoded, checked (the sender
// server, the capability its type needs) and handed to the handling of its family. Protocol
// faults are answered with an ErrorReport and the connection goes on; only a Refusal from the
// peer and a Pong that cannot be queued end it. Frames of one peer are handled one at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "guild/queue/guild_peer_sender.hpp"
#include "guild/queue/guild_query_table.hpp"
#include "guild/relay/guild_user_presence.hpp"
#include "guild/service/guild_service.hpp"

namespace korvane::guild {

struct GuildInboundFrame;  // guild/queue/guild_peer_io.hpp

// What the dispatch knows of the connection it serves.
struct GuildPeerLink {
  std::string peer_key;
  std::string server_name;
  std::optional<std::string> abbreviation;  // as shown; none when the peer has none usable
  std::vector<std::uint8_t> capabilities;
  std::uint64_t generation = 0;
  GuildPeerSender sender;
  std::shared_ptr<GuildQueryTable> queries;
  std::uint64_t announced = 0;  // UserOnline messages received on this connection
};

GuildPeerOrigin guild_peer_origin(const GuildPeerLink& link);
// The connection's table of relayed queries; null when the query table is unavailable.
link_queries::SharedPendingRequests guild_relayed_queries(const GuildPeerLink& link);

// None: go on with the next frame.
using GuildDispatchOutcome = std::optional<GuildDisconnectReason>;

[[nodiscard]] rt::Awaitable<GuildDispatchOutcome> handle_guild_message(GuildService& service, GuildPeerLink& link,
                                                                       std::uint16_t type, std::string payload);

// The frame type of UserOnline, whose runs are applied together.
inline constexpr std::uint16_t kGuildUserOnlineType = 9010;
// The frame type of SearchResult, whose runs go to their searches together.
inline constexpr std::uint16_t kGuildSearchResultType = 9051;

// Frames already read, handled in their order as handle_guild_message would one by one, except
// that each run of UserOnline frames is applied as one batch. Stops at the first frame that ends
// the connection; the frames behind it are not handled.
[[nodiscard]] rt::Awaitable<GuildDispatchOutcome> handle_guild_messages(GuildService& service, GuildPeerLink& link,
                                                                        std::vector<GuildInboundFrame> frames);

// A private message handled at once as handle_guild_message would, when none of its steps
// waits; false (nothing done) for any other frame, a frame the dispatch answers with an
// ErrorReport, and a message that needs to wait.
bool handle_guild_private_message_now(GuildService& service, const GuildPeerLink& link, std::uint16_t type,
                                      std::string_view payload);

// Frames of type 9051 received one after another, handled in order as handle_guild_message
// handles each (the same checks, the same ErrorReports), the accepted results handed to their
// searches as one run. Nothing here waits.
void handle_guild_search_results(GuildService& service, GuildPeerLink& link, std::span<GuildInboundFrame> frames);

// The relayed query of the id and kind ends with the count; false when none waits.
bool finish_relayed_query(GuildPeerLink& link, GuildQueryKind kind, std::uint32_t request_id, std::uint32_t count);
// Tells a relayed query, already out of the table, that its answers are over.
bool finish_relayed_answer(const GuildPeerLink& link, std::uint32_t request_id, GuildRelayedQuery query,
                           std::uint32_t count);

}  // namespace korvane::guild
