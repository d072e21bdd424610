#include "guild/queue/guild_query_table.hpp"

namespace korvane::guild {

std::expected<rt::watch::Receiver<bool>, GuildQueryReserveError> reserve_guild_query(GuildQueryMaps& maps,
                                                                                     std::uint32_t request_id) {
  if (maps.answering.contains(request_id)) return std::unexpected(GuildQueryReserveError::Duplicate);
  if (maps.answering.size() >= kGuildAnsweredQueryLimit) return std::unexpected(GuildQueryReserveError::Full);
  auto [sender, receiver] = rt::watch::channel<bool>(false);
  maps.answering.emplace(request_id, std::move(sender));
  return std::move(receiver);
}

bool finish_guild_query(GuildQueryMaps& maps, std::uint32_t request_id) { return maps.answering.erase(request_id) > 0; }

link_queries::SharedPendingRequests take_guild_query_table(GuildQueryMaps& maps) {
  for (auto& [id, cancel] : maps.answering) cancel.send(true);
  maps.answering.clear();
  return maps.relayed;
}

}  // namespace korvane::guild
