// The linked-server routes over a real main database: the create, update and delete table with
// the store's refusals, the strict bodies, the guild clash, connect (without a connector, and turning a
// switched-off row on), the link settings keeping what a PUT leaves out, and the redirect revision check.

#include "admin/settings/linked_servers/linked_server_routes.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "../../../storage/db/temp_database.hpp"
#include "links/persistence/linked_server_admin.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::admin_linked_servers {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;

class LinkedServerRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database.emplace(db::schema::open_main_database(temp.path()).value());
    build({});
  }
  void build(LinkSettingsApplier applier, LinkConnector connector = {}) {
    service = linked_server_admin_routes({{*database, nullptr}, std::move(connector), std::move(applier)}).into_service();
  }
  AdminResponse send(std::string method, std::string_view path, std::string body = {},
                     std::optional<std::string> if_match = std::nullopt, std::string type = "application/json") {
    AdminRequest request;
    request.method = std::move(method);
    request.target = std::string(path);
    if (!type.empty()) request.headers.add("Content-Type", std::move(type));
    if (if_match) request.headers.add("If-Match", *if_match);
    request.body = std::move(body);
    return rt::block_on(runtime, service(std::move(request)));
  }
  std::vector<server_link_persistence::LinkedServerRow> rows() {
    return server_link_persistence::list_all_linked_servers({*database, nullptr}).value();
  }

  db::testing::TempDatabase temp;
  std::optional<db::MainDatabase> database;
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  admin_http::AdminService service;
};

constexpr std::string_view kCreate = R"({"hostname":" Hub.Example ","port":8888,"enabled":true,"password":"pw"})";

TEST_F(LinkedServerRoutesTest, CreateUpdateDeleteAndTheirRefusals) {
  struct Case {
    std::string method, body;
    int status;
    std::string reply;
  };
  const std::string long_host(254, 'h');
  const Case cases[] = {
      {"POST", std::string(kCreate), 201,
       R"({"hostname":" Hub.Example ","port":8888,"enabled":true,"hasPassword":true,"restartRequired":true,)"
       R"("restartReason":"link_layer_not_running"})"},
      {"POST", R"({"hostname":"hub.example","port":8888,"enabled":false,"password":"x"})", 409,
       R"({"error":"linked_server_exists"})"},
      {"POST", R"({"hostname":"a b","port":1,"enabled":true,"password":"x"})", 400, R"({"error":"invalid_linked_server"})"},
      {"POST", R"({"hostname":"a\"b","port":1,"enabled":true,"password":"x"})", 400, R"({"error":"invalid_linked_server"})"},
      {"POST", R"({"hostname":")" + long_host + R"(","port":1,"enabled":true,"password":"x"})", 400,
       R"({"error":"invalid_linked_server"})"},
      {"POST", R"({"hostname":"h","port":0,"enabled":true,"password":"x"})", 400, R"({"error":"invalid_linked_server"})"},
      // A password refusal names its field and the length rule.
      {"POST", R"({"hostname":"h","port":1,"enabled":true,"password":""})", 400, R"({"error":"invalid_linked_server","field":"password","rule":"length","min":1,"max":1024})"},
      {"POST", R"({"hostname":"h","port":1,"enabled":true,"password":")" + std::string(1025, 'p') + R"("})", 400,
       R"({"error":"invalid_linked_server","field":"password","rule":"length","min":1,"max":1024})"},
      {"POST", R"({"hostname":"h","port":1,"enabled":true,"password":"x","remotePassword":""})", 400,
       R"({"error":"invalid_linked_server","field":"remotePassword","rule":"length","min":1,"max":1024})"},
      {"PUT", R"({"hostname":"hub.example","port":8888,"enabled":true,"password":""})", 400, R"({"error":"invalid_linked_server","field":"password","rule":"length","min":1,"max":1024})"},
      {"PUT", R"({"hostname":"hub.example","port":8888,"enabled":true,"remotePassword":""})", 400, R"({"error":"invalid_linked_server","field":"remotePassword","rule":"length","min":1,"max":1024})"},
      {"POST", R"({"hostname":"h","port":1,"enabled":true,"password":"x","reconnectSeconds":0})", 400,
       R"({"error":"invalid_linked_server"})"},
      {"POST", R"({"hostname":"h","port":1,"enabled":true,"password":"x","lanOverrideIp":"not-an-ip"})", 400,
       R"({"error":"invalid_linked_server"})"},
      {"POST", R"({"hostname":"h","port":1,"enabled":true,"password":"x","alias":"a"})", 400,
       R"({"error":"invalid_request"})"},
      {"POST", R"({"hostname":"h","port":1,"enabled":true})", 400, R"({"error":"invalid_request"})"},
      {"POST", R"({"hostname":"h","port":70000,"enabled":true,"password":"x"})", 400, R"({"error":"invalid_request"})"},
      {"POST", R"({"hostname":"h","port":1,"enabled":true,"password":"x","compressionMode":"Auto"})", 400,
       R"({"error":"invalid_request"})"},
      {"PUT", R"({"hostname":"nowhere","port":8888,"enabled":true})", 404, R"({"error":"linked_server_not_found"})"},
      {"DELETE", R"({"hostname":"nowhere","port":8888})", 404, R"({"error":"linked_server_not_found"})"},
      {"DELETE", R"({"hostname":"hub.example","port":0})", 400, R"({"error":"invalid_linked_server"})"},
  };
  for (const Case& c : cases) {
    const AdminResponse answer = send(c.method, kLinkedServersPath, c.body);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.body.substr(0, 80);
    EXPECT_EQ(answer.body, c.reply) << c.method << " " << c.body.substr(0, 80);
  }
  ASSERT_EQ(rows().size(), 1u) << "refusals stored nothing";
  EXPECT_EQ(rows()[0].hostname, "hub.example");
  EXPECT_EQ(send("POST", kLinkedServersPath, std::string(kCreate), std::nullopt, "text/plain").body,
            R"({"error":"invalid_request"})");
}

TEST_F(LinkedServerRoutesTest, AnUpdateKeepsWhatItMayAndWritesTheDefaultsOfTheRest) {
  ASSERT_EQ(send("POST", kLinkedServersPath,
                 R"({"hostname":"hub.example","port":8888,"enabled":true,"password":"pw","lanOverrideIp":" 10.0.0.5 ",)"
                 R"("redirectTarget":false,"autoReconnect":false,"comment":"c"})")
                .status,
            201);
  EXPECT_EQ(rows()[0].lan_override_ip, std::optional<std::string>("10.0.0.5"));
  bool applied_called = false;
  build([&](std::string) -> rt::Awaitable<bool> {
    applied_called = true;
    co_return true;
  });
  const AdminResponse updated = send("PUT", kLinkedServersPath, R"({"hostname":"HUB.example","port":8888,"enabled":false})");
  EXPECT_EQ(updated.status, 200);
  EXPECT_EQ(updated.body,
            R"({"hostname":"HUB.example","port":8888,"enabled":false,"hasPassword":true,"restartRequired":false})");
  EXPECT_TRUE(applied_called);
  const auto row = rows()[0];
  EXPECT_EQ(row.lan_override_ip, std::nullopt) << "an update without lanOverrideIp clears it";
  EXPECT_FALSE(row.redirect_target) << "kept";
  EXPECT_TRUE(row.auto_reconnect) << "default written";
  EXPECT_EQ(row.comment, "");
  EXPECT_TRUE(row.has_password);
  EXPECT_EQ(send("DELETE", kLinkedServersPath, R"({"hostname":"hub.example","port":8888})").body,
            R"({"hostname":"hub.example","port":8888,"enabled":null,"hasPassword":false,"restartRequired":false})");
  EXPECT_TRUE(rows().empty());
  // Running links that could not take the change: a restart is needed, and the reply says why.
  build([](std::string) -> rt::Awaitable<bool> { co_return false; });
  EXPECT_EQ(send("POST", kLinkedServersPath, std::string(kCreate)).body,
            R"({"hostname":" Hub.Example ","port":8888,"enabled":true,"hasPassword":true,"restartRequired":true,)"
            R"("restartReason":"links_not_reloaded"})");
}

TEST_F(LinkedServerRoutesTest, AGuildHostCannotBeLinkedAndConnectNeedsAConnector) {
  {
    db::Connection c = temp.connect();
    db::testing::exec(c, "INSERT INTO guild_peers (hostname, port, enabled, key_ciphertext) VALUES "
                         "('guild.example', 7777, 1, x'00')");
  }
  EXPECT_EQ(send("POST", kLinkedServersPath, R"({"hostname":"Guild.Example","port":8888,"enabled":true,"password":"x"})")
                .body,
            R"({"error":"registered_as_guild"})");
  EXPECT_EQ(send("POST", kConnectPath, R"({"hostname":"h"})").body, R"({"error":"invalid_request"})");
  EXPECT_EQ(send("POST", kConnectPath, R"({"hostname":"h","port":1})").status, 503);
  const auto connector = [](std::string host, std::uint16_t) -> rt::Awaitable<LinkConnectOutcome> {
    co_return host == "up" || host == "off" ? LinkConnectOutcome::AlreadyLinked : LinkConnectOutcome::Started;
  };
  std::vector<std::string> applied;
  build([&](std::string actor) -> rt::Awaitable<bool> {
    applied.push_back(actor);
    co_return true;
  }, connector);
  for (const std::string_view host : {"h", "up", "off"}) {
    const std::string row = R"({"hostname":")" + std::string(host) + R"(","port":1,"enabled":)" +
                            (host == "off" ? "false" : "true") + R"(,"password":"x"})";
    ASSERT_EQ(send("POST", kLinkedServersPath, row).status, 201);
  }
  applied.clear();
  EXPECT_EQ(send("POST", kConnectPath, R"({"hostname":"h","port":1})").status, 204);
  EXPECT_EQ(send("POST", kConnectPath, R"({"hostname":"up","port":1})").body, R"({"error":"linked_server_already_linked"})");
  EXPECT_EQ(send("POST", kConnectPath, R"({"hostname":"gone","port":1})").body, R"({"error":"linked_server_not_found"})");
  EXPECT_TRUE(applied.empty()) << "a row already on is not applied again";
  // A switched-off row is turned on and applied first; the dial its own task then started holds
  // the name, which is the connect asked for.
  EXPECT_EQ(send("POST", kConnectPath, R"({"hostname":"off","port":1})").status, 204);
  EXPECT_EQ(applied.size(), 1u);
  const auto listed = rows();
  const auto off = std::ranges::find(listed, std::string("off"), &server_link_persistence::LinkedServerRow::hostname);
  ASSERT_NE(off, listed.end());
  EXPECT_TRUE(off->enabled);
}

TEST_F(LinkedServerRoutesTest, LinkSettingsKeepWhatThePutLeavesOut) {
  const AdminResponse first = send("GET", kLinkSettingsPath);
  EXPECT_EQ(first.body,
            R"({"hubMode":false,"syncBans":true,"syncRegistered":true,"acceptRemoteUsers":true,"syncBlocks":false,"maxDirectLinks":0})");
  EXPECT_EQ(send("PUT", kLinkSettingsPath,
                 R"({"hubMode":true,"syncBans":false,"syncRegistered":false,"acceptRemoteUsers":false,"syncBlocks":true,"maxDirectLinks":3})")
                .status,
            200);
  const std::string redirect = send("GET", kRedirectPath).body;
  EXPECT_EQ(send("PUT", kLinkSettingsPath,
                 R"({"hubMode":false,"syncBans":true,"syncRegistered":true,"acceptRemoteUsers":true})")
                .body,
            R"({"hubMode":false,"syncBans":true,"syncRegistered":true,"acceptRemoteUsers":true,"syncBlocks":true,"maxDirectLinks":3})");
  EXPECT_EQ(send("GET", kRedirectPath).body, redirect) << "the redirect settings are left alone";
  EXPECT_EQ(send("PUT", kLinkSettingsPath, R"({"hubMode":false,"syncBans":true,"syncRegistered":true,"acceptRemoteUsers":true,"maxDirectLinks":4294967296})")
                .body,
            R"({"error":"invalid_request"})");
}

TEST_F(LinkedServerRoutesTest, TheRedirectRevisionIsCheckedAndThePortsDeduplicated) {
  const AdminResponse read = send("GET", kRedirectPath);
  EXPECT_EQ(read.status, 200);
  const std::string revision = read.body.substr(read.body.find("\"revision\":") + 11,
                                                read.body.size() - read.body.find("\"revision\":") - 12);
  const std::string body = R"({"redirectEnabled":true,"redirectPorts":[8888,8875,8888]})";
  EXPECT_EQ(send("PUT", kRedirectPath, "not json").status, 428) << "If-Match first";
  EXPECT_EQ(send("PUT", kRedirectPath, "not json", revision).body, R"({"error":"invalid_request"})");
  EXPECT_EQ(send("PUT", kRedirectPath, R"({"redirectEnabled":true,"redirectPorts":[8888,0]})", revision).body,
            R"({"error":"invalid_linked_server"})");
  const AdminResponse put = send("PUT", kRedirectPath, body, "\"" + revision + "\"");
  EXPECT_EQ(put.status, 200);
  EXPECT_EQ(put.body.substr(0, put.body.find(",\"revision\"")), R"({"redirectEnabled":true,"redirectPorts":[8888,8875])");
  EXPECT_EQ(send("GET", kRedirectPath).body, put.body);
  const AdminResponse stale = send("PUT", kRedirectPath, R"({"redirectEnabled":false,"redirectPorts":[]})", revision);
  EXPECT_EQ(stale.status, 412);
  EXPECT_EQ(stale.body, R"({"error":"revision_conflict"})");
  EXPECT_EQ(send("GET", kRedirectPath).body, put.body) << "a stale PUT changes nothing";
  {
    db::Connection c = temp.connect();
    EXPECT_EQ(db::query_single_row(c, "SELECT meta_ports FROM server_link_settings WHERE id = 1", {},
                                   db::read_text_column)
                  .value_or(""),
              "8888 8875");
  }
}

}  // namespace
}  // namespace korvane::admin_linked_servers
