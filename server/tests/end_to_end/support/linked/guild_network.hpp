#pragma once
// Real servers of a network test as guild peers: a guild peer row naming another server by its
// loopback address (also its server name), dialled there on its client port with the key the
// two share, and the settings a guild peer runs with.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "binary/linked_server_process.hpp"
#include "linked/guild_trio.hpp"
#include "links/persistence/guild_peer_rows.hpp"

namespace korvane::test_helpers {

// `database`'s guild peer row for `peer`, enabled and redialled after a loss.
inline void add_guild_peer_row(const db::MainDatabase& database, const LinkedServer& holder, const LinkedServer& peer) {
  server_link_persistence::GuildPeerRequest row;
  row.hostname = peer.ip;
  row.port = peer.port();
  row.connect_host = peer.ip;
  row.enabled = true;
  row.auto_reconnect = true;
  row.key = protocol::SecretBytes(guild_pair_key(holder.ip, peer.ip));
  ASSERT_TRUE(server_link_persistence::create_guild_peer(database, row).has_value());
}

// A guild peer keeps offline messages for its accounts, those a peer's user leaves among them.
inline void serve_as_guild_peer(open_nap_settings::OpenNapSettings& settings) { settings.enable_msgserv = true; }

}  // namespace korvane::test_helpers
