#pragma once
// The operation-log events of guild connections ("guild.dialing" ... "guild.failed"), recorded
// only while the service's operation-log slot is filled. Any guild task may call it.

#include <optional>
#include <string_view>

#include "guild/service/guild_peer_table.hpp"
#include "state/observability/operation_log/operation_events.hpp"

namespace korvane::guild {

class GuildService;

using GuildConnectionEventKind = operation_log::GuildConnectionEvent;

// The event as recorded: failed carries the detail, refused and disconnected the code and the
// source; levels info for dialing and connected and for a refusal with code 1, warning otherwise.
operation_log::GuildConnection guild_connection_event(GuildConnectionEventKind kind, std::string_view server,
                                                      std::string_view peer, GuildDirection direction,
                                                      const GuildDisconnectReason* reason);

void record_guild_connection_event(GuildService& service, GuildConnectionEventKind kind, std::string_view peer,
                                   GuildDirection direction, const std::optional<GuildDisconnectReason>& reason);

}  // namespace korvane::guild
