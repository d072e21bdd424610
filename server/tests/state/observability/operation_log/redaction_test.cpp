// Redaction: secret keys at any depth, and inline secrets in free text.

#include "state/observability/operation_log/redaction.hpp"

#include <gtest/gtest.h>

#include "base/json/value_tree.hpp"

namespace korvane::operation_log {
namespace {

TEST(Redaction, ScrubsInlineSecretsFromFreeText) {
  struct Case {
    std::string text;
    std::string scrubbed;
  };
  const std::vector<Case> cases = {
      {"token=abc, next", "token=[REDACTED], next"},
      {"Password : abc def", "Password : [REDACTED] def"},
      {"password = x, token:y", "password = [REDACTED], token:[REDACTED]"},
      {"authorization: Bearer abc def", "authorization: [REDACTED]"},
      {"Authorization: Basic dXNlcjpwdw== more", "Authorization: [REDACTED]"},
      {"sent cookie=a; b=c", "sent cookie=[REDACTED]"},
      {"mypassword=abc", "mypassword=[REDACTED]"},
      {"passwords: abc", "passwords: abc"},
      {"token=a\tb c", "token=[REDACTED] c"},
      {"password=", "password=[REDACTED]"},
      {"link_secret=s1;x", "link_secret=[REDACTED];x"},
      {"api-key:k path=/x search = y", "api-key:[REDACTED] path=[REDACTED] search = [REDACTED]"},
      {"nothing to hide", "nothing to hide"},
  };
  for (const Case& c : cases) EXPECT_EQ(scrub_secret_text(c.text), c.scrubbed) << c.text;
}

TEST(Redaction, SecretKeysAreNormalisedBeforeTheyAreCompared) {
  struct Case {
    std::string key;
    bool secret;
  };
  const std::vector<Case> cases = {
      {"password", true}, {"Api-Key", true},    {"API_KEY", true},     {"apiKey", true},
      {"x-api-key", false}, {"authToken", false}, {"link.secret", true}, {"user", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_secret_key(c.key), c.secret) << c.key;
}

TEST(Redaction, ReplacesWholeValuesUnderSecretKeysAndScrubsTheRest) {
  auto value = json::parse_to_value(
      R"({"password":null,"user":"bob","token":{"a":1},"list":[{"Cookie":"c","n":3,"note":"password=abc"}],)"
      R"("x-api-key":"k=1 apikey=zz","count":5,"secret":true})");
  ASSERT_TRUE(value.has_value());
  auto redacted = redact_json_value(std::move(*value), false);
  EXPECT_EQ(json::write_sorted(redacted),
            R"({"count":5,"list":[{"Cookie":"[REDACTED]","n":3,"note":"password=[REDACTED]"}],)"
            R"("password":"[REDACTED]","secret":"[REDACTED]","token":"[REDACTED]","user":"bob",)"
            R"("x-api-key":"k=1 apikey=[REDACTED]"})");
}

}  // namespace
}  // namespace korvane::operation_log
