#include "storage/points/account_credential.hpp"

#include <string>

#include <gtest/gtest.h>

#include "base/security/password_hash.hpp"

namespace korvane::points {
namespace {

using db::StoreErrorKind;

// Every refusal comes before the hash, so these cases cost nothing.
TEST(AccountCredential, RefusesBadNamesBeforePasswordsAndBadPasswordsBeforeHashing) {
  struct Case {
    const char* name;
    std::string user;
    std::string password;
    StoreErrorKind error;
  };
  const Case cases[] = {
      {"empty password", "admin", "", StoreErrorKind::InvalidPassword},
      {"1025 bytes", "admin", std::string(1025, 'a'), StoreErrorKind::InvalidPassword},
      {"342 three-byte characters", "admin", [] {
         std::string s;
         for (int i = 0; i < 342; ++i) s += "\xE3\x81\x82";
         return s;
       }(),
       StoreErrorKind::InvalidPassword},
      {"tab", "admin", "a\tb", StoreErrorKind::InvalidPassword},
      {"DEL", "admin", "a\x7F", StoreErrorKind::InvalidPassword},
      {"U+0085", "admin", "a\xC2\x85", StoreErrorKind::InvalidPassword},
      {"U+009F", "admin", "a\xC2\x9F", StoreErrorKind::InvalidPassword},
      {"bad name and bad password", "a b", "", StoreErrorKind::InvalidAccountInput},
      {"empty name", "", "secret", StoreErrorKind::InvalidAccountInput},
      {"51-byte name", std::string(51, 'a'), "secret", StoreErrorKind::InvalidAccountInput},
      {"rtf in mixed case", "x{\\RtF1", "secret", StoreErrorKind::InvalidAccountInput},
      {"address pattern", "192.168.*.*", "secret", StoreErrorKind::InvalidAccountInput},
      {"emoji", "a\xF0\x9F\x98\x80", "secret", StoreErrorKind::InvalidAccountInput},
  };
  for (const auto& c : cases) {
    auto prepared = prepare_account_credential(c.user, c.password);
    ASSERT_FALSE(prepared.has_value()) << c.name;
    EXPECT_EQ(prepared.error().kind(), c.error) << c.name;
  }
}

TEST(AccountCredential, KeepsTheNameAsGivenAndHashesWithAFreshSalt) {
  // A 1024-byte password with a space, "!", U+00A0 and a Japanese name CP932 can encode.
  std::string password = "a b!\xC2\xA0";
  password.resize(1024, 'x');
  const std::string name = "Admin\xE3\x81\x82";
  auto first = prepare_account_credential(name, password);
  auto second = prepare_account_credential(name, password);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(first->user_name, name);
  EXPECT_NE(first->password_hash, second->password_hash);
  EXPECT_TRUE(security::verify_password_hash(first->password_hash, password).value_or(false));
  EXPECT_TRUE(security::verify_password_hash(second->password_hash, password).value_or(false));
}

}  // namespace
}  // namespace korvane::points
