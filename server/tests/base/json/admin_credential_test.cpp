// The stored administrator credential: compact writer, both keys required, repeated keys
// refused, other keys skipped.

#include <gtest/gtest.h>

#include "base/json/records/admin_credential.hpp"

namespace korvane::json {
namespace {

TEST(StoredAdminCredential, RoundTripAndRefusals) {
  const StoredAdminCredential credential{"admin", "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA"};
  const std::string text = serialize_stored_admin_credential(credential).value();
  EXPECT_EQ(text,
            R"({"username":"admin","passwordHash":"$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA"})");
  EXPECT_EQ(read_stored_admin_credential(text).value(), credential);

  // Accepted texts give the record {"u", "h"}; the others their refusal.
  struct Case {
    std::string text;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases = {
      {R"({"passwordHash":"h","extra":[1],"username":"u"})", std::nullopt},
      {R"(["u","h"])", std::nullopt},
      {R"({"username":"u"})", "missing field `passwordHash` at line 1 column 16"},
      {R"({"username":"u","username":"u","passwordHash":"h"})",
       "duplicate field `username` at line 1 column 26"},
      {R"({"username":"u","passwordHash":null})",
       "invalid type: null, expected a string at line 1 column 35"},
      {R"(["u"])",
       "invalid length 1, expected struct StoredAdminCredential with 2 elements at line 1 column 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_stored_admin_credential(c.text);
    if (!c.refusal) {
      ASSERT_TRUE(read.has_value()) << read.error().text();
      EXPECT_EQ(*read, (StoredAdminCredential{"u", "h"}));
      continue;
    }
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().text(), *c.refusal);
  }
}

}  // namespace
}  // namespace korvane::json
