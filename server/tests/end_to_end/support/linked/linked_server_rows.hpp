#pragma once
// The linked-server row of a data root that the link tests write: a peer authenticated by
// password, with the password this server proves itself with and the one it checks the peer's
// proof against; and a ban the tests store beside it.

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "links/persistence/linked_server_admin.hpp"
#include "storage/bans/ban_store.hpp"
#include "storage/db/random_uuid.hpp"

namespace korvane::test_helpers {

struct LinkRow {
  std::string host;
  std::uint16_t port = 0;
  std::string_view password;         // what this server proves itself with
  std::string_view remote_password;  // what the peer's proof is checked against
  bool auto_reconnect = false;
  std::int64_t reconnect_seconds = 30;
};

inline void add_password_link_row(const db::MainDatabase& database, const LinkRow& row) {
  server_link_persistence::CreateLinkedServerRequest create;
  create.hostname = row.host;
  create.port = row.port;
  create.password = protocol::SecretBytes(row.password);
  create.remote_password = protocol::SecretBytes(row.remote_password);
  create.authentication = server_link_persistence::LinkAuthMode::Password;
  create.auto_reconnect = row.auto_reconnect;
  create.reconnect_seconds = row.reconnect_seconds;
  ASSERT_TRUE(server_link_persistence::create_linked_server({database, nullptr}, create, true).has_value());
}

// A ban of the user name from any address, stored as an operator would.
inline void store_user_ban(const db::MainDatabase& database, std::string_view name) {
  auto id = db::random_uuid_v4();
  ASSERT_TRUE(id);
  bans::NewBan ban;
  ban.id = *id;
  ban.username = std::string(name);
  ban.ip_address = "*";
  ban.admin = "e2e";
  ban.reason = "test ban";
  ban.banned_at_utc = "2026-01-02T03:04:05Z";
  ban.banned_at = 1767323045;
  ASSERT_TRUE(bans::insert_ban(database, ban));
}

// A link between two servers of a chain, both sides proving themselves with one secret: the
// dialling side redials every second, the other waits.
inline void add_chain_link_row(const db::MainDatabase& database, std::string host, std::uint16_t port,
                               std::string_view secret, bool dials) {
  add_password_link_row(database, {.host = std::move(host), .port = port, .password = secret,
                                   .remote_password = secret, .auto_reconnect = dials,
                                   .reconnect_seconds = dials ? 1 : 30});
}

}  // namespace korvane::test_helpers
