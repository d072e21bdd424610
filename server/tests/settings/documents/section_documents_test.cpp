// The identity and listener sections, and the older runtime layouts the schema steps bring
// forward.

#include "settings/documents/section_documents.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/documents/legacy_runtime_documents.hpp"
#include "settings/documents/role_reserved_keys.hpp"

namespace korvane::open_nap_settings {
namespace {

TEST(SectionDocuments, IdentityAndListeners) {
  auto identity = parse_identity_document(R"( {"serverId":"00000000-0000-0000-0000-000000000000"} )");
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(serialize_identity_document(*identity).value(),
            R"({"serverId":"00000000-0000-0000-0000-000000000000"})");
  auto listeners = parse_listener_document(R"({"endpoints":[{"address":"::","port":0}]})");
  ASSERT_TRUE(listeners.has_value());
  EXPECT_EQ(listeners->endpoints, (std::vector<EndpointDocument>{{"::", 0}}));
  EXPECT_EQ(serialize_listener_document(*listeners).value(),
            R"({"endpoints":[{"address":"::","port":0}]})");

  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> identity_refusals = {
      {R"({"serverId":"a","x":1})", "unknown field `x`, expected `serverId`"},
      {R"({"serverId":null})", "invalid type: null, expected a string"},
      {R"([])", "invalid length 0, expected struct IdentityDocument with 1 element"},
      {R"(["a","b"])", "trailing characters"},
      {R"({"serverId":"a"} x)", "trailing characters"},
  };
  for (const Case& c : identity_refusals) {
    auto refused = parse_identity_document(c.text);
    ASSERT_FALSE(refused.has_value()) << c.text;
    EXPECT_EQ(refused.error().message, c.message) << c.text;
  }
  auto port = parse_listener_document(R"({"endpoints":[{"address":"a","port":70000}]})");
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(port.error().message, "invalid value: integer `70000`, expected u16");
}

TEST(SectionDocuments, ListenerEndpointForms) {
  const auto read = [](std::string_view endpoints) {
    return parse_listener_document(R"({"endpoints":)" + std::string(endpoints) + "}\n");
  };
  EXPECT_EQ(read(R"([["::",65535]])")->endpoints, (std::vector<EndpointDocument>{{"::", 65535}}));
  EXPECT_EQ(read("[]")->endpoints, std::vector<EndpointDocument>{});
  struct Case {
    std::string endpoints;
    std::string message;
  };
  const std::vector<Case> refusals = {
      {R"([{"address":"::","port":1,"port":1}])", "duplicate field `port`"},
      {R"([["::"]])", "invalid length 1, expected struct EndpointDocument with 2 elements"},
      {R"([{"port":1}])", "missing field `address`"},
      {R"([{}])", "missing field `address`"},
  };
  for (const Case& c : refusals) {
    const auto refused = read(c.endpoints);
    ASSERT_FALSE(refused.has_value()) << c.endpoints;
    EXPECT_EQ(refused.error().message, c.message) << c.endpoints;
  }
  for (const char* port : {"8888.5", "-1", "65536", "\"1\"", "1e3"}) {
    EXPECT_FALSE(read(std::string(R"([{"address":"::","port":)") + port + "}]").has_value()) << port;
  }
  EXPECT_EQ(parse_listener_document("{}").error().message, "missing field `endpoints`");
  EXPECT_EQ(parse_identity_document("{}").error().message, "missing field `serverId`");
}

TEST(LegacyRuntimeDocuments, EachTextReadsAsOneLayoutAtMost) {
  const std::string v2 = R"({"serverFqdn":"a","maxSessions":1,"maxPayload":2,"loginTimeoutMillis":3})";
  const std::string v3 =
      R"({"serverFqdn":"a","maxSessions":1,"maxPayload":2,"loginTimeoutMillis":3,"protocolLocale":"en"})";
  EXPECT_TRUE(parse_legacy_runtime_document_v2(v2).has_value());
  EXPECT_EQ(parse_legacy_runtime_document_v3(v2).error().message, "missing field `protocolLocale`");
  EXPECT_TRUE(parse_legacy_runtime_document_v3(v3).has_value());
  EXPECT_EQ(parse_legacy_runtime_document_v2(v3).error().message,
            "unknown field `protocolLocale`, expected one of `serverFqdn`, `maxSessions`, "
            "`maxPayload`, `loginTimeoutMillis`");
  const std::string with_motd = v3.substr(0, v3.size() - 1) + R"(,"motd":""})";
  EXPECT_FALSE(parse_legacy_runtime_document_v3(with_motd).has_value());
  EXPECT_FALSE(parse_legacy_runtime_document_v2(with_motd).has_value());

  const LegacyRuntimeDocumentV3 from_v2 =
      legacy_runtime_document_v3_from_v2(*parse_legacy_runtime_document_v2(v2));
  EXPECT_EQ(serialize_legacy_runtime_document_v3(from_v2).value(),
            R"({"serverFqdn":"a","maxSessions":1,"maxPayload":2,"loginTimeoutMillis":3,"protocolLocale":"ja-JP"})");
}

TEST(LegacyRuntimeDocuments, V3ExpandsToTheCurrentDocument) {
  const RuntimeDocument document =
      expand_legacy_runtime_document({"nap.example", 70000, 4096, 9000, ProtocolLocale::en});
  EXPECT_EQ(document.server_fqdn, "nap.example");
  EXPECT_EQ(document.max_sessions, 70000u);
  EXPECT_EQ(document.protocol_locale, ProtocolLocale::en);
  EXPECT_FALSE(document.allow_unregistered);
  EXPECT_EQ(document.common_password, CommonEntrancePasswordDocument{CommonPasswordDisabled{}});
  EXPECT_EQ(document.unregistered_level, 1);
  EXPECT_FALSE(document.announcement_enabled);
  EXPECT_EQ(document.role_reserved_keys,
            (std::vector<std::string>{"leech", "user", "moderator", "admin", "elite", "console"}));
  EXPECT_EQ(document.trap_ports, RuntimeDocument{}.trap_ports);
}

TEST(RoleReservedKeys, BuiltInNamesFirstThenDisplayNamesWithoutRepeats) {
  const RoleDisplayNames names = {"Leech", "Member", "MODERATOR", "Ädmin", "Elite", "İx"};
  EXPECT_EQ(derive_role_reserved_keys(names),
            (std::vector<std::string>{"leech", "user", "moderator", "admin", "elite", "console",
                                      "member", "ädmin", "i\u0307x"}));
}

}  // namespace
}  // namespace korvane::open_nap_settings
