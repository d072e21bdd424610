// Linked-server rows and the server name changed over the admin API while two real servers run,
// neither restarted: rows added on both sides form the link; a row deleted on the accepting
// side closes the next dial after its login; a server name saved on the dialling side is the name
// the accepting side admits and hears at the next link.

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
  ASSERT_NO_FATAL_FAILURE(prepare_pair("pair-secret"));
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));
  ASSERT_TRUE(dialer_linked()) << both_stderr();
  const std::vector<std::string> listener_console = console_session(listener);
  const std::vector<std::string> dialer_console = console_session(dialer);
  ASSERT_FALSE(HasFailure());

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
