#include "guild/service/guild_peer_table.hpp"

#include <utility>

namespace korvane::guild {

std::string_view guild_reason_source_word(GuildReasonSource source) {
  switch (source) {
    case GuildReasonSource::Local: return "local";
    case GuildReasonSource::Network: return "network";
    case GuildReasonSource::Remote: return "remote";
  }
  return "local";
}

std::string_view guild_direction_word(GuildDirection direction) {
  return direction == GuildDirection::Inbound ? "inbound" : "outbound";
}

void request_guild_close(GuildPeerConnection& connection, std::uint8_t code, std::string reason) {
  if (connection.close.receiver_count() == 0) return;
  connection.close.send(GuildCloseRequest{code, std::move(reason)});
}

}  // namespace korvane::guild
