#include "network/upnp/upnp_messages.hpp"

#include <gtest/gtest.h>

#include "upnp_test_doubles.hpp"

namespace korvane::upnp {
namespace {

TEST(SearchRequest, HasTheSsdpLines) {
  EXPECT_EQ(format_search_request("urn:x"),
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
            "MX: 2\r\nST: urn:x\r\n\r\n");
}

TEST(SsdpLocation, FindsTheHeaderInAnyCase) {
  EXPECT_EQ(ssdp_location("HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.1/d.xml\r\n\r\n"),
            "http://10.0.0.1/d.xml");
  EXPECT_EQ(ssdp_location("HTTP/1.1 200 OK\nlocation:http://a/b\n"), "http://a/b");
  EXPECT_EQ(ssdp_location("HTTP/1.1 200 OK\r\nST: x\r\n"), std::nullopt);
}

TEST(DeviceDescription, FindsTheFirstMappingServiceAndResolvesItsUrl) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"/ctl/IPConn", "http://192.168.0.1:5000/rootDesc.xml", "http://192.168.0.1:5000/ctl/IPConn"},
      {"ctl", "http://192.168.0.1:5000/dir/rootDesc.xml", "http://192.168.0.1:5000/dir/ctl"},
      {"ctl", "http://192.168.0.1:5000", "http://192.168.0.1:5000/ctl"},
      {"http://192.168.0.1/ctl?a=1&amp;b=2", "http://192.168.0.1/d.xml", "http://192.168.0.1/ctl?a=1&b=2"},
  };
  for (const auto& [control, base, resolved] : cases) {
    const auto service = find_port_mapping_service(
        testing::device_description("urn:schemas-upnp-org:service:WANIPConnection:1", control),
        base);
    ASSERT_TRUE(service.has_value()) << control;
    EXPECT_EQ(service->control_url, resolved);
    EXPECT_EQ(service->service_type, "urn:schemas-upnp-org:service:WANIPConnection:1");
  }
  EXPECT_TRUE(find_port_mapping_service(
      testing::device_description("urn:schemas-upnp-org:service:WANPPPConnection:1", "/p"),
      "http://h/"));
  EXPECT_FALSE(find_port_mapping_service(
      testing::device_description("urn:schemas-upnp-org:service:WANIPConnection:2", "/p"),
      "http://h/"));
  EXPECT_FALSE(find_port_mapping_service("<root>", "http://h/"));
}

TEST(UrlHost, DropsPathAndNumericPort) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"192.168.0.1:5000/ctl", "192.168.0.1"}, {"gateway/ctl", "gateway"},
      {"10.0.0.1?x", "10.0.0.1"},               {"10.0.0.1#f", "10.0.0.1"},
      {"host:abc/x", "host:abc"},               {"[fe80::1]", "fe80::1"},
      {"[fe80::1]:80/x", "fe80::1"},           {"fe80::1:80", "fe80::1:80"},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(url_host(url), host) << url;
}

TEST(SoapRequests, CarryActionAndArguments) {
  const auto add = build_add_port_mapping_request("http://g/ctl", "urn:svc:1", 8888, 8888,
                                                  "192.168.0.5", "Korvane & <co>", 3600);
  EXPECT_EQ(add.control_url, "http://g/ctl");
  EXPECT_EQ(add.soap_action, "\"urn:svc:1#AddPortMapping\"");
  for (const std::string_view part :
       {"<u:AddPortMapping xmlns:u=\"urn:svc:1\">", "<NewRemoteHost></NewRemoteHost>",
        "<NewExternalPort>8888</NewExternalPort>", "<NewProtocol>TCP</NewProtocol>",
        "<NewInternalPort>8888</NewInternalPort>",
        "<NewInternalClient>192.168.0.5</NewInternalClient>", "<NewEnabled>1</NewEnabled>",
        "<NewPortMappingDescription>Korvane &amp; &lt;co&gt;</NewPortMappingDescription>",
        "<NewLeaseDuration>3600</NewLeaseDuration>"}) {
    EXPECT_NE(add.body.find(part), std::string::npos) << part;
  }
  const auto remove = build_delete_port_mapping_request("http://g/ctl", "urn:svc:1", 443);
  EXPECT_EQ(remove.soap_action, "\"urn:svc:1#DeletePortMapping\"");
  EXPECT_NE(remove.body.find("<NewExternalPort>443</NewExternalPort><NewProtocol>TCP</NewProtocol>"),
            std::string::npos);
}

TEST(UpnpError, ClassifiesTheErrorCode) {
  const std::vector<std::pair<std::string, std::optional<UpnpError>>> cases = {
      {testing::fault_body("718"), UpnpError{UpnpErrorKind::Conflict, 718}},
      {testing::fault_body(" +725 "), UpnpError{UpnpErrorKind::OnlyPermanentLeases, 725}},
      {testing::fault_body("501"), UpnpError{UpnpErrorKind::Other, 501}},
      {testing::fault_body("0"), UpnpError{UpnpErrorKind::Other, 0}},
      {testing::fault_body("65536"), std::nullopt},
      {testing::fault_body("-1"), std::nullopt},
      {testing::fault_body("x"), std::nullopt},
      {testing::fault_body(""), std::nullopt},
      {"<ok/>", std::nullopt},
  };
  for (const auto& [body, error] : cases) EXPECT_EQ(classify_upnp_error(body), error) << body;
}

}  // namespace
}  // namespace korvane::upnp
