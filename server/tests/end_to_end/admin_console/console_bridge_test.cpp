// The console user over the real binary, signed in with a password: a client's private message
// to the console name appears on the console's event stream; the console's private message
// reaches the client; whois and browse of a real client that shares files; the refusals of the
// console routes; the whois of a user on two terminals; and the stop of the admin server with a
// stream still open.

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/deadline_poll.hpp"
#include "clients/own_shares_listed.hpp"
#include "clients/share_settle.hpp"
#include "clients/signed_in_console.hpp"

namespace korvane::end_to_end {
namespace console_bridge_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::uint16_t kPrivateMessage = 205;
constexpr std::uint16_t kShareDirectory = 870;
constexpr std::uint16_t kStats = 214;

class ConsoleBridgeEndToEnd : public SignedInConsoleTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_console(false)); }

  // With multi-login on, the registered User "dora" may log in more than once.
  void start_console(bool multi_login) {
    ASSERT_NO_FATAL_FAILURE(prepare(
        [multi_login](open_nap_settings::OpenNapSettings& settings) {
          admit_unregistered_users(settings);
          settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
          settings.force_enter.share_settle_secs = 1;
          settings.multi_login_enabled = multi_login;
        },
        [](const db::MainDatabase& database) { store_account(database, "dora", "dpass", 1); }));
    ASSERT_NO_FATAL_FAILURE(serve_signed_in());
  }
};

TEST_F(ConsoleBridgeEndToEnd, PrivateMessagesGoBothWaysThroughTheConsole) {
  auto alice = log_in("alice");
  ASSERT_FALSE(HasFailure());
  // The console's message names the console user; the data root gave it its name.
  const HttpAnswer sent = post("/api/v1/console/im", R"({"target":"alice","text":"hello"})");
  EXPECT_EQ(sent.status, 200) << sent.body;
  const auto named = sent.body.find(R"("sender":")");
  ASSERT_TRUE(sent.body.starts_with(R"({"ok":true,"sender":")")) << sent.body;
  const std::string console = sent.body.substr(named + 10, sent.body.size() - named - 12);
  ASSERT_FALSE(console.empty());
  const auto received = next_of_type(*alice, kPrivateMessage);
  ASSERT_TRUE(received) << server->err_text();
  EXPECT_EQ(received->payload, console + " hello");

  OpenHttpStream stream(admin_port, "/api/v1/console/channel/stream", {session[0]});
  ASSERT_TRUE(stream.wait_for("\r\n\r\n", 5s)) << stream.received();
  EXPECT_TRUE(stream.received().starts_with("HTTP/1.1 200")) << stream.received();
  EXPECT_NE(stream.received().find("text/event-stream"), std::string::npos) << stream.received();
  ASSERT_TRUE(alice->send(kPrivateMessage, console + " hello console"));
  EXPECT_TRUE(stream.wait_for("event: channel_message\nretry: 2000\ndata: "
                              R"({"channel":"","kind":"private","sender":"alice","text":"hello console"})"
                              "\n\n",
                              10s))
      << stream.received() << server->err_text();

  // A message to nobody is refused with the server's notice, which the stream shows too.
  const HttpAnswer refused = post("/api/v1/console/im", R"({"target":"nobody","text":"hello"})");
  EXPECT_EQ(refused.status, 409) << refused.body;
  EXPECT_TRUE(refused.body.starts_with(R"({"error":"console_im_rejected","message":")")) << refused.body;
  EXPECT_TRUE(stream.wait_for(R"("kind":"notice")", 5s)) << stream.received();

  // The admin server's stop ends the open stream at once.
  server->signal(SIGTERM);
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_TRUE(stream.wait_for_close(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 1s);
  EXPECT_EQ(server->finish().exit_code, 0) << server->err_text();
}

TEST_F(ConsoleBridgeEndToEnd, WhoisAndBrowseOfASharingClient) {
  auto alice = log_in("alice");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(alice->send(kShareDirectory,
                          "music\\ \"love song.mp3\" h 3000000 128 44100 180 another.mp3 h 2000000 192 48000 120"));
  // The console counts among the users online.
  std::string stats;
  const auto counted = [&] {
    if (!alice->send(kStats, "")) return false;
    const auto answer = next_of_type(*alice, kStats);
    stats = answer ? answer->payload : "<no answer>";
    return stats == "2 2 0";
  };
  ASSERT_TRUE(holds_within(answer_bound(10s), counted, 100ms)) << stats << "\n" << server->err_text();
  // The statistics count the files once admitted; the console's browse reads their rows.
  ASSERT_EQ(wait_for_own_listing(*alice, "alice", 2), 2u) << server->err_text_so_far();
  ASSERT_TRUE(past_share_settle(*alice)) << server->err_text();

  const HttpAnswer whois = post("/api/v1/console/whois", R"({"target":"alice"})");
  EXPECT_EQ(whois.status, 200) << whois.body;
  EXPECT_TRUE(whois.body.starts_with(R"({"online":true,"name":"alice","level":"User",)")) << whois.body;
  EXPECT_NE(whois.body.find(R"("shared":2,)"), std::string::npos) << whois.body;
  EXPECT_EQ(whois.body.find("terminals"), std::string::npos) << whois.body;

  const HttpAnswer unknown = post("/api/v1/console/whois", R"({"target":"nobody"})");
  EXPECT_EQ(unknown.status, 404) << unknown.body;
  EXPECT_TRUE(unknown.body.starts_with(R"({"error":"whois_not_found","message":)")) << unknown.body;

  const HttpAnswer browse = post("/api/v1/console/browse", R"({"target":"alice"})");
  EXPECT_EQ(browse.status, 200) << browse.body;
  EXPECT_EQ(browse.body,
            R"({"complete":true,"files":[)"
            R"({"bitrate":128,"filename":"music\\love song.mp3","frequency":44100,"seconds":180,"size":3000000},)"
            R"({"bitrate":192,"filename":"music\\another.mp3","frequency":48000,"seconds":120,"size":2000000}],)"
            R"("message":null})")
      << server->err_text();
  stop();
}

class ConsoleBridgeMultiLoginEndToEnd : public ConsoleBridgeEndToEnd {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_console(true)); }
};

TEST_F(ConsoleBridgeMultiLoginEndToEnd, WhoisOfAUserOnTwoTerminalsListsBoth) {
  auto first = log_in("dora", "dpass", 6701);
  auto second = log_in("dora", "dpass", 6702);
  ASSERT_FALSE(HasFailure());
  const HttpAnswer whois = post("/api/v1/console/whois", R"({"target":"dora"})");
  EXPECT_EQ(whois.status, 200) << whois.body;
  const auto listed = whois.body.find(R"("terminals":[{)");
  ASSERT_NE(listed, std::string::npos) << whois.body;
  const std::string terminals = whois.body.substr(listed);
  const auto first_port = terminals.find(R"("dataPort":6701)");
  const auto second_port = terminals.find(R"("dataPort":6702)");
  EXPECT_NE(first_port, std::string::npos) << whois.body;
  EXPECT_NE(second_port, std::string::npos) << whois.body;
  EXPECT_LT(first_port, second_port) << "in login order: " << whois.body;
  EXPECT_EQ(std::count(terminals.begin(), terminals.end(), '{'), 2) << whois.body;
  stop();
}

TEST_F(ConsoleBridgeEndToEnd, RefusalsOfTheConsoleRoutes) {
  // Without the cookie: 401 before the body is read, even one that is no JSON.
  const HttpAnswer anonymous =
      http_request(admin_port, "POST", "/api/v1/console/im", {session[2], "Content-Type: text/plain"}, "x");
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.body, R"({"error":"admin_authentication_required"})");
  const HttpAnswer anonymous_stream = http_request(admin_port, "GET", "/api/v1/console/channel/stream");
  EXPECT_EQ(anonymous_stream.status, 401);
  // Without the CSRF token.
  const HttpAnswer no_csrf = http_request(admin_port, "POST", "/api/v1/console/whois",
                                          {session[0], session[2], session[3]}, R"({"target":"alice"})");
  EXPECT_EQ(no_csrf.status, 403);
  const struct {
    std::string target;
    std::string body;
    int status;
  } cases[] = {
      {"/api/v1/console/im", "not json", 400},
      {"/api/v1/console/im", R"({"target":"alice"})", 422},
      {"/api/v1/console/im", R"({"target":"al ice","text":"hi"})", 400},
      {"/api/v1/console/whois", R"({"target":"\"alice\""})", 400},
      {"/api/v1/console/browse", R"({"target":""})", 400},
  };
  for (const auto& c : cases) {
    const HttpAnswer answer = post(c.target, c.body);
    EXPECT_EQ(answer.status, c.status) << c.target << " " << c.body << " " << answer.body;
  }
  stop();
}

}  // namespace console_bridge_end_to_end
}  // namespace korvane::end_to_end
