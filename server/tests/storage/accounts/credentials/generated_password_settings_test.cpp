#include "storage/accounts/credentials/generated_password_settings.hpp"

#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "base/security/application_secret.hpp"
#include "base/security/sealed_value.hpp"

namespace korvane::accounts {
namespace {

using db::testing::TempDatabase;

class GeneratedPasswordSettingsTest : public ::testing::Test {
 protected:
  GeneratedPasswordSettingsTest()
      : database_(db::schema::open_main_database(temp_.path()).value()) {}

  std::int64_t rows() {
    db::Connection c = temp_.connect();
    return db::testing::count(c, "SELECT COUNT(*) FROM generated_password_settings");
  }
  std::int64_t enabled_column() {
    db::Connection c = temp_.connect();
    return db::testing::count(c, "SELECT enabled FROM generated_password_settings");
  }

  TempDatabase temp_;
  db::MainDatabase database_;
};

TEST_F(GeneratedPasswordSettingsTest, EmptyTableReadsAsEnabledAndAbsentWithoutCreating) {
  EXPECT_EQ(generated_passwords_enabled(database_), true);
  EXPECT_EQ(generated_password_settings_exist(database_), false);
  EXPECT_EQ(rows(), 0);
}

TEST_F(GeneratedPasswordSettingsTest, FirstLoadCreatesAnEnabledRowAndKeepsTheSecret) {
  auto first = load_or_create_generated_password_secret(database_);
  ASSERT_TRUE(first.has_value()) << first.error().debug_string();
  EXPECT_EQ(first->size(), kGeneratedPasswordSecretBytes);
  auto second = load_or_create_generated_password_secret(database_);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(enabled_column(), 1);
  EXPECT_EQ(generated_password_settings_exist(database_), true);
  db::Connection c = temp_.connect();
  EXPECT_EQ(
      db::testing::count(c, "SELECT length(secret_ciphertext) FROM generated_password_settings"),
      32 + 28);
  EXPECT_EQ(db::testing::count(c, "SELECT mark_consented FROM generated_password_settings"), 0);
}

TEST_F(GeneratedPasswordSettingsTest, ConcurrentFirstUsesCreateOneRow) {
  std::expected<protocol::SecretBytes, db::StoreError> results[2] = {
      std::unexpected(db::StoreError(db::StoreErrorKind::Storage)),
      std::unexpected(db::StoreError(db::StoreErrorKind::Storage))};
  {
    std::jthread first([&] { results[0] = load_or_create_generated_password_secret(database_); });
    std::jthread second([&] { results[1] = load_or_create_generated_password_secret(database_); });
  }
  ASSERT_TRUE(results[0].has_value()) << results[0].error().debug_string();
  ASSERT_TRUE(results[1].has_value()) << results[1].error().debug_string();
  EXPECT_EQ(*results[0], *results[1]);
  EXPECT_EQ(rows(), 1);
}

TEST_F(GeneratedPasswordSettingsTest, DisablingAnEmptyTableCreatesTheRowThenSwitchesOff) {
  ASSERT_TRUE(set_generated_passwords_enabled(database_, false).has_value());
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(enabled_column(), 0);
  EXPECT_EQ(generated_passwords_enabled(database_), false);
  ASSERT_TRUE(set_generated_passwords_enabled(database_, true).has_value());
  EXPECT_EQ(generated_passwords_enabled(database_), true);
}

TEST_F(GeneratedPasswordSettingsTest, ReplacementNeedsExactly32Bytes) {
  for (std::size_t length : {31u, 33u, 0u}) {
    const std::vector<std::uint8_t> secret(length, 7);
    auto replaced = replace_generated_password_secret(database_, secret);
    ASSERT_FALSE(replaced.has_value()) << length;
    EXPECT_EQ(replaced.error().kind(), db::StoreErrorKind::InvalidStoredSecret);
  }
  EXPECT_EQ(rows(), 0);

  const std::vector<std::uint8_t> secret(32, 0xA5);
  ASSERT_TRUE(replace_generated_password_secret(database_, secret).has_value());
  auto loaded = load_or_create_generated_password_secret(database_);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->expose().view(), std::string(32, '\xA5'));
}

TEST_F(GeneratedPasswordSettingsTest, DamagedStoredSecretFailsEveryCallerAndIsKept) {
  ASSERT_TRUE(load_or_create_generated_password_secret(database_).has_value());
  struct Damage {
    const char* name;
    const char* sql;
  };
  const Damage damages[] = {
      {"one byte flipped",
       "UPDATE generated_password_settings SET secret_ciphertext = CAST("
       "substr(secret_ciphertext, 1, 20) || CASE WHEN substr(secret_ciphertext, 21, 1) = x'5a' "
       "THEN x'5b' ELSE x'5a' END || substr(secret_ciphertext, 22) AS BLOB)"},
      {"shorter than a nonce", "UPDATE generated_password_settings SET secret_ciphertext = x'0102'"},
  };
  const std::vector<std::uint8_t> replacement(32, 1);
  for (const Damage& damage : damages) {
    db::Connection c = temp_.connect();
    db::testing::exec(c, damage.sql);
    auto loaded = load_or_create_generated_password_secret(database_);
    ASSERT_FALSE(loaded.has_value()) << damage.name;
    EXPECT_EQ(loaded.error().kind(), db::StoreErrorKind::InvalidCiphertext) << damage.name;
    auto set = set_generated_passwords_enabled(database_, false);
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().kind(), db::StoreErrorKind::InvalidCiphertext);
    auto replaced = replace_generated_password_secret(database_, replacement);
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error().kind(), db::StoreErrorKind::InvalidCiphertext);
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(enabled_column(), 1) << "the switch must not change";
  }
}

TEST_F(GeneratedPasswordSettingsTest, StoredPlaintextOfAnotherLengthIsInvalidStoredSecret) {
  // A 31-byte plaintext sealed under the store's own key: it opens, but is not a secret.
  ASSERT_TRUE(load_or_create_generated_password_secret(database_).has_value());
  auto key = security::load_or_create_application_secret(database_);
  ASSERT_TRUE(key.has_value());
  auto sealed = security::seal_with_application_key(
      *key, std::string_view("31 bytes of plaintext ..........").substr(0, 31));
  ASSERT_TRUE(sealed.has_value());
  db::Connection c = temp_.connect();
  ASSERT_TRUE(db::execute_statement(c,
                                    "UPDATE generated_password_settings SET secret_ciphertext = ?1",
                                    {sealed->view()})
                  .has_value());
  auto loaded = load_or_create_generated_password_secret(database_);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().kind(), db::StoreErrorKind::InvalidStoredSecret);
}

std::string generated_text(const protocol::SecretBytes& secret) { return std::string(secret.expose().view()); }

std::vector<std::uint8_t> counting_generated_secret() {
  std::vector<std::uint8_t> secret(kGeneratedPasswordSecretBytes);
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i);
  return secret;
}

// Expected values computed outside this code base (Python's hmac and hashlib).
TEST(GeneratedPasswords, MatchIndependentlyComputedValues) {
  const auto secret = counting_generated_secret();
  EXPECT_EQ(generated_text(generate_password(secret, "Alice").value()), "6CHvFwpGRERR");
  EXPECT_EQ(generated_text(generate_password(secret, "bob").value()), "pjxzxjxCxzAt");
  const auto derived = derive_password_secret("correct horse battery");
  ASSERT_TRUE(derived);
  std::string hex;
  for (const char byte : derived->expose().view()) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    hex += kDigits[static_cast<unsigned char>(byte) >> 4];
    hex += kDigits[static_cast<unsigned char>(byte) & 0xF];
  }
  EXPECT_EQ(hex, "4327f89b0ed925d49a318493de1b53a21fd468f405b0f4bbe8fc104f81cb25f9");
  const auto view = derived->expose().view();
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(view.data()), view.size());
  EXPECT_EQ(generated_text(generate_password(bytes, "alice").value()), "b5ac4uH3w39i");
}

TEST(GeneratedPasswords, AreTwelveAlphabetCharactersAndIgnoreLetterCase) {
  const auto secret = counting_generated_secret();
  for (int n = 0; n < 500; ++n) {
    const std::string name = "User" + std::to_string(n);
    const std::string password = generated_text(generate_password(secret, name).value());
    ASSERT_EQ(password.size(), kGeneratedPasswordLength) << name;
    EXPECT_EQ(password.find_first_not_of(kPasswordAlphabet), std::string::npos) << password;
    EXPECT_EQ(password.find_first_of("loIO01"), std::string::npos) << password;
  }
  const std::string mixed = generated_text(generate_password(secret, "ÄlIcE").value());
  EXPECT_EQ(mixed, generated_text(generate_password(secret, "älice").value()));
  EXPECT_NE(mixed, generated_text(generate_password(secret, "alice").value()));
  auto other = secret;
  other[0] ^= 1;
  EXPECT_NE(generated_text(generate_password(other, "alice").value()), generated_text(generate_password(secret, "alice").value()));
}

}  // namespace
}  // namespace korvane::accounts
