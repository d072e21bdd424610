#include "base/security/credential_form.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "storage/accounts/credentials/password_kind.hpp"
#include "base/security/password_hash.hpp"

namespace korvane::security {
namespace {

std::string_view view(const protocol::SecretBytes& secret) { return secret.expose().view(); }

// One password for every first character of the first digest, so every row of the length table
// is exercised; the forms were computed independently of this code.
TEST(SlavanapEncodePassword, MatchesKnownFormsForEveryLength) {
  struct Case {
    std::string_view password;
    std::string_view form;
  };
  const std::vector<Case> cases{
      {"abc", "mnodcnpgnfjlebgf"},
      {"", "kepkbpilolhglmj"},
      {"pw21", "hhhgcphgkkoefnahplbnkjn"},
      {"pw0", "nnhbnkjnohmddpnppklhjkcp"},
      {"pw25", "hnniofgcdicbaijankfnl"},
      {"pw8", "naiaecphbpcgidepjbdkfe"},
      {"pw10", "eapafflicbgkgkhhp"},
      {"pw5", "edkpamdckppnbcenkk"},
      {"pw1", "fgilcnbeldlpjde"},
      {"pw12", "hldddbicpjgffdai"},
      {"pw11", "lleghdkmldemdpi"},
      {"pw6", "iodgipblagbeimmfgmgnmn"},
      {"pw53", "hlgccekadgcgcbgdcpa"},
      {"pw43", "dgangemckfhgcmcaipda"},
      {"pw22", "nkkcfpfljdmefppm"},
      {"pw7", "oabiggahbfcanmamagjpdll"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(view(slavanap_encode_password(c.password)), c.form) << c.password;
  }
}

TEST(EncodeLinkPassword, ChoosesTheFormByFlag) {
  EXPECT_EQ(view(encode_link_password("abc", true)), "mnodcnpgnfjlebgf");
  EXPECT_EQ(view(encode_link_password("abc", false)), "abc");
  EXPECT_EQ(view(encode_link_password("", false)), "");
  EXPECT_EQ(view(encode_link_password_unless_raw("abc", true)), "abc");
  EXPECT_EQ(view(encode_link_password_unless_raw("abc", false)), "mnodcnpgnfjlebgf");
  const protocol::SecretBytes secret(protocol::Bytes::copy_of("abc"));
  EXPECT_EQ(view(encode_link_password(secret, true)), "mnodcnpgnfjlebgf");
}

TEST(IsSlavanapEmptyPasswordHash, RecognisesOnlyTheEmptyForm) {
  const auto empty_hash = hash_password(slavanap_encode_password(std::string_view()));
  const auto other_hash = hash_password(slavanap_encode_password("abc"));
  ASSERT_TRUE(empty_hash.has_value());
  ASSERT_TRUE(other_hash.has_value());
  EXPECT_EQ(is_slavanap_empty_password_hash(*empty_hash, true), true);
  EXPECT_EQ(is_slavanap_empty_password_hash(*other_hash, true), false);
  // A raw account is never looked at, not even when its hash is unreadable.
  EXPECT_EQ(is_slavanap_empty_password_hash(*empty_hash, false), false);
  EXPECT_EQ(is_slavanap_empty_password_hash("plainword", false), false);
  const auto damaged = is_slavanap_empty_password_hash("plainword", true);
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().kind(), db::StoreErrorKind::InvalidStoredAccount);
}

TEST(CheckPasswordKind, AcceptsNormalAndGeneratedUnlessRefused) {
  struct Case {
    std::string_view kind;
    bool refuse_generated;
    bool accepted;
  };
  const std::vector<Case> cases{
      {"normal", false, true},     {"normal", true, true},     {"generated", false, true},
      {"generated", true, false},  {"Normal", false, false},   {"", false, false},
      {"normal ", false, false},
  };
  for (const auto& c : cases) {
    const auto result = accounts::check_password_kind(c.kind, c.refuse_generated);
    EXPECT_EQ(result.has_value(), c.accepted) << c.kind << " refuse=" << c.refuse_generated;
    if (!result) {
      EXPECT_EQ(result.error().kind(), db::StoreErrorKind::InvalidStoredAccount);
    }
  }
}

TEST(CredentialEncodingText, NamesBothForms) {
  EXPECT_EQ(credential_encoding_text(true), "slavanap_encoded");
  EXPECT_EQ(credential_encoding_text(false), "raw");
}

}  // namespace
}  // namespace korvane::security
