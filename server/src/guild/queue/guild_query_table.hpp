#pragma once
// The per-connection table of guild queries: the queries of local users relayed to the peer and
// waiting for its answers (the link queries' pending-request table, behind its own mutex, so that
// the relays reach it as they reach any peer's), and the peer's own queries this server is
// answering (at most 16), each with the sender of its cancel flag. Shared by the connection, its
// peer table entry, its message handler and its answering tasks; the connection's teardown
// empties it. The functions take the maps with the table's mutex held by the caller.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "guild/wire/guild_message.hpp"
#include "links/queries/guild_query_relays.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/sync/sync.hpp"
#include "rt/sync/watch.hpp"

namespace korvane::guild {

inline constexpr std::size_t kGuildAnsweredQueryLimit = 16;

enum class GuildQueryKind : std::uint8_t { Search = 0, Browse = 1 };

using GuildRelayedQuery = link_queries::PendingRequestTable::Pending;

// The sharer of the last search result the peer sent, with the name this server showed it
// under: the results of one sharer for one search come together and are shown alike.
struct GuildLastSharer {
  std::uint32_t request_id = 0;
  std::string nick;
  std::string shown;
  std::string alias;  // empty: none
};

struct GuildQueryMaps {
  // Never null; the same table for the connection's life.
  link_queries::SharedPendingRequests relayed =
      std::make_shared<rt::Mutex<link_queries::PendingRequestTable>>();
  std::map<std::uint32_t, rt::watch::Sender<bool>> answering;
  std::optional<GuildLastSharer> last_sharer;
};

using GuildQueryTable = rt::Mutex<GuildQueryMaps>;

enum class GuildQueryReserveError : std::uint8_t { Duplicate, Full };

// A new cancel flag (false) for the id, its receiver for the answering task.
[[nodiscard]] std::expected<rt::watch::Receiver<bool>, GuildQueryReserveError> reserve_guild_query(
    GuildQueryMaps& maps, std::uint32_t request_id);
// True when the id was being answered; its cancel sender is dropped.
bool finish_guild_query(GuildQueryMaps& maps, std::uint32_t request_id);
// Sets every cancel flag and empties the answered queries; the relayed queries' table, which the
// caller empties after letting go of this table's mutex.
link_queries::SharedPendingRequests take_guild_query_table(GuildQueryMaps& maps);

}  // namespace korvane::guild
