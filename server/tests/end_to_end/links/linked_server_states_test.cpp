// Two real servers linked on loopback: the console's linked-server list of each shows its row for
// the other "linked" with the seconds it has been connected, and once the listener stops, the
// dialler's row turns "disconnected" with the outcome of its last attempt and no time connected,
// which goes with the row when it is deleted.

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linked/linked_pair.hpp"

namespace korvane::end_to_end {
namespace linked_server_states_end_to_end {

using namespace test_helpers;

using LinkedServerStatesTest = LinkedPairFixture;

TEST_F(LinkedServerStatesTest, RowsShowTheLinkWhileItRunsAndTheLastOutcomeAfter) {
  ASSERT_NO_FATAL_FAILURE(prepare_pair("pair-secret"));
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));
  ASSERT_TRUE(dialer_linked()) << both_stderr();
  const std::regex linked(
      R"re("state":"linked","stateVia":null,"lastError":null,"lastErrorDetail":null,("userCount":(null|\d+),"fileCount":(null|\d+),)re"
      R"re("totalBytes":(null|\d+)),"connectedSeconds":\d+,)re");
  const std::vector<std::string> dialer_console = console_session(dialer);
  const std::vector<std::string> listener_console = console_session(listener);
  bool matched = false;
  std::string body = list_until(dialer, dialer_console, linked, matched);
  EXPECT_TRUE(matched) << body << both_stderr();
  EXPECT_NE(body.find(R"("id":"[)" + listener.ip + "]:" + std::to_string(listener.port())), std::string::npos) << body;
  // The listener's row for the dialler is the same link, taken from the other side.
  body = list_until(listener, listener_console, linked, matched);
  EXPECT_TRUE(matched) << body;

  stop(listener);
  const std::regex disconnected(
      R"re("state":"disconnected","stateVia":null,"lastError":"(lost|remote_closed|unreachable)","lastErrorDetail":"[a-z_]+",)re"
      R"re("userCount":null,"fileCount":null,"totalBytes":null,"connectedSeconds":null,)re");
  body = list_until(dialer, dialer_console, disconnected, matched);
  EXPECT_TRUE(matched) << body << both_stderr();

  // The failed row deleted and added again under its name starts with no outcome of the old one:
  // its very first listing has none (switched off, it is not dialled meanwhile).
  const std::uint16_t admin_port = dialer.admin_port_held.port();
  const std::string row = R"({"hostname":")" + listener.ip + R"(","port":)" + std::to_string(listener.port());
  const HttpAnswer deleted = http_request(admin_port, "DELETE", "/api/v1/admin/linked-servers", dialer_console, row + "}");
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  const HttpAnswer added = http_request(admin_port, "POST", "/api/v1/admin/linked-servers", dialer_console,
                                        row + R"(,"enabled":false,"password":"pair-secret","autoReconnect":false})");
  ASSERT_EQ(added.status, 201) << added.body;
  const HttpAnswer listed = http_request(admin_port, "GET", "/api/v1/admin/linked-servers", dialer_console, "");
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_NE(listed.body.find(R"("state":"disconnected","stateVia":null,"lastError":null,"lastErrorDetail":null,)"),
            std::string::npos)
      << listed.body;
  stop(dialer);
}

}  // namespace linked_server_states_end_to_end
}  // namespace korvane::end_to_end
