#include "network/upnp/port_mapping.hpp"

#include <gtest/gtest.h>

#include "upnp_test_doubles.hpp"

namespace korvane::upnp {
namespace {

using testing::FakeFetcher;
using testing::FakePost;
using testing::FakeSearch;

constexpr std::string_view kIp = "urn:schemas-upnp-org:service:WANIPConnection:1";
constexpr std::string_view kPpp = "urn:schemas-upnp-org:service:WANPPPConnection:1";
const HttpAnswer kOk{200, "<ok/>"};

// A gateway at 127.0.0.1 that answers the given search target with the given service.
struct Gateway {
  FakeSearch search;
  FakeFetcher fetcher;
  FakePost post;

  Gateway(std::string_view target, std::string_view service_type,
          std::string control = "http://127.0.0.1:5000/ctl") {
    search.responses[std::string(target)] = {"HTTP/1.1 200 OK\r\n\r\n",
                                             testing::ssdp_response("http://127.0.0.1:5000/d.xml")};
    fetcher.documents["http://127.0.0.1:5000/d.xml"] =
        testing::device_description(std::string(service_type), control);
  }
};

TEST(Discovery, TriesTheTargetsInOrder) {
  Gateway gateway(kSearchTargets[2], kPpp);
  const auto service = discover_port_mapping_service(gateway.search, gateway.fetcher);
  ASSERT_TRUE(service.has_value());
  EXPECT_EQ(service->service_type, kPpp);
  EXPECT_EQ(service->control_url, "http://127.0.0.1:5000/ctl");
  EXPECT_EQ(gateway.search.requests.size(), 3u);

  FakeSearch silent;
  FakeFetcher nothing;
  EXPECT_FALSE(discover_port_mapping_service(silent, nothing));
  EXPECT_EQ(silent.requests.size(), 3u);
}

// The first answer that yields a service ends the search: later answers are never handed
// over. An answer without a usable location, whose description cannot be read or names no
// mapping service, lets the search go on to the next answer, then to the next target.
TEST(Discovery, EndsTheSearchAtTheFirstAnswerGivingAService) {
  const std::string first = "http://127.0.0.1:5000/d.xml";
  const std::string second = "http://127.0.0.1:6000/d.xml";
  const std::string unread = "http://127.0.0.1:7000/d.xml";
  const std::string serviceless = "http://127.0.0.1:8000/d.xml";
  const struct {
    const char* what;
    std::vector<std::string> answers;  // to the first target
    std::optional<std::string> control;
    std::size_t handed;
    bool stopped;
  } cases[] = {
      {"good first", {testing::ssdp_response(first), testing::ssdp_response(second)}, "http://127.0.0.1:5000/ctl", 1,
       true},
      {"no location", {"HTTP/1.1 200 OK\r\n\r\n", testing::ssdp_response(second)}, "http://127.0.0.1:6000/ctl", 2,
       true},
      {"description unread", {testing::ssdp_response(unread), testing::ssdp_response(second)},
       "http://127.0.0.1:6000/ctl", 2, true},
      {"no mapping service", {testing::ssdp_response(serviceless), testing::ssdp_response(second)},
       "http://127.0.0.1:6000/ctl", 2, true},
      {"nothing usable", {testing::ssdp_response(unread), testing::ssdp_response(serviceless)}, std::nullopt, 2,
       false},
  };
  for (const auto& c : cases) {
    FakeSearch search;
    FakeFetcher fetcher;
    search.responses[std::string(kSearchTargets[0])] = c.answers;
    fetcher.documents[first] = testing::device_description(std::string(kIp), "/ctl");
    fetcher.documents[second] = testing::device_description(std::string(kIp), "/ctl");
    fetcher.documents[serviceless] = testing::device_description("urn:x:other:1", "/ctl");
    const auto service = discover_port_mapping_service(search, fetcher);
    EXPECT_EQ(service ? std::optional(service->control_url) : std::nullopt, c.control) << c.what;
    ASSERT_FALSE(search.searches.empty()) << c.what;
    EXPECT_EQ(search.searches[0].handed, c.handed) << c.what;
    EXPECT_EQ(search.searches[0].stopped, c.stopped) << c.what;
    EXPECT_EQ(search.requests.size(), c.control ? 1u : kSearchTargets.size()) << c.what;
  }
}

TEST(AddPortMapping, ClassifiesTheAnswer) {
  const PortMappingService service{"http://g/ctl", std::string(kIp)};
  const std::vector<std::pair<std::optional<HttpAnswer>, AddMappingOutcome>> cases = {
      {kOk, {AddMappingKind::Mapped, 0}},
      {HttpAnswer{200, testing::fault_body("x")}, {AddMappingKind::Mapped, 0}},
      {std::nullopt, {AddMappingKind::Failed, 0}},
      {HttpAnswer{500, testing::fault_body("718")}, {AddMappingKind::Conflict, 718}},
      {HttpAnswer{500, testing::fault_body("725")}, {AddMappingKind::OnlyPermanentLeases, 725}},
      {HttpAnswer{500, testing::fault_body("501")}, {AddMappingKind::Failed, 501}},
      {HttpAnswer{200, testing::fault_body("501")}, {AddMappingKind::Failed, 501}},
      {HttpAnswer{500, "<x/>"}, {AddMappingKind::Failed, 0}},
  };
  for (const auto& [answer, outcome] : cases) {
    FakePost post;
    post.answers.push_back(answer);
    EXPECT_EQ(add_port_mapping(post, service, 8888, "10.0.0.2", 3600), outcome);
    ASSERT_EQ(post.requests.size(), 1u);
    EXPECT_NE(post.requests[0].body.find("<NewPortMappingDescription>Korvane<"),
              std::string::npos);
  }
}

TEST(AddPortMapping, FallsBackToAPermanentLease) {
  const PortMappingService service{"http://g/ctl", std::string(kIp)};
  FakePost post;
  post.answers = {HttpAnswer{500, testing::fault_body("725")}, kOk};
  EXPECT_EQ(add_port_mapping_with_fallback(post, service, 8888, "10.0.0.2"),
            (PortMappingResult{8888, PortMappingStatus::Mapped, 0, 0}));
  ASSERT_EQ(post.requests.size(), 2u);
  EXPECT_NE(post.requests[0].body.find("<NewLeaseDuration>3600<"), std::string::npos);
  EXPECT_NE(post.requests[1].body.find("<NewLeaseDuration>0<"), std::string::npos);
}

TEST(DeletePortMapping, AMissingMappingCountsAsGone) {
  const std::vector<std::pair<std::optional<HttpAnswer>, bool>> cases = {
      {kOk, true},
      {HttpAnswer{500, testing::fault_body("714")}, true},
      {HttpAnswer{500, testing::fault_body("501")}, false},
      {HttpAnswer{500, "<x/>"}, false},
      {std::nullopt, false},
  };
  for (const auto& [answer, gone] : cases) {
    Gateway gateway(kSearchTargets[0], kIp);
    gateway.post.answers.push_back(answer);
    EXPECT_EQ(delete_port_mapping(gateway.search, gateway.fetcher, gateway.post, 8888), gone);
    EXPECT_NE(gateway.post.requests.at(0).soap_action.find("#DeletePortMapping"),
              std::string::npos);
  }
  FakeSearch silent;
  FakeFetcher nothing;
  FakePost post;
  EXPECT_FALSE(delete_port_mapping(silent, nothing, post, 8888));
  EXPECT_TRUE(post.requests.empty());
}

TEST(MapPorts, TakesUpToEightDistinctNonZeroPorts) {
  Gateway gateway(kSearchTargets[0], kIp);
  for (int i = 0; i < 10; ++i) gateway.post.answers.push_back(kOk);
  const std::vector<std::uint16_t> ports = {0, 8888, 8888, 443};
  const auto results =
      map_ports(gateway.search, gateway.fetcher, gateway.post, ports, "192.168.0.9");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0], (PortMappingResult{8888, PortMappingStatus::Mapped, 0, 3600}));
  EXPECT_EQ(results[1].port, 443);
  EXPECT_NE(gateway.post.requests[0].body.find("<NewInternalClient>192.168.0.9<"),
            std::string::npos);

  const std::vector<std::uint16_t> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<std::uint16_t> reported;
  const auto eight = map_ports_and_report(
      gateway.search, gateway.fetcher, gateway.post, nine, "192.168.0.9",
      [&](std::span<const std::uint16_t> done) { reported.assign(done.begin(), done.end()); });
  EXPECT_EQ(eight.size(), 8u);
  EXPECT_EQ(reported, (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(MapPorts, NoTrafficWithoutPorts) {
  Gateway gateway(kSearchTargets[0], kIp);
  const std::vector<std::uint16_t> zeros = {0, 0};
  EXPECT_TRUE(map_ports(gateway.search, gateway.fetcher, gateway.post, zeros, std::nullopt)
                  .empty());
  EXPECT_TRUE(gateway.search.requests.empty());
}

TEST(MapPorts, ReportsNoGatewayAndNoLocalAddress) {
  FakeSearch silent;
  FakeFetcher nothing;
  FakePost post;
  const std::vector<std::uint16_t> ports = {8888, 443};
  const auto none = map_ports(silent, nothing, post, ports, std::nullopt);
  ASSERT_EQ(none.size(), 2u);
  EXPECT_EQ(none[1].status, PortMappingStatus::NoGateway);

  // A control point away from the description's own host and port is no gateway at all.
  for (const std::string control : {"https://127.0.0.1/ctl", "http://gateway.lan/ctl"}) {
    Gateway gateway(kSearchTargets[0], kIp, control);
    const auto results =
        map_ports(gateway.search, gateway.fetcher, gateway.post, ports, std::nullopt);
    ASSERT_EQ(results.size(), 2u) << control;
    EXPECT_EQ(results[0].status, PortMappingStatus::NoGateway) << control;
    EXPECT_TRUE(gateway.post.requests.empty());
  }

  // A gateway on an IPv6 link-local address has no IPv4 route to ask for.
  FakeSearch search;
  search.sender = "192.168.1.1";
  search.responses[std::string(kSearchTargets[0])] = {testing::ssdp_response("http://[fe80::1]:5000/d.xml")};
  FakeFetcher fetcher;
  fetcher.documents["http://[fe80::1]:5000/d.xml"] = testing::device_description(std::string(kIp), "/ctl");
  const auto v6 = map_ports(search, fetcher, post, ports, std::nullopt);
  ASSERT_EQ(v6.size(), 2u);
  EXPECT_EQ(v6[0].status, PortMappingStatus::NoLocalAddress);
}

TEST(MapPorts, FindsTheLocalAddressTowardALiteralGateway) {
  Gateway gateway(kSearchTargets[0], kIp);
  gateway.post.answers.push_back(kOk);
  const std::vector<std::uint16_t> ports = {8888};
  const auto results =
      map_ports(gateway.search, gateway.fetcher, gateway.post, ports, std::nullopt);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, PortMappingStatus::Mapped);
  EXPECT_NE(gateway.post.requests[0].body.find("<NewInternalClient>127.0.0.1<"),
            std::string::npos);
  EXPECT_EQ(local_ipv4_toward("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(local_ipv4_toward("not an address"), std::nullopt);
}

}  // namespace
}  // namespace korvane::upnp
