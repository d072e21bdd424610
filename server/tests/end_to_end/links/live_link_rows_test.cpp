// Linked-server rows and the server name changed over the admin API while two real servers run,
// neither restarted: rows added on both sides form the link; a row deleted on the accepting
// side closes the next dial after its login; a server name saved on the dialling side is the name
// the accepting side admits and hears at the next link; the dialling side's row switched off,
// connected now and deleted in that order.

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binary/stderr_lines.hpp"
#include "clients/admin_settings_http.hpp"
#include "linked/linked_pair.hpp"

namespace korvane::end_to_end {
namespace live_link_rows_end_to_end {

using namespace test_helpers;


class LiveLinkRowsTest : public LinkedPairFixture {
 protected:
  static HttpAnswer admin(PairServer& server, std::vector<std::string> lines, std::string_view method,
                          std::string_view path, std::string_view body = {}) {
    return http_request(server.admin_port_held.port(), method, path, lines, body);
  }

  // A row of `server` for the peer named `host` at `port`, both passwords "pair-secret", stored
  // over the admin API; the running links take it without a restart.
  static void add_row(PairServer& server, const std::vector<std::string>& session, const std::string& host,
                      std::uint16_t port, bool dials) {
    const std::string body = R"({"hostname":")" + host + R"(","port":)" + std::to_string(port) +
                             R"(,"enabled":true,"password":"pair-secret","remotePassword":"pair-secret",)"
                             R"("authentication":"password","autoReconnect":)" +
                             (dials ? "true" : "false") + R"(,"reconnectSeconds":1})";
    const HttpAnswer added = admin(server, session, "POST", "/api/v1/admin/linked-servers", body);
    ASSERT_EQ(added.status, 201) << added.body;
    EXPECT_NE(added.body.find(R"("restartRequired":false)"), std::string::npos) << added.body;
  }

  // Both servers of the pair served and linked, each with its console signed in.
  void serve_linked_pair() {
    ASSERT_NO_FATAL_FAILURE(prepare_pair("pair-secret"));
    ASSERT_NO_FATAL_FAILURE(serve(listener));
    ASSERT_NO_FATAL_FAILURE(serve(dialer));
    ASSERT_TRUE(dialer_linked()) << both_stderr();
    listener_console = console_session(listener);
    dialer_console = console_session(dialer);
    ASSERT_FALSE(HasFailure());
  }

  void expect_listed(PairServer& server, const std::vector<std::string>& session, const std::string& shape,
                     const char* step) {
    bool matched = false;
    const std::string body = list_until(server, session, std::regex(shape), matched);
    EXPECT_TRUE(matched) << step << ": " << body << both_stderr();
  }

  std::vector<std::string> listener_console;
  std::vector<std::string> dialer_console;
};

TEST_F(LiveLinkRowsTest, RowsAddedWhileBothRunFormTheLink) {
  const Rows none = [](const db::MainDatabase&) {};
  ASSERT_NO_FATAL_FAILURE(prepare(dialer, "dialer", none));
  ASSERT_NO_FATAL_FAILURE(prepare(listener, "listener", none));
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));
  const std::vector<std::string> listener_console = console_session(listener);
  const std::vector<std::string> dialer_console = console_session(dialer);
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(add_row(listener, listener_console, dialer.ip, dialer.port(), false));
  ASSERT_NO_FATAL_FAILURE(add_row(dialer, dialer_console, listener.ip, listener.port(), true));
  EXPECT_TRUE(dialer_linked()) << both_stderr();
  stop(dialer);
  stop(listener);
}

TEST_F(LiveLinkRowsTest, ADeletedRowRefusesTheNextDialAndARenamedDiallerLinksUnderItsNewName) {
  ASSERT_NO_FATAL_FAILURE(serve_linked_pair());

  // The listener forgets the dialler: the link ends, and the dialler's next dial is closed before
  // any challenge, which the dialler's list tells as closed after the login.
  const std::string row = R"({"hostname":")" + dialer.ip + R"(","port":)" + std::to_string(dialer.port()) + "}";
  const HttpAnswer deleted = admin(listener, listener_console, "DELETE", "/api/v1/admin/linked-servers", row);
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_NE(deleted.body.find(R"("restartRequired":false)"), std::string::npos) << deleted.body;
  bool matched = false;
  std::string body = list_until(dialer, dialer_console, std::regex(R"re("state":"disconnected","stateVia":null,"lastError":"remote_closed","lastErrorDetail":"closed_after_login")re"), matched);
  EXPECT_TRUE(matched) << body << both_stderr();

  // The dialler takes another server name; the listener lists it under that name, and the next
  // dial announces it: the listener's row for the new name is linked.
  const std::string renamed = "renamed-dialer";
  const HttpAnswer saved = save_settings_family(dialer.admin_port_held.port(), dialer_console, "server-name",
                                                R"({"serverName":")" + renamed + R"(","displayName":"dialer"})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  ASSERT_NO_FATAL_FAILURE(add_row(listener, listener_console, renamed, dialer.port(), false));
  const std::string renamed_row = R"re("id":"\[)re" + renamed + R"re(\]:)re" + std::to_string(dialer.port()) +
                                  R"re(","hostname":")re" + renamed + R"re(","port":\d+,"state":"linked")re";
  body = list_until(listener, listener_console, std::regex(renamed_row), matched);
  EXPECT_TRUE(matched) << body << both_stderr();
  stop(dialer);
  stop(listener);
}

// The dialler's row controls in the order an operator uses them: switched off, the link ends and
// stays down on both sides, told under the operator and, on the other side, blaming no operator
// of its own; Connect now turns the row back on and links; the delete then ends
// that link on both sides.
TEST_F(LiveLinkRowsTest, ConnectNowTurnsASwitchedOffRowOnAndItsDeleteEndsThatLinkOnBothSides) {
  ASSERT_NO_FATAL_FAILURE(serve_linked_pair());
  const std::uint16_t admin_port = dialer.admin_port_held.port();
  const std::string target = R"({"hostname":")" + listener.ip + R"(","port":)" + std::to_string(listener.port());
  const std::string dialer_row = R"re("hostname":")re" + listener.ip + R"re(","port":)re" + std::to_string(listener.port());
  const std::string listener_row = R"re("hostname":")re" + dialer.ip + R"re(","port":)re" + std::to_string(dialer.port());

  const HttpAnswer disabled = http_request(admin_port, "PUT", "/api/v1/admin/linked-servers", dialer_console,
                                           target + R"(,"enabled":false,"autoReconnect":true,"reconnectSeconds":1})");
  ASSERT_EQ(disabled.status, 200) << disabled.body;
  expect_listed(dialer, dialer_console, dialer_row + R"re(,"state":"disconnected".*"enabled":false)re", "switched off");
  // The dialler's notice names the operator who switched the row off; the listener's row blames
  // no operator of its own.
  EXPECT_TRUE(notice_heard(dialer, "disconnect requested by Admin.")) << both_stderr();
  expect_listed(listener, listener_console,
                listener_row + R"re(,"state":"disconnected","stateVia":null,"lastError":"(remote_closed|lost)")re",
                "switched off");

  const HttpAnswer connect =
      http_request(admin_port, "POST", "/api/v1/admin/linked-servers/connect", dialer_console, target + "}");
  EXPECT_EQ(connect.status, 204) << connect.body;
  expect_listed(dialer, dialer_console, dialer_row + R"re(,"state":"linked".*"enabled":true)re", "connect now");
  expect_listed(listener, listener_console, listener_row + R"re(,"state":"linked")re", "connect now");

  // Each side has written one link-end line per link ended so far; the delete adds one more.
  const std::string ended(kLinkEndedLine);
  const std::size_t dialer_ends = count_of(dialer.process->err_text_so_far(), ended);
  const std::size_t listener_ends = count_of(listener.process->err_text_so_far(), ended);
  const HttpAnswer deleted =
      http_request(admin_port, "DELETE", "/api/v1/admin/linked-servers", dialer_console, target + "}");
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_TRUE(dialer.process->wait_for_err_count(ended, dialer_ends + 1, link_event_bound())) << both_stderr();
  EXPECT_TRUE(listener.process->wait_for_err_count(ended, listener_ends + 1, link_event_bound())) << both_stderr();
  expect_listed(listener, listener_console, listener_row + R"re(,"state":"disconnected")re", "deleted");
  stop(dialer);
  stop(listener);
}

TEST_F(LiveLinkRowsTest, CallsClosedAfterFiveWrongProofsAreToldOnTheCallersRowWithTheirEnd) {
  ASSERT_NO_FATAL_FAILURE(prepare_pair("another-secret"));
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));
  const std::vector<std::string> listener_console = console_session(listener);
  ASSERT_FALSE(HasFailure());
  // The dialler proves itself with another password than the listener holds, again and again:
  // the fifth failure closes its address, and the listener's row for it says so.
  const std::regex closed(R"re("hostname":")re" + std::regex_replace(dialer.ip, std::regex(R"(\.)"), R"(\.)") +
                          R"re(".*"proofThrottle":\{"address":"127\.0\.0\.1","failedProofs":5,"closedSeconds":600,)re"
                          R"re("untilUtc":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"\})re");
  bool matched = false;
  const std::string body = list_until(listener, listener_console, closed, matched);
  EXPECT_TRUE(matched) << body << both_stderr();
  stop(dialer);
  stop(listener);
}

}  // namespace live_link_rows_end_to_end
}  // namespace korvane::end_to_end
