// Two real servers linked on loopback: the console's linked-server list of each shows its row for
// the other "linked" with the seconds it has been connected, and once the listener stops, the
// dialler's row turns "disconnected" with the outcome of its last attempt and no time connected.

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
  stop(dialer);
}

}  // namespace linked_server_states_end_to_end
}  // namespace korvane::end_to_end
