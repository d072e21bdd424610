// A ban and its lifting made from one server's console, over two real linked servers of this
// build: the console user places them, so both servers' operators read its nickname in the
// protocol notice, while the records of both name the console's operator: as it is on the
// server whose console it was, with that server's name on the other.

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/deadline_poll.hpp"
#include "linked/linked_pair.hpp"

namespace korvane::end_to_end {
namespace linked_console_credit_end_to_end {

using namespace test_helpers;

class LinkedConsoleCreditTest : public LinkedPairFixture {
 protected:
  // Whether the server's operation log holds a record of `kind` of `target` whose operator is
  // `credit`, within a link event's bound; the log as last read.
  static bool credited_within(PairServer& server, std::string_view kind, std::string_view target,
                              std::string_view credit, std::string& log) {
    const std::vector<std::string> parts{R"("kind":")" + std::string(kind) + "\"",
                                         R"("target":")" + std::string(target) + "\"",
                                         R"({"field":"operator","value":")" + std::string(credit) + "\"}"};
    return holds_within(link_event_bound(), [&] {
      log = operation_log(server);
      std::istringstream lines(log);
      for (std::string line; std::getline(lines, line);) {
        if (std::ranges::all_of(parts, [&](const std::string& part) { return line.find(part) != std::string::npos; })) {
          return true;
        }
      }
      return false;
    });
  }
};

TEST_F(LinkedConsoleCreditTest, AConsoleBanAndUnbanNameTheConsolesOperatorOnBothServers) {
  ASSERT_NO_FATAL_FAILURE(prepare_pair("pair-secret"));
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));
  ASSERT_TRUE(dialer_linked()) << both_stderr();
  const std::vector<std::string> session = console_session(dialer);
  ASSERT_FALSE(HasFailure());
  const std::string on_dialer = "Admin";
  const std::string on_listener = "Admin (" + dialer.ip + ")";

  struct Step {
    const char* path;
    const char* body;
    int status;
    const char* kind;
  };
  const Step steps[] = {
      {"/api/v1/admin/bans", R"({"username":"mallory","reason":"spam"})", 201, "banAdd"},
      {"/api/v1/admin/bans/unban", R"({"username":"mallory","reason":"forgiven"})", 200, "banRemove"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.kind);
    const HttpAnswer made = http_request(dialer.admin_port_held.port(), "POST", step.path, session, step.body);
    ASSERT_EQ(made.status, step.status) << made.body;
    std::string log;
    EXPECT_TRUE(credited_within(dialer, step.kind, "mallory!*", on_dialer, log)) << log;
    EXPECT_TRUE(credited_within(listener, step.kind, "mallory!*", on_listener, log)) << log << both_stderr();
  }
  stop(dialer);
  stop(listener);
}

}  // namespace linked_console_credit_end_to_end
}  // namespace korvane::end_to_end
