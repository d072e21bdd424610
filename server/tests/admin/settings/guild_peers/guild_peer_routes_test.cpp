// The guild-peer routes over a real main database, with and without a running guild service:
// the bodies and keys they refuse, the store's refusals, the list with its live status, the
// reload after a change, the connect request and the administrator they require.

#include "admin/settings/guild_peers/guild_peer_routes.hpp"

#include <gtest/gtest.h>

#include "../../../storage/db/temp_database.hpp"
#include "admin/listener/http/authenticated_admin.hpp"
#include "guild/service/guild_runtime_handle.hpp"
#include "links/persistence/guild_peer_rows.hpp"
#include "links/persistence/linked_server_admin.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::admin_guild_peers {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;

const std::string kKey(32, 'a');

std::string body(std::string_view host, std::string_view rest) {
  return R"({"hostname":")" + std::string(host) + R"(","port":8888,"enabled":true,"autoReconnect":true)" +
         std::string(rest) + "}";
}

class GuildPeerRoutesTest : public ::testing::Test {
 protected:
  void build(bool with_guild) {
    std::shared_ptr<guild::GuildRuntimeHandle> handle;
    if (with_guild) {
      guild_service = guild::new_guild_service(guild::GuildServiceInputs{database, {"beta", "Bt"}});
      ASSERT_TRUE(guild_service);
      handle = std::make_shared<guild::GuildRuntimeHandle>(guild_service);
    }
    service = guild_peer_admin_routes({database, handle}).into_service();
  }

  AdminResponse send(std::string method, std::string_view path, std::string text = {}, bool with_admin = true) {
    AdminRequest request;
    request.method = std::move(method);
    request.target = std::string(path);
    request.headers.add("Content-Type", "application/json");
    request.body = std::move(text);
    if (with_admin) {
      request.request_extensions.insert(
          std::make_shared<const admin_http::AuthenticatedAdmin>(admin_http::AuthenticatedAdmin{"Admin"}));
    }
    return rt::block_on(runtime, service(std::move(request)));
  }

  std::vector<server_link_persistence::GuildPeerRow> rows() {
    return server_link_persistence::list_guild_peers(database).value();
  }

  db::testing::TempDatabase temp;
  db::MainDatabase database{db::schema::open_main_database(temp.path()).value()};
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  std::shared_ptr<guild::GuildService> guild_service;
  admin_http::AdminService service;
};

TEST_F(GuildPeerRoutesTest, BodiesAndKeysThatCannotBeStoredAreRefusedAndStoreNothing) {
  ASSERT_NO_FATAL_FAILURE(build(false));
  struct Case {
    std::string name, text;
    int status;
    std::string reply;
  };
  const Case cases[] = {
      // A key refusal names the field and its rule.
      {"no key", body("alpha", ""), 400, R"({"error":"invalid_guild_peer","field":"key","rule":"required","min":32,"max":2048})"},
      {"null key", body("alpha", R"(,"key":null)"), 400, R"({"error":"invalid_guild_peer","field":"key","rule":"required","min":32,"max":2048})"},
      {"blank key", body("alpha", R"(,"key":"  ")"), 400, R"({"error":"invalid_guild_peer","field":"key","rule":"required","min":32,"max":2048})"},
      {"31 digits", body("alpha", R"(,"key":")" + std::string(31, 'a') + "\""), 400, R"({"error":"invalid_guild_peer","field":"key","rule":"hex-digits","min":32,"max":2048})"},
      {"33 digits", body("alpha", R"(,"key":")" + std::string(33, 'a') + "\""), 400, R"({"error":"invalid_guild_peer","field":"key","rule":"hex-digits","min":32,"max":2048})"},
      {"not hex", body("alpha", R"(,"key":")" + std::string(32, 'g') + "\""), 400, R"({"error":"invalid_guild_peer","field":"key","rule":"hex-digits","min":32,"max":2048})"},
      {"2050 digits", body("alpha", R"(,"key":")" + std::string(2050, 'a') + "\""), 400, R"({"error":"invalid_guild_peer","field":"key","rule":"hex-digits","min":32,"max":2048})"},
      {"port 0", R"({"hostname":"alpha","port":0,"enabled":true,"autoReconnect":true,"key":")" + kKey + "\"}", 400,
       R"({"error":"invalid_guild_peer"})"},
      {"port 70000", R"({"hostname":"alpha","port":70000,"enabled":true,"autoReconnect":true,"key":")" + kKey + "\"}",
       400, R"({"error":"invalid_request"})"},
      {"comment null", body("alpha", R"(,"key":")" + kKey + R"(","comment":null)"), 400, R"({"error":"invalid_request"})"},
      {"host with a space", body("al pha", R"(,"key":")" + kKey + "\""), 400, R"({"error":"invalid_guild_peer"})"},
      {"inner space in the connect host", body("alpha", R"(,"key":")" + kKey + R"(","connectHost":"a b")"), 400,
       R"({"error":"invalid_guild_peer"})"},
      {"not JSON", "{", 400, R"({"error":"invalid_request"})"},
      {"repeated key", body("alpha", R"(,"key":")" + kKey + R"(","port":1)"), 400, R"({"error":"invalid_request"})"},
  };
  for (const auto& c : cases) {
    const AdminResponse reply = send("POST", kGuildPeersPath, c.text);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.body, c.reply) << c.name;
  }
  EXPECT_TRUE(rows().empty());
}

TEST_F(GuildPeerRoutesTest, WithoutAGuildChangesAreStoredAndNeedARestart) {
  ASSERT_NO_FATAL_FAILURE(build(false));
  const AdminResponse created = send("POST", kGuildPeersPath, body("Alpha", R"(,"key":"  )" + kKey + R"(  ","connectHost":"   ")"));
  EXPECT_EQ(created.status, 201);
  EXPECT_EQ(created.body, R"({"restartRequired":true})");
  EXPECT_EQ(send("POST", kGuildPeersPath, body("ALPHA", R"(,"key":")" + kKey + "\"")).body,
            R"({"error":"guild_peer_exists"})");
  // A key of white space only keeps the stored one.
  EXPECT_EQ(send("PUT", kGuildPeersPath, body("alpha", R"(,"key":"   ","comment":"hub")")).status, 200);
  EXPECT_EQ(send("PUT", kGuildPeersPath, body("nobody", "")).status, 404);
  EXPECT_EQ(send("POST", kGuildPeerConnectPath, R"({"hostname":"alpha"})").body,
            R"({"error":"guild_peers_unavailable"})");
  EXPECT_EQ(send("GET", kGuildPeersPath).body,
            R"({"availability":{"ineligibleServers":[]},"rows":[{"autoReconnect":true,"comment":"hub",)"
            R"("connectHost":null,"enabled":true,"hasKey":true,"hostname":"Alpha","port":8888,)"
            R"("remoteAbbreviation":"","status":null}],"running":false})");
  EXPECT_EQ(send("DELETE", kGuildPeersPath, R"({"hostname":"alpha"})").status, 200);
  EXPECT_EQ(send("DELETE", kGuildPeersPath, R"({"hostname":"alpha"})").body,
            R"({"error":"guild_peer_not_found"})");
  EXPECT_EQ(send("GET", kGuildPeersPath, "", false).status, 401);
  EXPECT_EQ(send("POST", kGuildPeersPath, body("gamma", R"(,"key":")" + kKey + "\""), false).status, 401);
  EXPECT_TRUE(rows().empty());
}

TEST_F(GuildPeerRoutesTest, WithAGuildChangesReachTheRunningTableAndTheListShowsItsState) {
  ASSERT_NO_FATAL_FAILURE(build(true));
  server_link_persistence::CreateLinkedServerRequest link;
  link.hostname = "hub.example";
  link.port = 8888;
  link.password = protocol::SecretBytes(std::string_view("secret"));
  link.remote_password = protocol::SecretBytes(std::string_view("remote"));
  link.reconnect_seconds = 30;
  ASSERT_TRUE(server_link_persistence::create_linked_server({database, nullptr}, link, true));
  EXPECT_EQ(send("POST", kGuildPeersPath, body("HUB.example", R"(,"key":")" + kKey + "\"")).body,
            R"({"error":"registered_as_link"})");

  EXPECT_EQ(send("POST", kGuildPeersPath, body("alpha", R"(,"key":")" + kKey + "\"")).body,
            R"({"restartRequired":false})");
  EXPECT_EQ(send("POST", kGuildPeerConnectPath, R"({"hostname":"ALPHA"})").status, 204);
  EXPECT_EQ(send("POST", kGuildPeerConnectPath, R"({"hostname":"nobody"})").status, 404);
  EXPECT_EQ(send("GET", kGuildPeersPath).body,
            R"({"availability":{"ineligibleServers":[]},"rows":[{"autoReconnect":true,"comment":"",)"
            R"("connectHost":null,"enabled":true,"hasKey":true,"hostname":"alpha","port":8888,)"
            R"("remoteAbbreviation":"","status":{"capabilities":[],"connectedSeconds":null,"connectedSince":null,)"
            R"("direction":null,"files":0,"lastClose":null,"lastError":null,"nextRetryAt":null,"state":"idle",)"
            R"("users":0}}],"running":true})");

  // The host name of this server itself is of its own cluster.
  EXPECT_EQ(send("POST", kGuildPeersPath, body("Beta", R"(,"key":")" + kKey + "\"")).body,
            R"({"error":"guild_peer_same_cluster","peer":null,"server":"beta"})");
  (void)guild_service->cluster().with([](guild::GuildClusterState& state) { state.ineligible_servers = {"other"}; });
  EXPECT_EQ(send("POST", kGuildPeerConnectPath, R"({"hostname":"alpha"})").body,
            R"({"error":"guild_cluster_unavailable"})");
  EXPECT_EQ(send("PUT", kGuildPeersPath, body("alpha", "")).body, R"({"error":"guild_cluster_unavailable"})");

  EXPECT_EQ(send("DELETE", kGuildPeersPath, R"({"hostname":"alpha"})").body, R"({"restartRequired":false})");
  EXPECT_TRUE(guild_service->peers().with([](const guild::GuildPeerTable& table) { return table.entries.empty(); }).value());
}

TEST(GuildKeyHexTest, DecodesTrimmedPairsOfHexDigits) {
  EXPECT_EQ(decode_guild_key_hex(" 000102030405060708090a0b0c0d0eFF\t")->expose().to_string(),
            std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\xff", 16));
  EXPECT_FALSE(decode_guild_key_hex(std::string(30, 'a')));
  EXPECT_FALSE(decode_guild_key_hex("0x" + std::string(32, 'a')));
}

}  // namespace
}  // namespace korvane::admin_guild_peers
