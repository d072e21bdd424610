// Linked-server rows changed over the admin API while two real servers run, neither restarted:
// rows added on both sides form the link.

#include <string>
#include <vector>

#include <gtest/gtest.h>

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

}  // namespace live_link_rows_end_to_end
}  // namespace korvane::end_to_end
