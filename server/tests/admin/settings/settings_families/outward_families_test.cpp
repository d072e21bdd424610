// The outward families over a real main database: each family's reply, the endpoint, port,
// address and name rules with their refusals (which store nothing), and the server name's tie to
// the Dynvale registration (a snapshot double) with its primary-host change.

#include <gtest/gtest.h>

#include "admin/settings/settings_families/outward_documents.hpp"
#include "family_routes_fixture.hpp"
#include "settings/documents/runtime_document.hpp"
#include "settings/record/settings_fallbacks.hpp"

namespace korvane::admin_settings_families {
namespace {

using admin_http::AdminResponse;
using fixture::FamilyRoutesTest;
using fixture::repeated;

constexpr std::string_view kReaderRefusal = "Failed to deserialize the JSON body into the target type: ";

class OutwardFamiliesTest : public FamilyRoutesTest {
 protected:
  AdminResponse put(std::string_view target, std::string body) {
    return call(handlers, "PUT", target, std::move(body), record_revision());
  }
};

TEST_F(OutwardFamiliesTest, AFreshRecordReadsAsItsDefaults) {
  const std::string r = R"({"revision":)" + record_revision() + ",";
  const std::string endpoint(open_nap_settings::kDefaultUpdateCheckEndpoint);
  const struct {
    std::string_view target;
    std::string body;
  } cases[] = {
      {kRouteExtendedReport, r + R"("enabled":false,"port":1228,"hideSmallOrHub":true,"trueStats":false})"},
      {kRouteUpdateCheck, r + R"("enabled":true,"endpoint":")" + endpoint + R"(","defaultEndpoint":")" + endpoint + "\"}"},
      {kRouteUpnp, r + R"("enabled":false})"},
      {kRouteStartupBrowser, r + R"("enabled":false})"},
      {kRouteLeechHistory, r + R"("enabled":false})"},
      {kRouteLocal2Global, r + R"("moderatorOnly":false,"externalAddress":null})"},
      {kRouteServerName, r + R"("serverName":"nap.example","displayName":""})"},
  };
  for (const auto& c : cases) {
    const AdminResponse reply = call(handlers, "GET", c.target);
    EXPECT_EQ(reply.status, 200) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
    EXPECT_EQ(call(handlers, "GET", c.target, {}, std::nullopt, false).status, 401) << c.target;
  }
}

TEST_F(OutwardFamiliesTest, SavesStoreTheCheckedValuesAndRefusalsStoreNothing) {
  const std::string endpoint(open_nap_settings::kDefaultUpdateCheckEndpoint);
  // `reply` is what follows the revision in a saved reply; `error` a refusal's whole body (a
  // reader refusal: the part of its text that matters).
  const struct {
    std::string name;
    std::string_view target;
    std::string body;
    int status;
    std::string expected;
  } cases[] = {
      {"an endpoint of spaces is the default", kRouteUpdateCheck, R"({"enabled":true,"endpoint":"   "})", 200,
       R"("enabled":true,"endpoint":")" + endpoint + R"(","defaultEndpoint":")" + endpoint + "\"}"},
      {"an endpoint trimmed of tabs and line breaks", kRouteUpdateCheck,
       R"({"enabled":false,"endpoint":" \t https://u.example/c\r\n"})", 200,
       R"("enabled":false,"endpoint":"https://u.example/c","defaultEndpoint":")" + endpoint + "\"}"},
      {"the scheme alone", kRouteUpdateCheck, R"({"enabled":true,"endpoint":"https://"})", 200,
       R"("enabled":true,"endpoint":"https://","defaultEndpoint":")" + endpoint + "\"}"},
      {"a reply sent back as it is", kRouteUpdateCheck,
       R"({"enabled":true,"endpoint":"https://u.example","defaultEndpoint":{"a":[1,2]}})", 200,
       R"("enabled":true,"endpoint":"https://u.example","defaultEndpoint":")" + endpoint + "\"}"},
      {"http is refused", kRouteUpdateCheck, R"({"enabled":false,"endpoint":"http://u.example"})", 422,
       R"({"error":"invalid_update_check_endpoint"})"},
      {"an upper-case scheme is refused", kRouteUpdateCheck, R"({"enabled":true,"endpoint":"HTTPS://u.example"})",
       422, R"({"error":"invalid_update_check_endpoint"})"},
      {"a missing endpoint is the reader's", kRouteUpdateCheck, R"({"enabled":true})", 422,
       "missing field `endpoint`"},
      {"port 0 is refused even switched off", kRouteExtendedReport,
       R"({"enabled":false,"port":0,"hideSmallOrHub":true,"trueStats":false})", 422,
       R"({"error":"invalid_extended_report_settings"})"},
      {"port 65536 is the reader's", kRouteExtendedReport,
       R"({"enabled":true,"port":65536,"hideSmallOrHub":true,"trueStats":false})", 422, "port: invalid value"},
      {"port 65535 is taken", kRouteExtendedReport,
       R"({"enabled":true,"port":65535,"hideSmallOrHub":false,"trueStats":true})", 200,
       R"("enabled":true,"port":65535,"hideSmallOrHub":false,"trueStats":true})"},
      {"UPnP skips an unknown key", kRouteUpnp, R"({"enabled":true,"extra":1})", 200, R"("enabled":true})"},
      {"the start-up browser refuses one", kRouteStartupBrowser, R"({"enabled":true,"extra":1})", 422,
       "unknown field `extra`, expected `enabled`"},
      {"the start-up browser", kRouteStartupBrowser, R"({"enabled":true})", 200, R"("enabled":true})"},
      {"leech history", kRouteLeechHistory, R"({"enabled":true})", 200, R"("enabled":true})"},
      {"a leading zero is the reader's", kRouteLocal2Global,
       R"({"moderatorOnly":true,"externalAddress":"203.0.113.07"})", 422, "invalid IPv4 address syntax"},
      {"an octet past 255", kRouteLocal2Global, R"({"moderatorOnly":true,"externalAddress":"256.1.1.1"})", 422,
       "invalid IPv4 address syntax"},
      {"a leading space", kRouteLocal2Global, R"({"moderatorOnly":true,"externalAddress":" 1.2.3.4"})", 422,
       "invalid IPv4 address syntax"},
      {"text after a NUL", kRouteLocal2Global, R"({"moderatorOnly":true,"externalAddress":"1.2.3.4\u0000xx"})", 422,
       "invalid IPv4 address syntax"},
      {"a private address is the route's", kRouteLocal2Global,
       R"({"moderatorOnly":false,"externalAddress":"192.168.1.10"})", 422,
       R"({"error":"invalid_local2global_settings"})"},
      {"the unspecified address", kRouteLocal2Global, R"({"moderatorOnly":false,"externalAddress":"0.0.0.0"})",
       422, R"({"error":"invalid_local2global_settings"})"},
      {"172.31.255.255", kRouteLocal2Global, R"({"moderatorOnly":false,"externalAddress":"172.31.255.255"})", 422,
       R"({"error":"invalid_local2global_settings"})"},
      {"172.32.0.1 is public", kRouteLocal2Global, R"({"moderatorOnly":false,"externalAddress":"172.32.0.1"})", 200,
       R"("moderatorOnly":false,"externalAddress":"172.32.0.1"})"},
      {"shared address space is taken", kRouteLocal2Global,
       R"({"moderatorOnly":true,"externalAddress":"100.64.0.1"})", 200,
       R"("moderatorOnly":true,"externalAddress":"100.64.0.1"})"},
      {"no address key", kRouteLocal2Global, R"({"moderatorOnly":true})", 200,
       R"("moderatorOnly":true,"externalAddress":null})"},
      {"the array form needs both", kRouteLocal2Global, R"([true])", 422, "invalid length 1"},
      {"a server name trimmed, a display name with underscores", kRouteServerName,
       R"({"serverName":"  nap.example.org ","displayName":" Korvane Hub "})", 200,
       R"("serverName":"nap.example.org","displayName":"Korvane_Hub"})"},
      {"a display name of 253 characters", kRouteServerName,
       R"({"serverName":"nap.example","displayName":")" + repeated("\xE3\x81\x82", 253) + "\"}", 200,
       R"("serverName":"nap.example","displayName":")" + repeated("\xE3\x81\x82", 253) + "\"}"},
      {"254 characters", kRouteServerName,
       R"({"serverName":"nap.example","displayName":")" + repeated("\xE3\x81\x82", 254) + "\"}", 422,
       R"({"error":"invalid_server_name_settings"})"},
      {"a server name of spaces", kRouteServerName, R"({"serverName":"  ","displayName":""})", 422,
       R"({"error":"invalid_server_name_settings"})"},
      {"a double quote", kRouteServerName, R"({"serverName":"a\"b","displayName":""})", 422,
       R"({"error":"invalid_server_name_settings"})"},
      {"a tab inside", kRouteServerName, R"({"serverName":"a\tb","displayName":""})", 422,
       R"({"error":"invalid_server_name_settings"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = stored();
    const AdminResponse reply = put(c.target, c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 200) {
      EXPECT_EQ(reply.body, R"({"revision":)" + std::to_string(before.revision + 1) + "," + c.expected);
      EXPECT_EQ(call(handlers, "GET", c.target).body, reply.body);
      continue;
    }
    if (c.expected.starts_with("{")) {
      EXPECT_EQ(reply.body, c.expected);
    } else {
      EXPECT_TRUE(reply.body.starts_with(kReaderRefusal)) << reply.body;
      EXPECT_NE(reply.body.find(c.expected), std::string::npos) << reply.body;
    }
    EXPECT_EQ(stored().settings, before.settings);
    EXPECT_EQ(stored().revision, before.revision);
  }
}

TEST_F(OutwardFamiliesTest, ThePortRuleComesAfterIfMatchAndTheLoad) {
  const std::string body = R"({"enabled":false,"port":0,"hideSmallOrHub":true,"trueStats":false})";
  const AdminResponse no_revision = call(handlers, "PUT", kRouteExtendedReport, body);
  EXPECT_EQ(no_revision.status, 428);
  EXPECT_EQ(no_revision.body, R"({"error":"if_match_required"})");
  EXPECT_EQ(call(handlers, "PUT", kRouteExtendedReport, body, record_revision(), false).status, 401);
}

TEST_F(OutwardFamiliesTest, ARegisteredNameMustBeOneOfTheHostsAndMovesThePrimary) {
  dynvale->snapshot = dynvale_link::HostSnapshot{{"Nap.Example", "b.example"}, "b.example"};
  const std::string conflict =
      R"({"error":"server_name_linked_to_dynvale","fqdn":"b.example","hosts":["Nap.Example","b.example"]})";
  // An unknown name is answered before the If-Match is looked at.
  const AdminResponse unknown =
      call(handlers, "PUT", kRouteServerName, R"({"serverName":"c.example","displayName":""})");
  EXPECT_EQ(unknown.status, 409);
  EXPECT_EQ(unknown.body, conflict);
  // Another letter case of a host: stored as written, the host made primary as listed.
  const AdminResponse other_case = put(kRouteServerName, R"({"serverName":" nap.EXAMPLE ","displayName":""})");
  ASSERT_EQ(other_case.status, 200) << other_case.body;
  EXPECT_NE(other_case.body.find(R"("serverName":"nap.EXAMPLE")"), std::string::npos);
  EXPECT_EQ(dynvale->made_primary, std::vector<std::string>{"Nap.Example"});
  // Naming the primary host in any case moves nothing.
  ASSERT_EQ(put(kRouteServerName, R"({"serverName":"NAP.example","displayName":""})").status, 200);
  EXPECT_EQ(dynvale->made_primary.size(), 1u);

  // A failed primary change: the names stay saved, the reply is 503, the old revision is stale.
  dynvale->primary_error = dynvale_link::DynvaleError{"NotRegistered"};
  const std::string old_revision = record_revision();
  const AdminResponse unsaved =
      call(handlers, "PUT", kRouteServerName, R"({"serverName":"b.example","displayName":"x"})", old_revision);
  EXPECT_EQ(unsaved.status, 503);
  EXPECT_EQ(unsaved.body, R"({"error":"server_name_settings_unavailable"})");
  EXPECT_EQ(stored().settings.server_fqdn, "b.example");
  EXPECT_EQ(call(handlers, "PUT", kRouteServerName, R"({"serverName":"b.example","displayName":"y"})", old_revision)
                .status,
            412);

  dynvale->snapshot->hosts.clear();
  EXPECT_EQ(put(kRouteServerName, R"({"serverName":"b.example","displayName":""})").body,
            R"({"error":"server_name_linked_to_dynvale","fqdn":"Nap.Example","hosts":[]})");
  dynvale->snapshot_fails = true;
  EXPECT_EQ(put(kRouteServerName, R"({"serverName":"b.example","displayName":""})").body,
            R"({"error":"server_name_settings_unavailable"})");
}

TEST(Local2GlobalAddress, TheRefusedRanges) {
  const struct {
    json::Ipv4Address address;
    bool mappable;
  } cases[] = {
      {{{10, 1, 2, 3}}, false},     {{{127, 0, 0, 1}}, false},   {{{169, 254, 1, 1}}, false},
      {{{172, 16, 0, 1}}, false},   {{{192, 168, 0, 1}}, false}, {{{0, 0, 0, 0}}, false},
      {{{172, 15, 0, 1}}, true},    {{{192, 169, 0, 1}}, true},  {{{169, 253, 0, 1}}, true},
      {{{224, 0, 0, 1}}, true},     {{{255, 255, 255, 255}}, true}, {{{0, 0, 0, 1}}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!open_nap_settings::is_refused_external_address(c.address), c.mappable)
        << json::format_ipv4_address(c.address);
  }
}

}  // namespace
}  // namespace korvane::admin_settings_families
