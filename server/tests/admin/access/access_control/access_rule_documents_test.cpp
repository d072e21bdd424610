// The bodies of the access-rule routes as the reader takes them.

#include "admin/access/access_control/access_rule_documents.hpp"

#include <gtest/gtest.h>

#include "base/json/request_body.hpp"

namespace korvane::admin_access_control {
namespace {

constexpr const char* kData = "Failed to deserialize the JSON body into the target type: ";

TEST(AccessRuleDocuments, CreateAndUpdate) {
  const auto two = json::read_request_body<CreateDocument>("application/json", R"(["a.example","deny-always"])");
  ASSERT_TRUE(two);
  EXPECT_TRUE(two->enabled);
  const auto skipped =
      json::read_request_body<CreateDocument>("application/json", R"({"value":"v","action":"DENY-ALWAYS","x":{}})");
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->action, "DENY-ALWAYS");

  struct Case {
    const char* body;
    const char* text;
  };
  const Case create_cases[] = {
      {R"({"value":"v"})", "missing field `action` at line 1 column 13"},
      {R"({"action":"deny-always"})", "missing field `value` at line 1 column 24"},
      {R"(["v"])", "invalid length 1, expected struct CreateDocument with 3 elements at line 1 column 5"},
      {R"({"value":"v","action":"deny-always","enabled":null})", "enabled: invalid type: null, expected a boolean at line 1 column 50"},
  };
  for (const auto& c : create_cases) {
    const auto read = json::read_request_body<CreateDocument>("application/json", c.body);
    ASSERT_FALSE(read) << c.body;
    EXPECT_EQ(read.error().text, std::string(kData) + c.text);
  }
  const Case update_cases[] = {
      {"{}", "missing field `enabled` at line 1 column 2"},
      {R"({"enabled":"yes"})", "enabled: invalid type: string \"yes\", expected a boolean at line 1 column 16"},
  };
  for (const auto& c : update_cases) {
    const auto read = json::read_request_body<UpdateDocument>("application/json", c.body);
    ASSERT_FALSE(read) << c.body;
    EXPECT_EQ(read.error().text, std::string(kData) + c.text);
  }
  EXPECT_TRUE(json::read_request_body<UpdateDocument>("application/json", R"({"x":1,"enabled":false})"));
}

}  // namespace
}  // namespace korvane::admin_access_control
