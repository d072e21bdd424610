#pragma once
// Where the two ends of an accepted transfer are (this server, a linked server, a guild peer):
// the transfer relay decides it and the operation log's transfer.accepted event carries it.
// Any code may name it.

#include <cstdint>

namespace korvane::operation_log {

// Requester first, then the user who answered; the values are the event's word order.
enum class TransferTopology : std::uint8_t { LocalLocal, LinkedLocal, LocalLinked, LocalGuild, GuildLocal };

}  // namespace korvane::operation_log
