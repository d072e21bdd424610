// Which gateway URLs the client talks to, which service of a description it takes, and the
// loopback rule of SSDP answers; the outcomes of a mapping run with the gateway's address.

#include <gtest/gtest.h>

#include "network/upnp/mapping_outcome.hpp"
#include "upnp_test_doubles.hpp"

namespace korvane::upnp {
namespace {





constexpr std::string_view kIpService = "urn:schemas-upnp-org:service:WANIPConnection:1";
constexpr std::string_view kPppService = "urn:schemas-upnp-org:service:WANPPPConnection:1";

TEST(LocalGatewayUrl, OnlyIpLiteralsOfTheLocalNetwork) {
  const std::pair<const char*, bool> cases[] = {
      {"http://192.168.1.1:5000/d.xml", true}, {"http://10.0.0.1/d.xml", true},
      {"http://172.31.0.1", true},             {"http://169.254.9.9/x", true},
      {"http://127.0.0.1:9/x", true},          {"http://[fe80::1]:5000/d.xml", true},
      {"http://[::1]/x", true},                {"http://[fd00::5]/x", true},
      {"http://172.32.0.1/x", false},          {"http://8.8.8.8/x", false},
      {"http://gateway.lan/x", false},         {"https://192.168.1.1/x", false},
      {"HTTP://192.168.1.1/x", false},         {"http://[2001:db8::1]/x", false},
      {"http://", false},                      {"http://192.168.1.1:/x", false},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(is_local_gateway_url(url), expected) << url;
  EXPECT_EQ(url_host("[fe80::1]:5000/d.xml"), "fe80::1");
  EXPECT_EQ(url_host("fe80::1/d.xml"), "fe80::1");
}

TEST(DeviceDescription, PrefersTheIpServiceAndSkipsAnotherAuthority) {
  const auto service = [](std::string_view type, const std::string& control) {
    return "<service><serviceType>" + std::string(type) + "</serviceType><controlURL>" + control +
           "</controlURL></service>";
  };
  const std::string base = "http://192.168.1.1:5000/rootDesc.xml";
  struct Case {
    const char* name;
    std::string description;
    std::optional<PortMappingService> expected;
  };
  const Case cases[] = {
      {"ppp before ip", service(kPppService, "/ppp") + service(kIpService, "/ip"),
       PortMappingService{"http://192.168.1.1:5000/ip", std::string(kIpService)}},
      {"first ppp of two", service(kPppService, "/p1") + service(kPppService, "/p2"),
       PortMappingService{"http://192.168.1.1:5000/p1", std::string(kPppService)}},
      {"relative control", service(kIpService, "ctl"), PortMappingService{"http://192.168.1.1:5000/ctl", std::string(kIpService)}},
      {"absolute on the same authority", service(kIpService, "http://192.168.1.1:5000/c"),
       PortMappingService{"http://192.168.1.1:5000/c", std::string(kIpService)}},
      {"another host", service(kIpService, "http://192.168.1.2:5000/c"), std::nullopt},
      {"another port", service(kIpService, "http://192.168.1.1:5001/c"), std::nullopt},
      {"another host then a good ppp", service(kIpService, "http://127.0.0.1:22/c") + service(kPppService, "/p"),
       PortMappingService{"http://192.168.1.1:5000/p", std::string(kPppService)}},
  };
  for (const auto& c : cases) EXPECT_EQ(find_port_mapping_service(c.description, base), c.expected) << c.name;
}

// A gateway whose description sits at `location`, answering from `sender`.
struct AnsweringGateway {
  testing::FakeSearch search;
  testing::FakeFetcher fetcher;
  testing::FakePost post;
  AnsweringGateway(const std::string& location, const std::string& sender, const std::string& control) {
    search.sender = sender;
    search.responses[std::string(kSearchTargets[0])] = {testing::ssdp_response(location)};
    fetcher.documents[location] = testing::device_description(std::string(kIpService), control);
  }
};

TEST(Discovery, LoopbackLocationOnlyFromALoopbackSender) {
  const struct {
    const char* location;
    const char* sender;
    bool found;
  } cases[] = {
      {"http://127.0.0.1:5000/d.xml", "127.0.0.1", true},
      {"http://127.0.0.1:5000/d.xml", "192.168.1.50", false},
      {"http://192.168.1.1:5000/d.xml", "192.168.1.50", true},
      {"http://8.8.8.8:5000/d.xml", "8.8.8.8", false},
  };
  for (const auto& c : cases) {
    AnsweringGateway gateway(c.location, c.sender, "/ctl");
    EXPECT_EQ(discover_port_mapping_service(gateway.search, gateway.fetcher).has_value(), c.found) << c.location << " " << c.sender;
  }
}

TEST(MappingOutcomes, FaultsRetriesAndTheGatewaysAddress) {
  const HttpAnswer ok{200, "<ok/>"};
  const auto address_reply = [](const std::string& address) {
    return HttpAnswer{200, "<u:GetExternalIPAddressResponse><NewExternalIPAddress> " + address +
                               " </NewExternalIPAddress></u:GetExternalIPAddressResponse>"};
  };
  struct Case {
    const char* name;
    std::vector<std::optional<HttpAnswer>> answers;
    const char* outcome;
    std::optional<external_address::Ipv4> address;
    std::size_t posts;
  };
  const Case cases[] = {
      {"public", {ok, address_reply("8.8.8.8")}, "mapped", external_address::Ipv4{8, 8, 8, 8}, 2},
      {"carrier nat", {ok, address_reply("100.72.1.9")}, "mapped_behind_nat", external_address::Ipv4{100, 72, 1, 9}, 2},
      {"special but global", {ok, address_reply("192.0.0.9")}, "mapped", external_address::Ipv4{192, 0, 0, 9}, 2},
      {"zero address", {ok, address_reply("0.0.0.0")}, "mapped", std::nullopt, 2},
      {"no address", {ok, HttpAnswer{500, testing::fault_body("501")}}, "mapped", std::nullopt, 2},
      {"conflict", {HttpAnswer{500, testing::fault_body("718")}}, "refused_conflict", std::nullopt, 1},
      {"permanent only, then mapped", {HttpAnswer{500, testing::fault_body("725")}, ok, address_reply("8.8.8.8")},
       "mapped", external_address::Ipv4{8, 8, 8, 8}, 3},
      {"permanent only twice", {HttpAnswer{500, testing::fault_body("725")}, HttpAnswer{500, testing::fault_body("725")}},
       "refused_lease", std::nullopt, 2},
      {"other fault", {HttpAnswer{500, testing::fault_body("+501")}}, "refused", std::nullopt, 1},
      {"no answer", {std::nullopt}, "refused", std::nullopt, 1},
  };
  for (const auto& c : cases) {
    AnsweringGateway gateway("http://127.0.0.1:5000/d.xml", "127.0.0.1", "/ctl");
    gateway.post.answers.assign(c.answers.begin(), c.answers.end());
    const std::vector<std::uint16_t> ports{8888};
    const auto outcomes = map_ports_to_outcomes(gateway.search, gateway.fetcher, gateway.post, ports);
    ASSERT_EQ(outcomes.size(), 1u) << c.name;
    EXPECT_EQ(outcome_name(outcomes[0].second), c.outcome) << c.name;
    EXPECT_EQ(outcomes[0].second.address, c.address) << c.name;
    ASSERT_EQ(gateway.post.requests.size(), c.posts) << c.name;
    if (std::string_view(c.name) == "permanent only, then mapped") {
      EXPECT_NE(gateway.post.requests[0].body.find("<NewLeaseDuration>3600<"), std::string::npos);
      EXPECT_NE(gateway.post.requests[1].body.find("<NewLeaseDuration>0<"), std::string::npos);
      EXPECT_NE(gateway.post.requests[2].soap_action.find("#GetExternalIPAddress\""), std::string::npos);
    }
  }
  testing::FakeSearch silent;
  testing::FakeFetcher nothing;
  testing::FakePost unused;
  const std::vector<std::uint16_t> ports{8888, 0, 8888, 7777};
  const auto none = map_ports_to_outcomes(silent, nothing, unused, ports);
  ASSERT_EQ(none.size(), 2u);
  EXPECT_EQ(outcome_name(none[0].second), "no_gateway");
  EXPECT_EQ(none[1].first, 7777);
}

}  // namespace
}  // namespace korvane::upnp
