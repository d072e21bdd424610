#include "base/security/cryptid_password_check.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include <gtest/gtest.h>

#include "../../storage/db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "base/security/application_secret.hpp"
#include "base/security/cryptid_transform.hpp"
#include "base/security/sealed_value.hpp"

namespace korvane::security {
namespace {

using db::testing::TempDatabase;

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

class CryptidCheckTest : public ::testing::Test {
 protected:
  CryptidCheckTest() : database_(db::schema::open_main_database(temp_.path()).value()) {}

  void set_section(std::string_view json) {
    db::Connection c = temp_.connect();
    auto done = db::execute_statement(
        c,
        "INSERT INTO app_settings (section, revision, json_value, updated_at, updated_by) VALUES "
        "('facenap_compat', 1, ?1, 'x', 'test') ON CONFLICT(section) DO UPDATE SET json_value = ?1",
        {json});
    ASSERT_TRUE(done.has_value()) << done.error().to_string();
  }

  std::string sealed_key(std::string_view key_text) {
    auto key = load_or_create_application_secret(database_);
    EXPECT_TRUE(key.has_value());
    auto sealed = seal_with_application_key(*key, key_text);
    EXPECT_TRUE(sealed.has_value());
    return base64(std::string_view(reinterpret_cast<const char*>(sealed->bytes().data()),
                                   sealed->bytes().size()));
  }

  void enable_with_key(std::string_view stored_key, std::string_view enabled = "true") {
    set_section(std::string(R"({"cryptidLoginEnabled":)") + std::string(enabled) +
                R"(,"cryptidKey":")" + std::string(stored_key) + R"("})");
  }

  std::expected<bool, db::StoreError> check(std::string_view candidate, std::string_view stored) {
    return check_cryptid_password(database_, candidate, stored, diagnostics_);
  }

  TempDatabase temp_;
  db::MainDatabase database_;
  std::ostringstream diagnostics_;
};

TEST_F(CryptidCheckTest, MatchesTheTransformOfTheCandidate) {
  enable_with_key(sealed_key("facenap key"));
  const auto form = apply_cryptid_transform("Alice", "facenap key");
  ASSERT_TRUE(form.has_value());
  const std::string_view text = form->expose().view();
  EXPECT_EQ(check("Alice", text), true);
  EXPECT_EQ(check("alice", text), false);                            // no case folding
  EXPECT_EQ(check("Alice", text.substr(0, text.size() - 1)), false);  // length differs
  EXPECT_EQ(check("Alice", std::string(text) + "="), false);
  EXPECT_EQ(check("\xF0\x9F\x98\x80", text), false);               // not CP932: no match
  EXPECT_TRUE(diagnostics_.str().empty());
}

TEST_F(CryptidCheckTest, DisabledOrUnconfiguredIsFalseWithoutTheKey) {
  struct Case {
    const char* name;
    const char* json;
  };
  const Case cases[] = {
      {"no key", R"({"cryptidLoginEnabled":true})"},
      {"empty key", R"({"cryptidLoginEnabled":true,"cryptidKey":""})"},
      {"key not a string", R"({"cryptidLoginEnabled":true,"cryptidKey":5})"},
      {"enabled as a string", R"({"cryptidLoginEnabled":"true","cryptidKey":"!!"})"},
      {"disabled", R"({"cryptidLoginEnabled":false,"cryptidKey":"!!"})"},
  };
  for (const Case& c : cases) {
    set_section(c.json);
    EXPECT_EQ(check("Alice", "x"), false) << c.name;
  }
  db::Connection conn = temp_.connect();
  EXPECT_EQ(db::testing::count(conn, "SELECT COUNT(*) FROM application_secrets"), 0)
      << "the application key must not be touched";
  EXPECT_TRUE(diagnostics_.str().empty());
}

TEST_F(CryptidCheckTest, MissingOrUnreadableSectionCountsAsEmpty) {
  EXPECT_EQ(check("Alice", "x"), false);
  EXPECT_TRUE(diagnostics_.str().empty());
  set_section("[1,2]");
  EXPECT_EQ(check("Alice", "x"), false);
  set_section("not json");
  EXPECT_EQ(check("Alice", "x"), false);
  EXPECT_EQ(diagnostics_.str(), std::string(kFacenapCompatInvalidLine) + "\n" +
                                    std::string(kFacenapCompatInvalidLine) + "\n");
}

TEST_F(CryptidCheckTest, UnusableStoredKeyIsInvalidCiphertext) {
  const std::string good = sealed_key("k");
  std::string flipped = good;
  flipped[5] = flipped[5] == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    std::string stored;
  };
  const Case cases[] = {
      {"not base64", "!!!!"},
      {"missing padding", good.substr(0, good.size() - 1)},
      {"flipped", flipped},
      {"too short", base64("short")},
      {"sealed non-UTF-8", sealed_key("\xFF\xFE")},
  };
  for (const Case& c : cases) {
    enable_with_key(c.stored);
    auto checked = check("Alice", "x");
    ASSERT_FALSE(checked.has_value()) << c.name;
    EXPECT_EQ(checked.error().kind(), db::StoreErrorKind::InvalidCiphertext) << c.name;
  }
}

TEST_F(CryptidCheckTest, TheLoginCheckAnswersFalseAndReportsStorageTrouble) {
  const std::string good = sealed_key("facenap key");
  const auto form = apply_cryptid_transform("Alice", "facenap key");
  ASSERT_TRUE(form.has_value());
  const std::string typed(form->expose().view());
  const std::string storage_line = std::string(kFacenapCryptidStorageLine) + "\n";
  std::string other_case = typed;
  const auto letter = std::find_if(other_case.begin(), other_case.end(), [](char ch) { return std::isalpha(ch) != 0; });
  ASSERT_NE(letter, other_case.end());
  *letter = static_cast<char>(std::islower(*letter) != 0 ? std::toupper(*letter) : std::tolower(*letter));
  struct Case {
    const char* name;
    std::string section;
    std::string typed;
    bool accepted;
    std::string lines;  // what one attempt writes
  };
  const Case cases[] = {
      {"the CryptID of the name", R"({"cryptidLoginEnabled":true,"cryptidKey":")" + good + R"("})", typed, true, ""},
      {"another letter case", R"({"cryptidLoginEnabled":true,"cryptidKey":")" + good + R"("})", other_case, false,
       ""},
      {"disabled", R"({"cryptidLoginEnabled":false,"cryptidKey":")" + good + R"("})", typed, false, ""},
      {"key not Base64", R"({"cryptidLoginEnabled":true,"cryptidKey":"not base64!"})", typed, false, storage_line},
      {"key not sealed here", R"({"cryptidLoginEnabled":true,"cryptidKey":")" + base64(std::string(40, 'k')) + R"("})",
       typed, false, storage_line},
      {"section not an object", "[]", typed, false, std::string(kFacenapCompatInvalidLine) + "\n"},
  };
  for (const Case& c : cases) {
    set_section(c.section);
    for (int attempt = 0; attempt < 2; ++attempt) {
      diagnostics_.str("");
      EXPECT_EQ(check_facenap_cryptid_login(database_, "Alice", c.typed, diagnostics_), c.accepted) << c.name;
      EXPECT_EQ(diagnostics_.str(), c.lines) << c.name << ", attempt " << attempt;
    }
  }
  EXPECT_EQ(diagnostics_.str().find("facenap key"), std::string::npos);
}

TEST(DecodeCryptidBase64, IsCanonical) {
  struct Case {
    std::string_view text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", std::string()},
      {"YQ==", std::string("a")},
      {"YWI=", std::string("ab")},
      {"YWJj", std::string("abc")},
      {"+/+/", std::string("\xFB\xFF\xBF")},
      {"YQ", std::nullopt},       // missing padding
      {"YQ=", std::nullopt},
      {"YR==", std::nullopt},     // non-zero trailing bits
      {"YWJ=", std::nullopt},
      {"YWJj====", std::nullopt}, // superfluous padding
      {"Y=Jj", std::nullopt},
      {"YW-j", std::nullopt},     // URL-safe alphabet is not accepted
      {"YWJj\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_cryptid_base64(c.text), c.bytes) << c.text;
}

}  // namespace
}  // namespace korvane::security
