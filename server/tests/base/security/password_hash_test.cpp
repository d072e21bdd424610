#include "base/security/password_hash.hpp"

#include <argon2.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::security {
namespace {

// Argon2 costs 19 MiB and two passes per call, so the hashes are made once for the suite.
class PasswordHashTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    own_ = new std::string(hash_password("correct horse").value());
    other_params_ = new std::string(hash_with(Argon2_id, 65536, 3, "other params"));
    argon2i_ = new std::string(hash_with(Argon2_i, 1024, 1, "older variant"));
  }
  static void TearDownTestSuite() {
    delete own_;
    delete other_params_;
    delete argon2i_;
  }

  static std::string hash_with(argon2_type type, std::uint32_t memory_kib, std::uint32_t passes,
                               std::string_view password) {
    const std::array<unsigned char, 16> salt{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::array<char, 160> encoded{};
    const int result = argon2_hash(passes, memory_kib, 1, password.data(), password.size(),
                                   salt.data(), salt.size(), nullptr, 32, encoded.data(),
                                   encoded.size(), type, ARGON2_VERSION_13);
    EXPECT_EQ(result, ARGON2_OK);
    return encoded.data();
  }

  static std::string* own_;
  static std::string* other_params_;
  static std::string* argon2i_;
};

std::string* PasswordHashTest::own_ = nullptr;
std::string* PasswordHashTest::other_params_ = nullptr;
std::string* PasswordHashTest::argon2i_ = nullptr;

TEST_F(PasswordHashTest, WritesTheFixedParametersAndAFreshSalt) {
  EXPECT_EQ(own_->size(), kPasswordHashTextLength);
  EXPECT_TRUE(own_->starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << *own_;
  const auto second = hash_password("correct horse");
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*second, *own_);
  EXPECT_EQ(verify_password_hash(*second, "correct horse"), true);
}

// The quick hash keeps every field but the costs, so the ordinary check verifies it and the
// own-form test tells it from a full-cost hash.
TEST_F(PasswordHashTest, TheQuickHashVerifiesAndIsNotTheOwnForm) {
  const auto quick = quick_hash_password("correct horse");
  ASSERT_TRUE(quick.has_value());
  EXPECT_TRUE(quick->starts_with("$argon2id$v=19$m=64,t=1,p=1$")) << *quick;
  const auto parsed = parse_password_hash(*quick);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->salt->size(), 22u);
  EXPECT_EQ(parsed->hash->size(), 43u);
  EXPECT_FALSE(is_own_argon2id_hash(*parsed));
  EXPECT_TRUE(is_own_argon2id_hash(parse_password_hash(*own_).value()));
  EXPECT_NE(quick_hash_password("correct horse").value(), *quick);
  EXPECT_EQ(verify_password_hash(*quick, "correct horse"), true);
  EXPECT_EQ(verify_password_hash(*quick, "Correct horse"), false);
}

TEST_F(PasswordHashTest, VerifiesByTheStoredStringsOwnFields) {
  std::string flipped = *own_;
  char& inside_output = flipped[flipped.size() - 10];
  inside_output = inside_output == 'A' ? 'B' : 'A';
  std::string other_version = *own_;
  other_version.replace(other_version.find("v=19"), 4, "v=18");
  std::string short_output = own_->substr(0, own_->rfind('$') + 1) + "AAAAAAAAAAA";  // 8 bytes
  const auto with_parameters = [](std::string_view parameters) {
    std::string text = *own_;
    return text.replace(text.find("m=19456,t=2,p=1"), 15, parameters);
  };
  struct Case {
    std::string stored;
    std::string_view candidate;
    bool expected;
  };
  const std::vector<Case> cases{
      {*own_, "correct horse", true},
      {*own_, "Correct horse", false},
      {*own_, "", false},
      {*other_params_, "other params", true},
      {*argon2i_, "older variant", true},
      {flipped, "correct horse", false},
      {other_version, "correct horse", false},
      {short_output, "correct horse", false},
      {with_parameters("p=1,t=2,m=19456"), "correct horse", true},
      {with_parameters("t=2,m=19456,p=1"), "Correct horse", false},
      {with_parameters("m=19456,t=2,t=2"), "correct horse", false},
      {with_parameters("m=19456,t=2,p=1,x=1"), "correct horse", false},
      {"$argon2id$v=19$m=19456,t=2,p=1", "correct horse", false},
      {"$pbkdf2-sha256$i=29000$N2bMGSPknBGCcI6xdg7hnA$GYOs2v8Kt1lm0mAJWfJvMFbnh9TnY2s3qJ7GHdhRQC0",
       "correct horse", false},
      {"$argon2x$v=19$m=19456,t=2,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNo", "correct horse", false},
  };
  for (const auto& c : cases) {
    const auto result = verify_password_hash(c.stored, c.candidate);
    ASSERT_TRUE(result.has_value()) << c.stored;
    EXPECT_EQ(*result, c.expected) << c.stored << " / " << c.candidate;
  }
  const protocol::SecretBytes secret(protocol::Bytes::copy_of("correct horse"));
  EXPECT_EQ(verify_password_hash(*own_, secret), true);
}

TEST(VerifyPasswordHash, RefusesStringsThatAreNoPhcString) {
  const std::vector<std::string_view> damaged{
      "plainword",
      "",
      "$",
      "$argon2id$",
      "$Argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHQ$aGFzaA",
      "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHQ$aGFz*A",
      "$argon2id$v=x$m=19456$c2FsdHNhbHQ$aGFzaA",
      "$argon2id$v=19$m=19456,t$c2FsdHNhbHQ$aGFzaA",
      "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHQ$aGFzaA$extra",
      "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHQ$aGFza",  // 5 characters hold no whole byte
  };
  for (const std::string_view stored : damaged) {
    const auto result = verify_password_hash(stored, "x");
    ASSERT_FALSE(result.has_value()) << stored;
    EXPECT_EQ(result.error().kind(), db::StoreErrorKind::InvalidStoredAccount);
  }
}

TEST(ParsePasswordHash, SplitsTheFields) {
  const auto parsed = parse_password_hash("$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHQ$aGFzaA");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->algorithm, "argon2id");
  EXPECT_EQ(parsed->version, 19u);
  EXPECT_EQ(parsed->parameters,
            (std::vector<PhcParameter>{{"m", "19456"}, {"t", "2"}, {"p", "1"}}));
  EXPECT_EQ(parsed->salt, "c2FsdHNhbHQ");
  EXPECT_EQ(parsed->hash, "aGFzaA");

  const auto bare = parse_password_hash("$scrypt$ln=15,r=8,p=1$c2FsdA");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->version, std::nullopt);
  EXPECT_EQ(bare->salt, "c2FsdA");
  EXPECT_EQ(bare->hash, std::nullopt);
}

}  // namespace
}  // namespace korvane::security
