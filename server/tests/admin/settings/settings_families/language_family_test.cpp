// The protocol-language family: the name rule (trimmed; at most 64 ASCII letters, digits, "-" and
// "_"; empty for the built-in texts), the refusals in their order, the install of a saved name
// in the running server, and the template document.

#include "admin/settings/settings_families/language_family.hpp"

#include <string>
#include <vector>

#include "base/json/value_tree.hpp"
#include "family_routes_fixture.hpp"

namespace korvane::admin_settings_families {
namespace {

using fixture::FamilyRoutesTest;

TEST(ProtocolLanguageNameTest, TrimsAndChecksTheName) {
  struct Case {
    std::string name;
    std::optional<std::string> accepted;
  };
  const Case cases[] = {
      {"french", "french"},
      {"  ja-JP \t", "ja-JP"},
      {"pt_BR-2", "pt_BR-2"},
      {std::string(64, 'a'), std::string(64, 'a')},
      {std::string(65, 'a'), std::nullopt},
      {"", ""},
      {"   ", ""},
      {"fr.x", std::nullopt},
      {"fr/../x", std::nullopt},
      {"two words", std::nullopt},
      {"fran\xc3\xa7" "ais", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(accepted_protocol_language_name(c.name), c.accepted) << c.name;
}

class LanguageFamilyTest : public FamilyRoutesTest {
 protected:
  admin_http::AdminResponse put(std::string body, std::optional<std::string> if_match) {
    return call(handlers, "PUT", kRouteProtocolLanguage, std::move(body), std::move(if_match));
  }
};

TEST_F(LanguageFamilyTest, StoresTheTrimmedNameUnderTheRevision) {
  const std::string revision = record_revision();
  const auto saved = put(R"({"name":"  french ","note":"x"})", "\"" + revision + "\"");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.body, R"({"revision":)" + record_revision() + R"(,"name":"french"})");
  EXPECT_EQ(stored().settings.protocol_language_name, "french");
  EXPECT_EQ(call(handlers, "GET", kRouteProtocolLanguage).body, saved.body);
  // The same revision again is stale.
  EXPECT_EQ(put(R"({"name":""})", "\"" + revision + "\"").status, 412);
  // Empty switches back to the built-in texts.
  const auto cleared = put(R"({"name":"   "})", "\"" + record_revision() + "\"");
  EXPECT_EQ(cleared.status, 200) << cleared.body;
  EXPECT_EQ(stored().settings.protocol_language_name, "");
}

TEST_F(LanguageFamilyTest, RefusalsLeaveTheRecordAlone) {
  const auto before = stored().revision;
  const std::string current = "\"" + record_revision() + "\"";
  struct Case {
    std::string body;
    std::optional<std::string> if_match;
    int status;
    std::string reply;
  };
  const Case cases[] = {
      {R"({"name":"fr.x"})", std::nullopt, 428, R"({"error":"if_match_required"})"},
      {R"({"name":")" + std::string(65, 'a') + "\"}", current, 422, R"({"error":"invalid_protocol_language_name"})"},
      {R"({"name":"fr.x"})", current, 422, R"({"error":"invalid_protocol_language_name"})"},
      {R"({"name":"two words"})", current, 422, R"({"error":"invalid_protocol_language_name"})"},
      {R"({})", current, 422, "*"},
  };
  for (const auto& c : cases) {
    const auto reply = put(c.body, c.if_match);
    EXPECT_EQ(reply.status, c.status) << c.body;
    if (c.reply != "*") {
      EXPECT_EQ(reply.body, c.reply) << c.body;
    }
  }
  EXPECT_EQ(stored().revision, before);
  EXPECT_EQ(call(handlers, "PUT", kRouteProtocolLanguage, R"({"name":"x"})", current, false).status, 401);
}

TEST_F(LanguageFamilyTest, ASavedNameIsInstalled) {
  std::vector<std::string> installed;
  admin_http::Router router;
  add_protocol_language_family(router);
  router.extension(control);
  router.extension(std::make_shared<const ProtocolLanguageInstaller>(
      ProtocolLanguageInstaller{[&](std::string_view name) { installed.emplace_back(name); }}));
  const auto service = std::move(router).into_service();
  ASSERT_EQ(call(service, "PUT", kRouteProtocolLanguage, R"({"name":" de "})", "\"" + record_revision() + "\"").status,
            200);
  // A refused change installs nothing.
  EXPECT_EQ(call(service, "PUT", kRouteProtocolLanguage, R"({"name":"d e"})", "\"" + record_revision() + "\"").status,
            422);
  EXPECT_EQ(installed, (std::vector<std::string>{"de"}));
}

TEST_F(LanguageFamilyTest, TheTemplateDocument) {
  const auto reply = call(handlers, "GET", kRouteProtocolLanguageTemplate);
  ASSERT_EQ(reply.status, 200);
  auto document = json::parse_to_value(reply.body);
  ASSERT_TRUE(document && document->is_object()) << reply.body;
  const auto& object = document->as_object();
  EXPECT_EQ(reply.body.find(R"({"suggestedFileName":"template.lng","directory":"languages","template":")"), 0u);
  const std::string text(object.at("template").as_string());
  EXPECT_TRUE(text.starts_with("; ")) << text.substr(0, 80);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_NE(text.find("\n\n[Users]\n"), std::string::npos);
  EXPECT_NE(text.find("\nWHOIS_OFFLINE=user is not online\n"), std::string::npos);
  EXPECT_EQ(call(handlers, "GET", kRouteProtocolLanguageTemplate, {}, std::nullopt, false).status, 401);
}

}  // namespace
}  // namespace korvane::admin_settings_families
