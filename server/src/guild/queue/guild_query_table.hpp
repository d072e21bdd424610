#pragma once
// The per-connection table of guild queries: the queries of local users relayed to the peer and
// waiting for its answers, and the peer's own queries this server is answering (at most 16),
// each with the sender of its cancel flag. Shared by the connection, its peer table entry, its
// message handler and its answering tasks; the connection's teardown empties it. The functions
// take the maps with the table's mutex held by the caller.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "guild/wire/guild_message.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/sync/sync.hpp"
#include "rt/sync/watch.hpp"

namespace korvane::guild {

inline constexpr std::size_t kGuildAnsweredQueryLimit = 16;

enum class GuildQueryKind : std::uint8_t { Search = 0, Browse = 1 };

// The peer has no more answers for a relayed query (its end message, or its connection ended).
struct GuildQueryFinished {
  std::string peer_key;
  std::uint64_t generation = 0;
  std::uint32_t request_id = 0;
  std::uint32_t count = 0;
};
// One entry of a relayed browse, as the peer sent it.
struct GuildQueryBrowseEntry {
  std::uint32_t request_id = 0;
  BrowseEntryRecord entry;
};
using GuildQueryEvent = std::variant<GuildQueryFinished, GuildQueryBrowseEntry>;

struct GuildRelayedQuery {
  rt::mpsc::UnboundedSender<GuildQueryEvent> events;
  GuildQueryKind kind = GuildQueryKind::Search;
};

struct GuildQueryMaps {
  std::map<std::uint32_t, GuildRelayedQuery> relayed;
  std::map<std::uint32_t, rt::watch::Sender<bool>> answering;
};

using GuildQueryTable = rt::Mutex<GuildQueryMaps>;

enum class GuildQueryReserveError : std::uint8_t { Duplicate, Full };

// A new cancel flag (false) for the id, its receiver for the answering task.
[[nodiscard]] std::expected<rt::watch::Receiver<bool>, GuildQueryReserveError> reserve_guild_query(
    GuildQueryMaps& maps, std::uint32_t request_id);
// True when the id was being answered; its cancel sender is dropped.
bool finish_guild_query(GuildQueryMaps& maps, std::uint32_t request_id);
// Sets every cancel flag and empties both maps; the relayed queries that still wait.
std::vector<std::pair<std::uint32_t, GuildRelayedQuery>> take_guild_query_table(GuildQueryMaps& maps);

}  // namespace korvane::guild
