// The request records: percent-encoding, the fixed headers in their order, the JSON bodies with
// their keys sorted, the update query and the registration requests.

#include "network/dynvale_link/client/service_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::dynvale_client {
namespace {

constexpr std::string_view kBase = "https://api.example";

TEST(ServiceRequestTest, PercentEncoding) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"my host", "my%20host"},
      {"ab~c.d-e_f", "ab~c.d-e_f"},
      {"\xc3\xa9", "%C3%A9"},
      {"a,b/c?d", "a%2Cb%2Fc%3Fd"},
      {"", ""},
  };
  for (const auto& [text, encoded] : cases) {
    EXPECT_EQ(percent_encode_component(text), encoded) << text;
  }
}

TEST(ServiceRequestTest, BuildersGiveTheirUrlsHeadersAndBodies) {
  struct Case {
    const char* name;
    ServiceRequest request;
    std::string url;
    Headers headers;
    std::optional<std::string> body;
    RequestMethod method;
  };
  const std::string basic = "Basic " + std::string("YUBleC5jb206cHc=");  // a@ex.com:pw
  const std::vector<std::string> two_hosts{"a.example", "b.example"};
  Case cases[] = {
      {"host list", build_host_list_request(kBase, "a@ex.com", "pw"), "https://api.example/api/v1/hosts",
       {{"User-Agent", "Korvane/1.1.6"}, {"Authorization", basic}}, std::nullopt, RequestMethod::GET},
      {"update with IPv6", build_update_request(kBase, "a@ex.com", "pw", two_hosts, "192.0.2.1", "2001:db8::1"),
       "https://api.example/nic/update?hostname=a.example,b.example&myip=192.0.2.1,2001:db8::1",
       {{"User-Agent", "Korvane/1.1.6"}, {"Authorization", basic}}, std::nullopt, RequestMethod::GET},
      {"update without IPv6", build_update_request("https://api.example/", "a@ex.com", "pw", {"my host.x"}, "192.0.2.1", std::nullopt),
       "https://api.example/nic/update?hostname=my%20host.x&myip=192.0.2.1",
       {{"User-Agent", "Korvane/1.1.6"}, {"Authorization", basic}}, std::nullopt, RequestMethod::GET},
      {"port check", build_port_check_request(kBase, 8888), "https://api.example/api/port-check",
       {{"User-Agent", "Korvane/1.1.6"}, {"Content-Type", "application/json"}}, R"({"port":8888})",
       RequestMethod::POST},
      {"registration", build_registration_request(kBase, "d1", "a@ex.com", "ja", "PK"),
       "https://api.example/api/v1/registrations",
       {{"User-Agent", "Korvane/1.1.6"}, {"Content-Type", "application/json"}, {"X-Device-Id", "d1"}},
       R"({"email":"a@ex.com","locale":"ja","public_key":"PK"})", RequestMethod::POST},
      {"registration poll", build_registration_poll_request(kBase, "r/1", "tok"),
       "https://api.example/api/v1/registrations/r%2F1",
       {{"User-Agent", "Korvane/1.1.6"}, {"Authorization", "Bearer tok"}}, std::nullopt, RequestMethod::GET},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.request.url, c.url);
    EXPECT_EQ(c.request.headers, c.headers);
    EXPECT_EQ(c.request.body, c.body);
    EXPECT_EQ(c.request.method, c.method);
    EXPECT_EQ(c.request.family, AddressFamily::ipv4_only);
  }
  EXPECT_EQ(std::string(R"({"port":8888})").size(), 13u);
}

TEST(ServiceRequestTest, LocaleIsJapaneseOnlyWhenGivenExactly) {
  const std::vector<std::pair<std::string, std::string>> cases{{"ja", "ja"}, {"JA", "en"}, {"ja-JP", "en"}, {"", "en"}};
  for (const auto& [given, sent] : cases) {
    const auto request = build_registration_request(kBase, "d", "a@ex.com", given, "PK");
    EXPECT_NE(request.body->find("\"locale\":\"" + sent + "\""), std::string::npos) << given;
  }
}

TEST(ServiceRequestTest, JsonBodyKeysAreInByteOrder) {
  boost::json::object body;
  body["hostname"] = "srv";
  body["domain"] = "example";
  EXPECT_EQ(build_json_request("https://x/api/v1/hosts", {}, body).body, R"({"domain":"example","hostname":"srv"})");
}

}  // namespace
}  // namespace korvane::dynvale_client
