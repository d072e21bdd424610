// The rows of the network pages as the operation log tells them, over the real binary: each add,
// change, enable, disable, "Connect now" and delete of a linked server and of a guild peer leaves
// one record naming the administrator who asked (a change with what it changed, a new password
// or guild key told as changed and never shown, the stored one sent again not at all), a refused
// request none, the same changes fired at once each their own record; and a failed dial is filed
// under the link category with its own action, no user as its actor and the system error as a word.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "clients/signed_in_console.hpp"

namespace korvane::test_helpers {
namespace {

using namespace std::chrono_literals;

class AdminRowChangesLogTest : public SignedInConsoleTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users));
    ASSERT_NO_FATAL_FAILURE(serve_signed_in());
  }

  // The operation log's records whose message key starts with `prefix`, once at least `count`
  // are written (within a bound), parsed.
  std::vector<boost::json::object> records(std::string_view prefix, std::size_t count) const {
    std::vector<boost::json::object> found;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      found.clear();
      std::ifstream in(root / "logs" / "operations.jsonl");
      for (std::string line; std::getline(in, line);) {
        boost::system::error_code error;
        auto value = boost::json::parse(line, error);
        if (error || !value.is_object()) continue;
        const auto* key = value.as_object().if_contains("messageKey");
        if (key && key->is_string() && std::string_view(key->as_string()).starts_with(prefix)) {
          found.push_back(value.as_object());
        }
      }
      if (found.size() >= count) break;
      ::usleep(20000);
    }
    return found;
  }

  // The admin records of the rows, once at least `count` are written (within a bound): "<key>
  // <actor> <target>" and, for a change, each changed key with its new value.
  std::vector<std::string> row_records(std::size_t count) const {
    std::vector<std::string> told;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    do {
      told = row_records_now();
      if (told.size() >= count) break;
      ::usleep(20000);
    } while (std::chrono::steady_clock::now() < deadline);
    return told;
  }

  std::vector<std::string> row_records_now() const {
    std::vector<std::string> told;
    for (const auto& record : records("admin.", 0)) {
      const std::string key(record.at("messageKey").as_string());
      if (key.find("linked_server") == std::string::npos && key.find("guild_peer") == std::string::npos) continue;
      const auto& fields = record.at("fields").as_object();
      std::string line = key + " " + std::string(record.at("actor").as_string()) + " " +
                         std::string(fields.at("target").as_string());
      if (const auto* changes = fields.if_contains("changes")) {
        for (const auto& change : changes->as_array()) {
          line += " " + std::string(change.at("key").as_string()) + "=" + boost::json::serialize(change.at("new"));
        }
      }
      told.push_back(line);
    }
    return told;
  }

  std::string link_row(std::string_view extra) const {
    return R"({"hostname":" Peer.Example ","port":)" + std::to_string(closed.port()) +
           R"(,"lanOverrideIp":"127.0.0.1","autoReconnect":false)" + std::string(extra) + "}";
  }

  const ReservedPort closed;  // held and never listening: a dial to it is refused at once
};

TEST_F(AdminRowChangesLogTest, EachRowChangeIsOneRecordNamingTheAdministrator) {
  const std::string links = "/api/v1/admin/linked-servers";
  const std::string peers = "/api/v1/admin/guild-peers";
  const std::string target = "peer.example:" + std::to_string(closed.port());
  const std::string key = R"("key":"00112233445566778899aabbccddeeff")";
  const std::string new_key = R"("key":"ffeeddccbbaa99887766554433221100")";
  const std::string peer = R"({"hostname":"Guild.Example","port":7777,"autoReconnect":false,)";

  const auto status = [&](std::string_view method, const std::string& path, const std::string& body) {
    return send(method, path, body).status;
  };
  EXPECT_EQ(status("POST", links, link_row(R"(,"enabled":false,"password":"first-secret")")), 201);
  EXPECT_EQ(status("PUT", links, link_row(R"(,"enabled":false,"comment":"the north","reconnectSeconds":120)")), 200);
  EXPECT_EQ(status("PUT", links, link_row(R"(,"enabled":true,"comment":"the north","reconnectSeconds":120)")), 200);
  EXPECT_EQ(status("PUT", links,
                   link_row(R"(,"enabled":true,"comment":"the north","reconnectSeconds":120,"password":"new-secret")")),
            200);
  // Both stored passwords sent again with the form (the remote one is the first, as the row was
  // added without one): only the comment changed.
  EXPECT_EQ(status("PUT", links,
                   link_row(R"(,"enabled":true,"comment":"the south","reconnectSeconds":120,"password":"new-secret",)"
                            R"("remotePassword":"first-secret")")),
            200);
  const int connect = status("POST", links + "/connect",
                             R"({"hostname":"peer.example","port":)" + std::to_string(closed.port()) + "}");
  EXPECT_TRUE(connect == 204 || connect == 409) << connect;
  EXPECT_EQ(status("PUT", links, link_row(R"(,"enabled":false,"comment":"the south","reconnectSeconds":120)")), 200);
  EXPECT_EQ(status("DELETE", links, R"({"hostname":"PEER.example","port":)" + std::to_string(closed.port()) + "}"),
            200);
  // Refused: no row, so no record.
  EXPECT_EQ(status("DELETE", links, R"({"hostname":"peer.example","port":)" + std::to_string(closed.port()) + "}"),
            404);

  EXPECT_EQ(status("POST", peers, peer + R"("enabled":true,)" + key + "}"), 201);
  EXPECT_EQ(status("PUT", peers, peer + R"("enabled":true,"connectHost":"127.0.0.1","comment":"east"})"), 200);
  EXPECT_EQ(status("PUT", peers, peer + R"("enabled":false,"connectHost":"127.0.0.1","comment":"east"})"), 200);
  // The stored key sent again with the form: only the comment changed; then a new key.
  EXPECT_EQ(status("PUT", peers, peer + R"("enabled":false,"connectHost":"127.0.0.1","comment":"west",)" + key + "}"),
            200);
  EXPECT_EQ(status("PUT", peers,
                   peer + R"("enabled":false,"connectHost":"127.0.0.1","comment":"west",)" + new_key + "}"),
            200);
  const int guild_connect = status("POST", peers + "/connect", R"({"hostname":"guild.example"})");
  EXPECT_EQ(status("DELETE", peers, R"({"hostname":"guild.example"})"), 200);
  EXPECT_EQ(status("DELETE", peers, R"({"hostname":"guild.example"})"), 404);

  std::vector<std::string> expected{
      "admin.linked_server_added Admin " + target,
      "admin.linked_server_changed Admin " + target + " reconnectSeconds=120 comment=\"the north\"",
      "admin.linked_server_enabled Admin " + target,
      "admin.linked_server_changed Admin " + target + " password=\"[REDACTED]\"",
      "admin.linked_server_changed Admin " + target + " comment=\"the south\"",
  };
  if (connect == 204) expected.push_back("admin.linked_server_connect_asked Admin " + target);
  expected.push_back("admin.linked_server_disabled Admin " + target);
  expected.push_back("admin.linked_server_deleted Admin " + target);
  expected.push_back("admin.guild_peer_added Admin guild.example");
  expected.push_back("admin.guild_peer_changed Admin guild.example connectHost=\"127.0.0.1\" comment=\"east\"");
  expected.push_back("admin.guild_peer_disabled Admin guild.example");
  expected.push_back("admin.guild_peer_changed Admin guild.example comment=\"west\"");
  expected.push_back("admin.guild_peer_changed Admin guild.example key=\"[REDACTED]\"");
  // Connect now switches the switched-off row on first: two records.
  if (guild_connect == 204) {
    expected.push_back("admin.guild_peer_enabled Admin guild.example");
    expected.push_back("admin.guild_peer_connect_asked Admin guild.example");
  }
  expected.push_back("admin.guild_peer_deleted Admin guild.example");
  EXPECT_EQ(row_records(expected.size()), expected);
  const std::string log_text = [&] {
    std::ifstream in(root / "logs" / "operations.jsonl");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  EXPECT_EQ(log_text.find("new-secret"), std::string::npos);
  EXPECT_EQ(log_text.find("first-secret"), std::string::npos);
  EXPECT_EQ(log_text.find("00112233445566778899aabbccddeeff"), std::string::npos);
  EXPECT_EQ(log_text.find("ffeeddccbbaa99887766554433221100"), std::string::npos);
  stop();
}

// A refused password or guild key keeps its error id and names the field and the rule it broke;
// leaving the password out keeps the stored one. A refusal changes nothing and records nothing.
TEST_F(AdminRowChangesLogTest, ARefusedPasswordOrKeyNamesItsFieldAndRule) {
  const std::string links = "/api/v1/admin/linked-servers";
  const std::string peers = "/api/v1/admin/guild-peers";
  const std::string peer = R"({"hostname":"guild.example","port":7777,"autoReconnect":false,"enabled":false)";
  const std::string link_length = R"({"error":"invalid_linked_server","field":"password","rule":"length","min":1,"max":1024})";
  ASSERT_EQ(send("POST", links, link_row(R"(,"enabled":false,"password":"secret")")).status, 201);
  const struct {
    std::string method, path, body;
    int status;
    std::string reply;
  } cases[] = {
      {"POST", links, R"({"hostname":"other.example","port":8888,"enabled":false,"password":""})", 400, link_length},
      {"PUT", links, link_row(R"(,"enabled":false,"password":"")"), 400, link_length},
      {"PUT", links, link_row(R"(,"enabled":false,"remotePassword":"")"), 400,
       R"({"error":"invalid_linked_server","field":"remotePassword","rule":"length","min":1,"max":1024})"},
      {"PUT", links, link_row(R"(,"enabled":false,"comment":"kept")"), 200, ""},
      {"POST", peers, peer + "}", 400, R"({"error":"invalid_guild_peer","field":"key","rule":"required","min":32,"max":2048})"},
      {"POST", peers, peer + R"(,"key":"0011223344"})", 400,
       R"({"error":"invalid_guild_peer","field":"key","rule":"hex-digits","min":32,"max":2048})"},
  };
  for (const auto& c : cases) {
    const HttpAnswer answer = send(c.method, c.path, c.body);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.body << " -> " << answer.body;
    if (!c.reply.empty()) {
      EXPECT_EQ(answer.body, c.reply) << c.method << " " << c.body;
    }
  }
  const HttpAnswer listed = send("GET", links, "");
  EXPECT_NE(listed.body.find(R"("hasPassword":true)"), std::string::npos) << listed.body;
  EXPECT_EQ(send("GET", peers, "").body.find("guild.example"), std::string::npos);
  stop();
}

TEST_F(AdminRowChangesLogTest, ChangesFiredAtOnceAreEachTheirOwnRecord) {
  const std::string links = "/api/v1/admin/linked-servers";
  const std::string peers = "/api/v1/admin/guild-peers";
  const std::string peer = R"({"hostname":"guild.example","port":7777,"autoReconnect":false,"enabled":false)";
  ASSERT_EQ(send("POST", links, link_row(R"(,"enabled":false,"password":"secret")")).status, 201);
  ASSERT_EQ(send("POST", peers, peer + R"(,"key":"00112233445566778899aabbccddeeff"})").status, 201);
  // The linked server's change and the guild peer's, in the same instant.
  auto link_change = std::async(std::launch::async, [&] {
    return send("PUT", links, link_row(R"(,"enabled":false,"comment":"west")")).status;
  });
  auto peer_change = std::async(std::launch::async, [&] { return send("PUT", peers, peer + R"(,"comment":"west"})").status; });
  EXPECT_EQ(link_change.get(), 200);
  EXPECT_EQ(peer_change.get(), 200);
  const auto told = row_records(4);
  const std::string target = "peer.example:" + std::to_string(closed.port());
  EXPECT_EQ(std::count(told.begin(), told.end(), "admin.linked_server_changed Admin " + target + " comment=\"west\""), 1);
  EXPECT_EQ(std::count(told.begin(), told.end(), "admin.guild_peer_changed Admin guild.example comment=\"west\""), 1);
  EXPECT_EQ(told.size(), 4u);
  stop();
}

TEST_F(AdminRowChangesLogTest, AFailedDialIsALinkEventWithItsErrorAsAWord) {
  ASSERT_EQ(send("POST", "/api/v1/admin/linked-servers", link_row(R"(,"enabled":true,"password":"secret")")).status,
            201);
  // The row is dialled at once (a refused connection), or at the operator's asking.
  (void)send("POST", "/api/v1/admin/linked-servers/connect",
             R"({"hostname":"peer.example","port":)" + std::to_string(closed.port()) + "}");
  const auto failed = records("link.cannot_link", 1);
  ASSERT_FALSE(failed.empty()) << "no failed dial recorded";
  const auto& event = failed.front();
  EXPECT_EQ(event.at("category").as_string(), "link");
  EXPECT_EQ(event.at("level").as_string(), "warning");
  EXPECT_EQ(event.at("actor").as_string(), "");
  const auto& display = event.at("fields").at("display").as_object();
  EXPECT_EQ(display.at("kind").as_string(), "linkConnectFailed");
  EXPECT_EQ(display.at("target").as_string(), "peer.example");
  bool error_word = false;
  for (const auto& detail : display.at("details").as_array()) {
    if (detail.at("field").as_string() == "error") error_word = detail.at("value").as_string() == "connection_refused";
  }
  EXPECT_TRUE(error_word) << boost::json::serialize(display);
  // Every link event is filed under the link category; none is an operator action any more.
  for (const auto& link : records("link.", 0)) EXPECT_EQ(link.at("category").as_string(), "link");
  for (const auto& action : records("admin.action", 0)) {
    EXPECT_EQ(action.at("fields").as_object().if_contains("display") &&
                  std::string_view(action.at("fields").at("display").at("kind").as_string()).starts_with("link"),
              false)
        << boost::json::serialize(action);
  }
  stop();
}

}  // namespace
}  // namespace korvane::test_helpers
