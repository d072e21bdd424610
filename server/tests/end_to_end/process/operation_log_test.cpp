// The operation log as an operator reads it: logs/operations.jsonl after a login, a search and a
// logout, the audit row and the line of a refused unregistered login with its request id, a
// secret in a free text written redacted, and every line recorded before a kill -9 kept.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/loopback_server_test.hpp"
#include "clients/share_settle.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/sqlite_connection.hpp"
#include "storage/db/statement.hpp"

namespace korvane::test_helpers {
namespace {

using namespace std::chrono_literals;

class OperationLogEndToEnd : public LoopbackServerTest {
 protected:
  // Unregistered users admitted, English texts, and a share settle time of one second (a user
  // may search and ask for a download once it is past).
  void start_admitting_guests() {
    start([](open_nap_settings::OpenNapSettings& settings) {
      admit_unregistered_users(settings);
      settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
      settings.force_enter.share_settle_secs = 1;
    });
  }

  std::filesystem::path log_file() const { return root / "logs" / "operations.jsonl"; }

  std::vector<std::string> lines() const {
    std::vector<std::string> read;
    std::ifstream in(log_file());
    for (std::string line; std::getline(in, line);) read.push_back(line);
    return read;
  }

  // The file's lines once `count` of them hold `needle`, within a bound.
  std::vector<std::string> lines_once(std::string_view needle, std::size_t count = 1) const {
    std::vector<std::string> read;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      read = lines();
      std::size_t seen = 0;
      for (const auto& line : read) seen += line.find(needle) != std::string::npos ? 1 : 0;
      if (seen >= count) return read;
      ::usleep(20000);
    }
    return read;
  }
};

std::string message_key(const std::string& line) {
  std::smatch found;
  static const std::regex key(R"re("messageKey":"([^"]*)")re");
  return std::regex_search(line, found, key) ? found[1].str() : std::string();
}

TEST_F(OperationLogEndToEnd, ALoginASearchAndALogoutAreLoggedInOrderAndSurviveAKill) {
  ASSERT_NO_FATAL_FAILURE(start_admitting_guests());
  {
    auto alice = log_in("alice");
    ASSERT_FALSE(HasFailure());
    // A user who shares may search; the search text carries a secret.
    ASSERT_TRUE(alice->send(100, "\"C:\\music\\song.mp3\" 0123456789abcdef 5000000 128 44100 200"));
    ASSERT_TRUE(past_share_settle(*alice)) << server->err_text();
    ASSERT_TRUE(alice->send(200, "FILENAME CONTAINS \"password=abc\""));
    ASSERT_TRUE(next_of_type(*alice, 202).has_value()) << server->err_text();
    ASSERT_NE(lines_once("search.completed").size(), 0u);
    alice->close();
  }
  const auto all = lines_once("logout.completed");
  // The console user's own entry came first, at the start.
  ASSERT_FALSE(all.empty());
  EXPECT_NE(all.front().find(R"("messageKey":"login.accepted","actor":"Console-)"), std::string::npos) << all.front();
  std::vector<std::string> written;
  for (const auto& line : all) {
    if (line.find(R"("actor":"alice")") != std::string::npos) written.push_back(line);
  }
  ASSERT_EQ(written.size(), 3u) << ::testing::PrintToString(all) << server->err_text();

  // Ids P:2, P:3, P:4 of one prefix (after the console's), the keys in record order, no request id.
  static const std::regex shape(
      R"re(^\{"id":"([0-9]+):([0-9]+)","timestampUtc":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z",)re"
      R"re("level":"info","category":"[a-z]+","messageKey":"[a-z._]+","actor":"alice","fields":\{.*\},"requestId":null\}$)re");
  std::string prefix;
  const std::vector<std::string> keys{"login.accepted", "search.completed", "logout.completed"};
  for (std::size_t i = 0; i < written.size(); ++i) {
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(written[i], parts, shape)) << written[i];
    if (i == 0) prefix = parts[1].str();
    EXPECT_EQ(parts[1].str(), prefix);
    EXPECT_EQ(parts[2].str(), std::to_string(i + 2));
    EXPECT_EQ(message_key(written[i]), keys[i]);
  }
  EXPECT_NE(written[0].find(R"("fields":{"client":"e2e-client 1.0","ip":"127.0.0.1","username":"alice"})"),
            std::string::npos)
      << written[0];
  // The search text's secret is written redacted.
  EXPECT_NE(written[1].find("password=[REDACTED]"), std::string::npos) << written[1];
  EXPECT_EQ(written[1].find("abc"), std::string::npos) << written[1];
  EXPECT_NE(written[1].find(R"("resultCount":0)"), std::string::npos) << written[1];
  EXPECT_NE(written[1].find(R"("client":"e2e-client 1.0","origin":"local","queryLabel":"FILENAME CONTAINS)"),
            std::string::npos)
      << written[1];

  // Every line recorded before a kill -9 is still in the file afterwards.
  server->signal(SIGKILL);
  const ProcessResult killed = server->finish();
  EXPECT_EQ(killed.exit_code, 128 + SIGKILL);
  EXPECT_EQ(lines(), all);
}

// An upload the uploader accepts (608 after the server's 607) is one transfer.accepted line:
// the uploader as actor, the downloader as target, the file's name after its folders.
TEST_F(OperationLogEndToEnd, AnAcceptedTransferIsLogged) {
  ASSERT_NO_FATAL_FAILURE(start_admitting_guests());
  auto alice = log_in("alice");
  auto bob = log_in("bob");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(past_share_settle(*alice)) << server->err_text();  // which holds back a download request
  ASSERT_TRUE(alice->send(203, "bob \"songs/a b.mp3\""));
  ASSERT_TRUE(next_of_type(*bob, 607).has_value()) << server->err_text();
  ASSERT_TRUE(bob->send(608, "alice \"songs/a b.mp3\""));
  ASSERT_TRUE(next_of_type(*alice, 204).has_value()) << server->err_text();

  std::vector<std::string> accepted;
  for (const auto& line : lines_once("transfer.accepted")) {
    if (message_key(line) == "transfer.accepted") accepted.push_back(line);
  }
  ASSERT_EQ(accepted.size(), 1u) << server->err_text();
  EXPECT_NE(accepted[0].find(R"("category":"transfer","messageKey":"transfer.accepted","actor":"bob")"),
            std::string::npos)
      << accepted[0];
  EXPECT_NE(accepted[0].find(
                R"("fields":{"fileLabel":"a b.mp3","targetUsername":"alice","topology":"local_local","username":"bob"})"),
            std::string::npos)
      << accepted[0];
}

TEST_F(OperationLogEndToEnd, ARefusedUnregisteredLoginIsAuditedWithItsRequestId) {
  ASSERT_NO_FATAL_FAILURE(start([](open_nap_settings::OpenNapSettings& settings) {
    settings.allow_unregistered = false;
    settings.reconnect_cooldown_enabled = false;
    settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
  }));
  {
    LoopbackFrameConnection stranger(port);
    ASSERT_TRUE(stranger.send(2, client_login_payload("stranger", "pw")));
    const auto refused = stranger.next(10s);
    ASSERT_TRUE(refused) << server->err_text();
    EXPECT_EQ(refused->type, 0);
  }
  const auto written = lines_once("login.unregistered_rejected");
  std::string line;
  for (const auto& candidate : written) {
    if (message_key(candidate) == "login.unregistered_rejected") line = candidate;
  }
  ASSERT_FALSE(line.empty()) << server->err_text();
  std::smatch id;
  static const std::regex request_id(
      R"re("requestId":"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})"\}$)re");
  ASSERT_TRUE(std::regex_search(line, id, request_id)) << line;
  EXPECT_NE(line.find(R"("level":"warning","category":"login","messageKey":"login.unregistered_rejected","actor":"anonymous")"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find(R"("username":"stranger")"), std::string::npos) << line;
  // The refusal itself is logged as well, with the client; this refusal names no reason of its own.
  std::string rejected;
  for (const auto& candidate : lines_once("login.rejected")) {
    if (message_key(candidate) == "login.rejected") rejected = candidate;
  }
  EXPECT_NE(rejected.find(R"("level":"warning","category":"login","messageKey":"login.rejected","actor":"stranger")"),
            std::string::npos)
      << rejected << server->err_text();
  EXPECT_NE(rejected.find(R"("fields":{"client":"e2e-client 1.0","ip":"127.0.0.1","reason":"other","username":"stranger"})"), std::string::npos)
      << rejected;

  auto connection = db::open_connection(root / "main.sqlite", db::kOpenMainDatabase);
  ASSERT_TRUE(connection.has_value());
  auto rows = db::query_rows(
      *connection,
      "SELECT actor || ' ' || target || ' ' || outcome FROM audit_events WHERE action = "
      "'authentication.login.unregistered_rejected' AND instr(details_json, ?1) > 0",
      {id[1].str()}, [](const db::Row& row) { return row.text(0); });
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(*rows, std::vector<std::string>{"anonymous stranger rejected"});
  stop();
}

}  // namespace
}  // namespace korvane::test_helpers
