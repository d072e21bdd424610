// The UPnP port mapping of the real binary against a fake gateway, inside a network namespace
// of its own (only its loopback, with a route for the SSDP group): an SSDP responder on the real
// group and port, and the device description and SOAP control over HTTP on 127.0.0.1. The echo
// fails (503), so the first external-address cycle takes the gateway's address. The console's
// UPnP run maps on demand once the switch is on. Skipped where the namespace cannot be made;
// nothing leaves the namespace's loopback.

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "clients/admin_settings_http.hpp"
#include "binary/isolated_network.hpp"
#include "fakes/local_udp_responder.hpp"
#include "fakes/local_web_fake.hpp"
#include "clients/loopback_server_test.hpp"

namespace korvane::end_to_end {
namespace upnp_end_to_end {

using namespace test_helpers;

// The multicast route of the SSDP group inside the test's network namespace.
constexpr const char* kSsdpRoute = "ip route add 239.0.0.0/8 dev lo";

// Answers every M-SEARCH with the description's LOCATION.
LocalUdpResponder::Answers ssdp_answers(std::string location) {
  return [location = std::move(location)](const std::string& request) -> std::vector<std::string> {
    if (!request.starts_with("M-SEARCH")) return {};
    return {"HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: upnp:rootdevice\r\nLOCATION: " + location + "\r\n\r\n"};
  };
}

// The gateway's web side: its description and a WANIPConnection control point whose
// GetExternalIPAddress answers `external`.
std::string gateway_reply(const std::string& request, const std::string& external) {
  if (request.starts_with("GET /d.xml ")) {
    return web_reply(200,
                     "<?xml version=\"1.0\"?><root><device><serviceList><service>"
                     "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
                     "<controlURL>/ctl</controlURL></service></serviceList></device></root>");
  }
  if (request.find("#GetExternalIPAddress\"") != std::string::npos) {
    return web_reply(200, "<s:Envelope><s:Body><u:GetExternalIPAddressResponse><NewExternalIPAddress>" + external +
                              "</NewExternalIPAddress></u:GetExternalIPAddressResponse></s:Body></s:Envelope>");
  }
  return web_reply(200, "<s:Envelope><s:Body/></s:Envelope>");
}

// An address echo that always fails (503), reached as the Dynvale base over HTTPS, and a gateway
// whose public address is 1.2.3.4, found through the SSDP responder.
struct EchoAndGateway {
  EchoAndGateway() {
    ::setenv("KORVANE_DYNVALE_API_BASE", echo.base_url().c_str(), 1);
    ::setenv("KORVANE_OUTGOING_CA_FILE", (certificates / "ca.pem").c_str(), 1);
  }
  ScratchDir certificates;
  LocalWebFake echo{[](const std::string&) { return web_reply(503, "busy"); }, certificates / "ca.pem"};
  LocalWebFake gateway{[](const std::string& request) { return gateway_reply(request, "1.2.3.4"); }};
  LocalUdpResponder responder{LocalUdpResponder::OnGroup{}, ssdp_answers(gateway.base_url() + "/d.xml")};
};

class UpnpEndToEnd : public LoopbackServerTest {
 protected:
  void TearDown() override {
    ::unsetenv("KORVANE_DYNVALE_API_BASE");
    ::unsetenv("KORVANE_OUTGOING_CA_FILE");
  }

  static bool requested(const LocalWebFake& gateway, const std::string& action, std::uint16_t port) {
    const auto seen = gateway.requests();
    return std::any_of(seen.begin(), seen.end(), [&](const std::string& request) {
      return request.find("#" + action + "\"") != std::string::npos &&
             request.find("<NewExternalPort>" + std::to_string(port) + "</NewExternalPort>") != std::string::npos;
    });
  }
  static bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      ::usleep(50'000);
    }
    return true;
  }
};

TEST_F(UpnpEndToEnd, MapsTheClientPortAdoptsTheGatewayAddressAndUnmapsAtTheStop) {
  IsolatedNetwork network(kSsdpRoute);
  if (!network.refusal().empty()) GTEST_SKIP() << network.refusal();
  EchoAndGateway fakes;
  ASSERT_TRUE(fakes.responder.ready());
  LocalWebFake& gateway = fakes.gateway;
  ASSERT_NO_FATAL_FAILURE(start([](open_nap_settings::OpenNapSettings& settings) { settings.upnp_enabled = true; }));

  ASSERT_TRUE(eventually([&] { return requested(gateway, "AddPortMapping", port); }, std::chrono::seconds(20)))
      << server->err_text();
  const auto seen = gateway.requests();
  const auto add = std::find_if(seen.begin(), seen.end(),
                                [](const std::string& r) { return r.find("#AddPortMapping\"") != std::string::npos; });
  EXPECT_NE(add->find("<NewLeaseDuration>3600</NewLeaseDuration>"), std::string::npos);
  EXPECT_NE(add->find("<NewPortMappingDescription>Korvane</NewPortMappingDescription>"), std::string::npos);
  EXPECT_NE(add->find("<NewInternalPort>" + std::to_string(port) + "</NewInternalPort>"), std::string::npos);

  // The first cycle, 30 seconds after the start: the echo fails and the gateway's address is taken.
  ASSERT_TRUE(server->wait_for_err("KORVANE_EXTERNAL_ADDRESS_DETECTED address=1.2.3.4 source=upnp\n",
                                   std::chrono::seconds(60)))
      << server->err_text();
  EXPECT_NE(server->err_text().find("KORVANE_EXTERNAL_ADDRESS_UNRESOLVED reason=status-503 keeping=none\n"),
            std::string::npos);
  stop();
  EXPECT_TRUE(requested(gateway, "DeletePortMapping", port)) << server->err_text();

  std::ifstream log(root / "logs" / "operations.jsonl");
  std::stringstream lines;
  lines << log.rdbuf();
  const std::string text = lines.str();
  std::size_t events = 0;
  for (auto at = text.find("local2global.external_address_upnp"); at != std::string::npos;
       at = text.find("local2global.external_address_upnp", at + 1)) {
    ++events;
  }
  EXPECT_EQ(events, 1u) << text;
}

TEST_F(UpnpEndToEnd, AGatewayBehindAnotherNatIsReportedPerPort) {
  IsolatedNetwork network(kSsdpRoute);
  if (!network.refusal().empty()) GTEST_SKIP() << network.refusal();
  LocalWebFake gateway([](const std::string& request) { return gateway_reply(request, "10.0.0.1"); });
  LocalUdpResponder responder(LocalUdpResponder::OnGroup{}, ssdp_answers(gateway.base_url() + "/d.xml"));
  ASSERT_TRUE(responder.ready());
  ASSERT_NO_FATAL_FAILURE(start([](open_nap_settings::OpenNapSettings& settings) { settings.upnp_enabled = true; }));
  EXPECT_TRUE(server->wait_for_err("KORVANE_UPNP_DEGRADED port=" + std::to_string(port) + " result=mapped_behind_nat\n",
                                   std::chrono::seconds(30)))
      << server->err_text();
  EXPECT_EQ(server->err_text().find("KORVANE_EXTERNAL_ADDRESS_DETECTED"), std::string::npos);
  stop();
}

TEST_F(UpnpEndToEnd, TheConsoleRunMapsOnDemandOnceTheSwitchIsOn) {
  IsolatedNetwork network(kSsdpRoute);
  if (!network.refusal().empty()) GTEST_SKIP() << network.refusal();
  EchoAndGateway fakes;
  ASSERT_TRUE(fakes.responder.ready());
  LocalWebFake& gateway = fakes.gateway;
  ASSERT_NO_FATAL_FAILURE(prepare([](open_nap_settings::OpenNapSettings&) {}));
  ASSERT_NO_FATAL_FAILURE(serve_console());
  const std::vector<std::string> headers{"Origin: http://127.0.0.1:" + std::to_string(admin_port)};
  const auto run = [&] { return http_request(admin_port, "POST", "/api/v1/admin/settings/upnp/run", headers); };

  const HttpAnswer refused = run();
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, R"({"error":"upnp_disabled"})");
  EXPECT_FALSE(requested(gateway, "AddPortMapping", port));

  const HttpAnswer current = get_settings_family(admin_port, "upnp");
  const HttpAnswer enabled = put_settings_family(admin_port, "upnp", revision_in_body(current.body), R"({"enabled":true})");
  ASSERT_EQ(enabled.status, 200) << enabled.body;
  EXPECT_TRUE(enabled.body.starts_with(R"({"enabled":true,)")) << enabled.body;
  const HttpAnswer mapped = run();
  ASSERT_EQ(mapped.status, 200) << mapped.body << server->err_text();
  EXPECT_EQ(mapped.body, R"({"results":[{"port":)" + std::to_string(port) +
                             R"(,"mapping":"mapped","routerAddress":null,"reachability":"probe_failed"}]})");
  EXPECT_TRUE(requested(gateway, "AddPortMapping", port));

  // The gateway's address is taken once the first lookup of the echo has failed.
  ASSERT_TRUE(server->wait_for_err("KORVANE_EXTERNAL_ADDRESS_DETECTED address=1.2.3.4 source=upnp\n",
                                   std::chrono::seconds(60)))
      << server->err_text();
  const HttpAnswer report = http_request(admin_port, "GET", "/api/v1/admin/external-address");
  EXPECT_EQ(report.status, 200);
  EXPECT_NE(report.body.find(R"("address":"1.2.3.4","status":"failed","source":"upnp",)"), std::string::npos)
      << report.body;
  stop();
}

}  // namespace upnp_end_to_end
}  // namespace korvane::end_to_end
