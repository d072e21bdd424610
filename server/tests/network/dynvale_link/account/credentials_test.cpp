// The link's sealed texts and the account credentials opened from them, and the halt after
// rejected credentials that only marks the account still stored.

#include "network/dynvale_link/account/credentials.hpp"

#include "account_test_support.hpp"
#include "base64.hpp"

namespace korvane::dynvale_account {
namespace {

class CredentialsTest : public testing::LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    make_link();
  }
};

TEST_F(CredentialsTest, SealedTextsOpenOnlyWhenWhole) {
  const auto sealed = seal_secret_text(*link, "s3cret");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->find("s3cret"), std::string::npos);
  EXPECT_EQ(open_secret_text(*link, *sealed)->expose().view(), "s3cret");
  EXPECT_NE(*seal_secret_text(*link, "s3cret"), *sealed);  // a fresh nonce each time

  std::string flipped = *encoding::decode_base64(*sealed);
  flipped.back() = static_cast<char>(flipped.back() ^ 1);
  const std::vector<std::pair<const char*, std::string>> broken{
      {"fewer than 16 Base64 characters", encoding::encode_base64(std::string(11, 'k'))},
      {"not Base64", "***"},
      {"altered", encoding::encode_base64(flipped)},
  };
  for (const auto& [name, text] : broken) {
    const auto opened = open_secret_text(*link, text);
    ASSERT_FALSE(opened) << name;
    EXPECT_EQ(opened.error().kind, DynvaleErrorKind::Storage) << name;
  }
}

TEST_F(CredentialsTest, AccountPasswordMustBeUtf8) {
  const auto good = load_account_credentials(*link, {"a@example.com", *seal_secret_text(*link, "pw")});
  ASSERT_TRUE(good);
  EXPECT_EQ(good->email, "a@example.com");
  EXPECT_EQ(good->password.expose().view(), "pw");
  const auto bad = load_account_credentials(*link, {"a@example.com", *seal_secret_text(*link, "\xff\xfe")});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, DynvaleErrorKind::Storage);
}

TEST_F(CredentialsTest, RejectedCredentialsHaltOnlyTheStoredAccount) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::string rejected;
    std::optional<std::string> halted;
  };
  const Case cases[] = {
      {"the stored account", "a@example.com", "a@example.com", "badauth"},
      {"replaced meanwhile", "b@example.com", "a@example.com", std::nullopt},
      {"other letter case", "A@example.com", "a@example.com", std::nullopt},
      {"no account", std::nullopt, "a@example.com", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoredLink state;
    if (c.stored) state.account = dynvale_store::StoredAccount{*c.stored, "sealed"};
    ASSERT_TRUE(store_link_state(*link, state));
    ASSERT_TRUE(halt_on_rejected_credentials(*link, c.rejected));
    EXPECT_EQ(this->state().halted, c.halted);
    EXPECT_EQ(link->halt_reason().has_value(), c.halted.has_value());
  }
}

}  // namespace
}  // namespace korvane::dynvale_account
