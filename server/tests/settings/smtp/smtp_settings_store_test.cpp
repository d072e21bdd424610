#include <vector>

#include <gtest/gtest.h>

#include "../../storage/db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "base/security/application_secret.hpp"
#include "base/security/sealed_value.hpp"
#include "settings/smtp/smtp_password.hpp"
#include "settings/smtp/smtp_settings_row.hpp"
#include "settings/smtp/smtp_test_task.hpp"

namespace korvane::smtp_settings_store {
namespace {

using db::Connection;
using db::MainDatabase;
using db::StoreErrorKind;
using db::testing::TempDatabase;

protocol::SecretBytes secret(std::string_view text) {
  return protocol::SecretBytes(protocol::Bytes::copy_of(text));
}

class RecordingTester : public MailTransport {
 public:
  SmtpOutcome test_connection(const SmtpTransportSettings& settings,
                              const std::optional<protocol::SecretBytes>& password) override {
    ++calls;
    last_settings = settings;
    last_password = password ? std::optional<std::string>(password->expose().to_string())
                              : std::nullopt;
    return SmtpOutcome::Refused;
  }
  SmtpOutcome send_message(const SmtpTransportSettings&, const std::optional<protocol::SecretBytes>&,
                           const MailMessage&) override {
    return SmtpOutcome::Success;
  }
  int calls = 0;
  SmtpTransportSettings last_settings;
  std::optional<std::string> last_password;
};

class SmtpStoreTest : public ::testing::Test {
 protected:
  SmtpStoreTest() : database_(db::schema::open_main_database(temp_.path()).value()) {}

  void insert_row() {
    Connection c = temp_.connect();
    db::testing::exec(
        c,
        "INSERT INTO smtp_settings (singleton, host, port, transport_security, auth_mode, "
        "username, password_ciphertext, sender_address) VALUES (1, 'mail.example', 587, "
        "'starttls', 'username-password', 'bob', NULL, 'noreply@example')");
  }
  void store_password(std::string_view password) {
    auto key = security::load_or_create_application_secret(database_);
    ASSERT_TRUE(key.has_value());
    auto sealed = security::seal_with_application_key(*key, password);
    ASSERT_TRUE(sealed.has_value());
    Connection c = temp_.connect();
    ASSERT_TRUE(db::execute_statement(
                    c, "UPDATE smtp_settings SET password_ciphertext = ?1 WHERE singleton = 1",
                    {sealed->view()})
                    .has_value());
  }
  void store_raw_password_blob(std::string_view hex) {
    Connection c = temp_.connect();
    db::testing::exec(c, std::string("UPDATE smtp_settings SET password_ciphertext = x'") +
                             std::string(hex) + "' WHERE singleton = 1");
  }

  SmtpTestRequest request(SmtpAuthMode mode = SmtpAuthMode::UsernamePassword) {
    return SmtpTestRequest{" mail.example ", 587, SmtpTransportSecurity::Starttls, mode, " bob "};
  }

  TempDatabase temp_;
  MainDatabase database_;
  RecordingTester tester_;
};

TEST_F(SmtpStoreTest, NoRowOrNoPasswordLoadsNone) {
  auto none = load_smtp_password(database_);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  insert_row();
  auto still_none = load_smtp_password(database_);
  ASSERT_TRUE(still_none.has_value());
  EXPECT_FALSE(still_none->has_value());
}

TEST_F(SmtpStoreTest, StoredPasswordOpens) {
  insert_row();
  store_password("hunter2");
  auto loaded = load_smtp_password(database_);
  ASSERT_TRUE(loaded.has_value());
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->expose().view(), "hunter2");
}

TEST_F(SmtpStoreTest, DamagedPasswordIsInvalidCiphertext) {
  insert_row();
  // 11 bytes, then 29 bytes that were never sealed.
  const std::string_view blobs[] = {"0102030405060708090a0b",
                                    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c"};
  for (std::string_view blob : blobs) {
    store_raw_password_blob(blob);
    auto loaded = load_smtp_password(database_);
    ASSERT_FALSE(loaded.has_value()) << blob;
    EXPECT_EQ(loaded.error().kind(), StoreErrorKind::InvalidCiphertext);
  }
}

TEST_F(SmtpStoreTest, SettingsRowReportsOnlyWhetherAPasswordIsStored) {
  insert_row();
  auto read = [&] {
    Connection c = temp_.connect();
    auto row = db::query_single_row(c, kSelectSmtpSettings, {}, map_smtp_settings_row);
    EXPECT_TRUE(row.has_value());
    return row.value_or(SmtpSettingsRow{});
  };
  EXPECT_EQ(read(), (SmtpSettingsRow{"mail.example", 587, "starttls", "username-password", "bob",
                                     false, "noreply@example"}));
  store_raw_password_blob("00");  // would never open, but is configured
  EXPECT_TRUE(read().password_configured);
}

TEST_F(SmtpStoreTest, SettingsRowMapperReportsTheFirstBadColumn) {
  TempDatabase scratch;
  Connection c = scratch.connect();
  auto row = db::query_single_row(c, "SELECT 'h', 'not a port', 'none', 'none', 'u', 0, ''", {},
                                  map_smtp_settings_row);
  ASSERT_FALSE(row.has_value());
  EXPECT_EQ(row.error().column, 1);
}

TEST_F(SmtpStoreTest, TestTaskOutcomes) {
  // Empty table, username-password with a username and no password anywhere.
  EXPECT_EQ(run_smtp_test_task(database_, request(), secret(""), tester_), SmtpOutcome::Incomplete);
  EXPECT_EQ(build_smtp_transport_settings(request(), false), std::unexpected(SmtpIncompleteReason::PasswordMissing));

  SmtpTestRequest blank_host = request();
  blank_host.host = " \t ";
  EXPECT_EQ(build_smtp_transport_settings(blank_host, true), std::unexpected(SmtpIncompleteReason::HostMissing));
  EXPECT_EQ(run_smtp_test_task(database_, blank_host, secret("pw"), tester_), SmtpOutcome::Incomplete);
  SmtpTestRequest blank_user = request();
  blank_user.username = "  ";
  EXPECT_EQ(build_smtp_transport_settings(blank_user, true), std::unexpected(SmtpIncompleteReason::UsernameMissing));
  EXPECT_EQ(tester_.calls, 0);

  // Without authentication neither username nor password is needed.
  SmtpTestRequest open_relay = request(SmtpAuthMode::None);
  open_relay.username = "";
  EXPECT_EQ(run_smtp_test_task(database_, open_relay, secret(""), tester_), SmtpOutcome::Refused);
  EXPECT_FALSE(tester_.last_password.has_value());
}

TEST_F(SmtpStoreTest, TestTaskPrefersTheRequestPasswordAndTrims) {
  insert_row();
  store_password("stored");
  EXPECT_EQ(run_smtp_test_task(database_, request(), secret("typed"), tester_), SmtpOutcome::Refused);
  EXPECT_EQ(tester_.last_password, std::optional<std::string>("typed"));
  EXPECT_EQ(tester_.last_settings,
            (SmtpTransportSettings{"mail.example", 587, SmtpTransportSecurity::Starttls,
                                   SmtpAuthMode::UsernamePassword, "bob",
                                   std::chrono::seconds(30)}));
  EXPECT_EQ(run_smtp_test_task(database_, request(), secret(""), tester_), SmtpOutcome::Refused);
  EXPECT_EQ(tester_.last_password, std::optional<std::string>("stored"));
}

TEST_F(SmtpStoreTest, TheStoredPasswordNeverGoesToAnotherHost) {
  insert_row();
  store_password("stored");
  for (const char* host : {"other.example", "MAIL.example", "mail.example.evil"}) {
    SmtpTestRequest elsewhere = request();
    elsewhere.host = host;
    EXPECT_EQ(run_smtp_test_task(database_, elsewhere, secret(""), tester_), SmtpOutcome::Incomplete) << host;
    SmtpTestRequest open = request(SmtpAuthMode::None);
    open.host = host;
    EXPECT_EQ(run_smtp_test_task(database_, open, secret(""), tester_), SmtpOutcome::Refused) << host;
    EXPECT_EQ(tester_.last_password, std::nullopt) << host;
  }
}

TEST_F(SmtpStoreTest, StoreFailureEndsTheTestOnlyWithoutARequestPassword) {
  insert_row();
  store_raw_password_blob("0102030405060708090a0b");  // 11 bytes
  EXPECT_EQ(run_smtp_test_task(database_, request(), secret(""), tester_), std::nullopt);
  EXPECT_EQ(tester_.calls, 0);
  EXPECT_EQ(run_smtp_test_task(database_, request(), secret("typed"), tester_), SmtpOutcome::Refused);
  EXPECT_EQ(tester_.calls, 1);
}

}  // namespace
}  // namespace korvane::smtp_settings_store
