#pragma once
// The relay fixture with registered connections: each connected peer's queue and close requests
// are kept for the test to read.

#include <map>

#include "../relay/guild_relay_fixture.hpp"
#include "guild/connection/guild_peer_registry.hpp"

namespace korvane::guild {

class GuildConnectedFixture : public GuildRelayFixture {
 protected:
  GuildPeerQueue connect(const std::string& peer, std::vector<std::uint8_t> capabilities = {0, 1, 2, 3, 4}) {
    GuildPeerQueue queue = new_guild_peer_queue();
    auto [close, requests] = rt::watch::channel<std::optional<GuildCloseRequest>>(std::nullopt);
    closes.insert_or_assign(peer, std::move(requests));
    EXPECT_TRUE(register_guild_peer_connection(
        *service, GuildPeerIdentity{peer, peer, peer, "-", std::move(capabilities), GuildDirection::Inbound},
        GuildConnectionParts{queue.sender, std::move(close), std::make_shared<GuildQueryTable>()}));
    (void)drain(queue.receiver);
    return queue;
  }

  std::optional<GuildCloseRequest> close_request(const std::string& peer) { return closes.at(peer).borrow(); }

  std::map<std::string, rt::watch::Receiver<std::optional<GuildCloseRequest>>> closes;
};

}  // namespace korvane::guild
