// How the internet sees the server, over the real binary: the server-name check route against
// fixed and detected external addresses, and the first external-address cycle over a local
// HTTPS fake of the address echo (reached through KORVANE_DYNVALE_API_BASE, verified against
// the fake's own CA through KORVANE_OUTGOING_CA_FILE).

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "fakes/local_web_fake.hpp"
#include "clients/loopback_http.hpp"
#include "clients/loopback_server_test.hpp"
#include "binary/stderr_lines.hpp"

namespace korvane::end_to_end {
namespace reachability_end_to_end {

using namespace test_helpers;

constexpr std::string_view kCheckPath = "/api/v1/admin/server-name-check";

class ReachabilityEndToEnd : public LoopbackServerTest {
 protected:
  void TearDown() override {
    ::unsetenv("KORVANE_DYNVALE_API_BASE");
    ::unsetenv("KORVANE_OUTGOING_CA_FILE");
  }
  HttpAnswer check() { return http_request(admin_port, "GET", kCheckPath); }
};

TEST_F(ReachabilityEndToEnd, ServerNameCheckAgainstTheFixedExternalAddress) {
  struct Case {
    const char* name;
    std::optional<json::Ipv4Address> fixed;
    const char* body;
  };
  const Case cases[] = {
      {"127.0.0.1", std::nullopt,
       R"({"host":"127.0.0.1","verdict":"private","resolved":["127.0.0.1"],"external":null,"externalFixed":false,"ipv6":null})"},
      {"127.0.0.1", json::Ipv4Address{{198, 51, 100, 7}},
       R"({"host":"127.0.0.1","verdict":"private","resolved":["127.0.0.1"],"external":"198.51.100.7","externalFixed":true,"ipv6":null})"},
      {"1.2.3.4", json::Ipv4Address{{1, 2, 3, 4}},
       R"({"host":"1.2.3.4","verdict":"match","resolved":["1.2.3.4"],"external":"1.2.3.4","externalFixed":true,"ipv6":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    ScratchDir own;
    root = own / "root";
    client_port_held = ReservedPort();
    port = client_port_held.port();
    ASSERT_NO_FATAL_FAILURE(prepare_loopback_data_root(root, port, [&](open_nap_settings::OpenNapSettings& settings) {
      settings.server_fqdn = c.name;
      settings.local2global_external_address = c.fixed;
    }));
    ASSERT_NO_FATAL_FAILURE(serve_console());
    const HttpAnswer first = check();
    EXPECT_EQ(first.status, 200) << server->err_text();
    EXPECT_EQ(first.body, c.body);
    EXPECT_EQ(check().body, c.body);
    stop();
    // "private" is written once, however often the check runs; "match" never.
    const std::string line = std::string("KORVANE_SERVER_NAME_MISMATCH host=") + c.name + " verdict=private";
    EXPECT_EQ(count_of(server->err_text(), line), std::string_view(c.body).find("private") != std::string_view::npos ? 1u : 0u);
    server.reset();
  }
}

TEST_F(ReachabilityEndToEnd, FirstCycleTakesTheEchoedAddressOverHttps) {
  ScratchDir certificates;
  LocalWebFake echo([](const std::string& request) {
    if (!request.starts_with("GET /api/ip HTTP/1.1\r\n")) return web_reply(404, "");
    return web_reply(200, "{\"ip\": \"1.2.3.4\"}");
  }, certificates / "ca.pem");
  ASSERT_NE(echo.port(), 0);
  ::setenv("KORVANE_DYNVALE_API_BASE", echo.base_url().c_str(), 1);
  ::setenv("KORVANE_OUTGOING_CA_FILE", (certificates / "ca.pem").c_str(), 1);
  ASSERT_NO_FATAL_FAILURE(prepare([](open_nap_settings::OpenNapSettings& settings) { settings.server_fqdn = "1.2.3.4"; }));
  ASSERT_NO_FATAL_FAILURE(serve_console());

  // Before the first cycle nothing is detected yet.
  EXPECT_NE(check().body.find(R"("verdict":"external_unknown")"), std::string::npos);
  // The first cycle comes 30 seconds after the start.
  ASSERT_TRUE(server->wait_for_err("KORVANE_EXTERNAL_ADDRESS_DETECTED address=1.2.3.4 source=ip-lookup\n",
                                   std::chrono::seconds(60)))
      << server->err_text();
  EXPECT_EQ(check().body,
            R"({"host":"1.2.3.4","verdict":"match","resolved":["1.2.3.4"],"external":"1.2.3.4","externalFixed":false,"ipv6":null})");
  const auto seen = echo.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find("User-Agent: Korvane/1.1.6\r\n"), std::string::npos);
  stop();
}

TEST_F(ReachabilityEndToEnd, DynvaleBasesOtherThanHttpsAreRefused) {
  const std::pair<const char*, const char*> cases[] = {
      {"KORVANE_DYNVALE_API_BASE", "KORVANE_DYNVALE_DEGRADED error_id=api-base-not-https\n"},
      {"KORVANE_DYNVALE_IPV6_BASE", "KORVANE_DYNVALE_DEGRADED error_id=ipv6-base-not-https\n"},
  };
  for (const auto& [variable, line] : cases) {
    SCOPED_TRACE(variable);
    ::setenv(variable, "http://127.0.0.1:9", 1);
    const ProcessResult initialised = run_server({"init", "--data-dir", (scratch / variable).native()});
    ::unsetenv(variable);
    EXPECT_EQ(initialised.exit_code, 0);
    EXPECT_NE(initialised.err.find(line), std::string::npos) << initialised.err;
  }
}

}  // namespace reachability_end_to_end
}  // namespace korvane::end_to_end
