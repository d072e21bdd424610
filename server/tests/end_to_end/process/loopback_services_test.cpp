// The test servers' loopback services: the shared file the servers of every test get, and the
// check that fails a test whose server tried to go beyond loopback, over the lines the server
// writes.

#include <gtest/gtest.h>

#include "binary/server_process.hpp"

namespace korvane::end_to_end {
namespace loopback_services_end_to_end {

using namespace test_helpers;

TEST(LoopbackServices, EveryOutsideServiceOfATestServerIsOnLoopbackUnlessTheTestNamesItsOwn) {
  std::vector<std::string> environment{"KORVANE_DYNVALE_API_BASE=https://127.0.0.1:4443"};
  add_loopback_services(environment);
  EXPECT_EQ(environment_value(environment, "KORVANE_DYNVALE_API_BASE"), "https://127.0.0.1:4443");
  for (const std::string_view name : {"KORVANE_DYNVALE_IPV6_BASE", "KORVANE_UPDATE_CHECK_ENDPOINT"}) {
    EXPECT_TRUE(is_loopback_host(url_host(environment_value(environment, name)))) << name;
  }
  EXPECT_EQ(environment.size(), 3u);
}

TEST(LoopbackServices, AServerThatTriedToGoBeyondLoopbackIsCaught) {
  constexpr std::string_view kLoopbackEcho = "https://127.0.0.1:9";
  struct Case {
    std::string_view line;
    std::string_view echo_base;
    bool caught;
  };
  const Case cases[] = {
      {"KORVANE_UPDATE_CHECK_DEGRADED error=Could not resolve host: updates.korvane.net", kLoopbackEcho, true},
      {"KORVANE_UPDATE_CHECK_DEGRADED error=Resolving timed out after 15000 milliseconds", kLoopbackEcho, true},
      {"KORVANE_DYNVALE_UNREACHABLE error=Could not resolve host: ipv6.dynvale.net", kLoopbackEcho, true},
      {"KORVANE_DYNVALE_UNREACHABLE error=Failed to connect to 203.0.113.9 port 443 after 0 ms: Couldn't connect to server",
       kLoopbackEcho, true},
      {"KORVANE_EXTERNAL_ADDRESS_UNRESOLVED reason=unreachable keeping=none", "https://api.dynvale.net", true},
      {"KORVANE_EXTERNAL_ADDRESS_UNRESOLVED reason=unreachable keeping=none", "", true},
      // The closed loopback ports and loopback fakes of the tests.
      {"KORVANE_UPDATE_CHECK_DEGRADED error=Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
       kLoopbackEcho, false},
      {"KORVANE_DYNVALE_UNREACHABLE error=Failed to connect to ::1 port 9 after 0 ms: Couldn't connect to server",
       kLoopbackEcho, false},
      {"KORVANE_DYNVALE_UNREACHABLE error=timed out", kLoopbackEcho, false},
      {"KORVANE_EXTERNAL_ADDRESS_UNRESOLVED reason=status-503 keeping=none", "https://127.0.0.1:40123", false},
      {"KORVANE_EXTERNAL_ADDRESS_UNRESOLVED reason=unreachable keeping=none", "https://[::1]:9", false},
      {"KORVANE_UPDATE_CHECK_DEGRADED error=HTTP status 503", kLoopbackEcho, false},
      // Other lines are not the services' failures.
      {"KORVANE_ACCESS_DNS_UNRESOLVED rule=3 keeping-previous could not resolve", kLoopbackEcho, false},
  };
  for (const Case& c : cases) {
    const std::string err = "Korvane Server 1.1.6 (ORVELDA)\n" + std::string(c.line) + "\nKORVANE_SHARE_TEMP_STALE_CLEANUP x\n";
    const auto attempts = off_machine_attempts(err, c.echo_base);
    EXPECT_EQ(attempts, c.caught ? std::vector<std::string>{std::string(c.line)} : std::vector<std::string>{})
        << c.line << " with " << c.echo_base;
  }
}

}  // namespace loopback_services_end_to_end
}  // namespace korvane::end_to_end
