#pragma once
// The operations of the guild peer table that connections and senders use: the registration of
// a proved connection (the admission checks, the duplicate rule between two connections of one
// peer, the initial exchange), its record when it ends, the selection of the peers a message
// goes to and the sending to them (a peer whose queue overflows is asked to close), and the
// small updates the dispatch makes. The table mutex is taken alone or before the cluster state,
// and never across a wait.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "guild/handshake/guild_acceptor.hpp"
#include "guild/queue/guild_peer_sender.hpp"
#include "guild/queue/guild_query_table.hpp"
#include "guild/service/guild_peer_sends.hpp"
#include "guild/service/guild_service.hpp"

namespace korvane::guild {

// What registration hands the table of a new connection.
struct GuildConnectionParts {
  GuildPeerSender sender;
  GuildCloseSender close;
  std::shared_ptr<GuildQueryTable> queries;
};

// The connection's generation, or the close code it is refused with (4 unknown, 6 duplicate,
// 7 disabled, 9 state unavailable or exchange not queued, 13 same cluster, 14 ineligible).
[[nodiscard]] std::expected<std::uint64_t, std::uint8_t> register_guild_peer_connection(GuildService& service,
                                                                                      const GuildPeerIdentity& identity,
                                                                                      GuildConnectionParts parts);

// Whether a new connection dialled by `incoming` replaces one dialled by `existing` (both
// lower-cased); equal names: the newer one.
bool guild_connection_wins(std::string_view incoming, std::string_view existing);

// How a connection or a registration ended, stored for the entry it belongs to; wakes the
// entry's outbound task.
void record_guild_peer_disconnect(GuildService& service, std::string_view peer_key, bool connected,
                                  std::uint64_t generation, GuildDisconnectReason reason);

// Replaces the connection's server list while the entry still belongs to that generation.
void store_guild_peer_server_list(GuildService& service, std::string_view key, std::uint64_t generation,
                                  std::vector<std::string> servers);

// An administrator's connect request: the entry's connect-now flag set and its task woken; false
// when no entry has the key (or the table is unavailable).
bool request_guild_peer_connect(GuildService& service, std::string_view hostname);

}  // namespace korvane::guild
