#pragma once
// The relay fixture with registered connections: each connected peer's queue and close requests
// are kept for the test to read.

#include <map>

#include <span>

#include "../relay/guild_relay_fixture.hpp"
#include "guild/connection/guild_message_dispatch.hpp"
#include "guild/connection/guild_peer_registry.hpp"
#include "guild/wire/guild_encoder.hpp"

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

  // The answers to a frame from the peer ab.example (shown as AB) through the dispatch of its
  // connection; its payload is the message's own unless one is given.
  std::vector<GuildMessage> from_ab(const GuildMessage& message, std::vector<std::uint8_t> capabilities,
                                    std::string payload = {}) {
    auto queue = new_guild_peer_queue();
    GuildPeerLink link{"ab.example", "ab.example", std::string("AB"), std::move(capabilities), 1, queue.sender,
                       std::make_shared<GuildQueryTable>()};
    if (payload.empty()) payload = encode_guild_message(message).value().payload.to_string();
    EXPECT_FALSE(rt::block_on(runtime, handle_guild_message(*service, link, guild_message_type(message), payload)));
    return drain(queue.receiver);
  }

  // A local user at 192.0.2.<n> (no known address for n 0) with the data port given.
  session_registry::SessionHandle log_in_at(const std::string& name, std::uint8_t n, std::uint16_t data_port) {
    auto identity = session_registry::testing::identity_of(name);
    if (n != 0) identity.ipv4_field = {1, 192, 0, 2, n};
    identity.data_port = data_port;
    log_in_as(name, identity);
    return registry->lookup_user_sessions(name).value().back().share_key;
  }

  // A frame from ab.example, its answers, and the frames one local user gets from it.
  struct PeerCase {
    std::string what;
    GuildMessage message;
    std::vector<GuildMessage> answers;
    std::string recipient;
    std::vector<std::string> frames;
  };
  void expect_peer_cases(std::span<const PeerCase> cases) {
    for (const auto& c : cases) {
      EXPECT_EQ(from_ab(c.message, {0, 1, 2, 3, 4}), c.answers) << c.what;
      EXPECT_EQ(received(c.recipient), c.frames) << c.what;
    }
  }

  std::map<std::string, rt::watch::Receiver<std::optional<GuildCloseRequest>>> closes;
};

}  // namespace korvane::guild
