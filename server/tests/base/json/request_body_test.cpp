// The Content-Type rule and the status of each kind of refusal.

#include <gtest/gtest.h>

#include "base/json/request_body.hpp"
#include "test_records.hpp"

namespace korvane::json {
namespace {

TEST(RequestBody, ContentTypeRule) {
  struct Case {
    std::string_view content_type;
    bool json;
  };
  const std::vector<Case> cases = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"Application/JSON", true},
      {"application/problem+json; charset=utf-8", true},
      {"application/vnd.korvane+JSON", true},
      {" application/json ", true},
      {"application/jsonx", false},
      {"application/json-patch", false},
      {"application/+json", false},
      {"text/json", false},
      {"text/plain", false},
      {"application", false},
      {"application/json x", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_type);
    EXPECT_EQ(is_json_content_type(c.content_type), c.json);
  }
}

TEST(RequestBody, StatusOfEachRefusal) {
  struct Case {
    std::string_view content_type;
    std::string_view body;
    int status;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      // Without a JSON type the body is not read, even when it is broken.
      {"text/plain", "{", 415, "Expected request with `Content-Type: application/json`"},
      {"", "{\"exposure\":\"lan\"}", 415, "Expected request with `Content-Type: application/json`"},
      {"application/json", "{", 400,
       "Failed to parse the request body as JSON: EOF while parsing an object at line 1 column 1"},
      {"application/json", "{}", 422,
       "Failed to deserialize the JSON body into the target type: missing field `exposure` at "
       "line 1 column 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto result = read_request_body<testing::Access>(c.content_type, c.body);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().status, c.status);
    EXPECT_EQ(result.error().text, c.text);
  }
  EXPECT_TRUE(read_request_body<testing::Access>("application/json", "{\"exposure\":\"lan\"}").has_value());
}

}  // namespace
}  // namespace korvane::json
