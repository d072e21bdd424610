#pragma once
// What the password recovery tests share: a main database with accounts, SMTP settings and a
// mail transport that records the messages it is handed.

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../../../storage/db/temp_database.hpp"
#include "settings/smtp/mail_transport.hpp"
#include "settings/smtp/smtp_settings.hpp"
#include "storage/accounts/account_registration.hpp"
#include "storage/db/random_uuid.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::admin_password_recovery::testing {

struct SentMail {
  std::string sender, recipient, subject, body;
  std::optional<std::string> password;
};

class RecordingTransport : public smtp_settings_store::MailTransport {
 public:
  smtp_settings_store::SmtpOutcome test_connection(const smtp_settings_store::SmtpTransportSettings&,
                                                   const std::optional<protocol::SecretBytes>&) override {
    return smtp_settings_store::SmtpOutcome::Success;
  }
  smtp_settings_store::SmtpOutcome send_message(const smtp_settings_store::SmtpTransportSettings&,
                                                const std::optional<protocol::SecretBytes>& password,
                                                const smtp_settings_store::MailMessage& message) override {
    std::lock_guard lock(mutex);
    sent.push_back({message.sender, message.recipient, message.subject, std::string(message.body.expose().view()),
                    password ? std::optional<std::string>(password->expose().view()) : std::nullopt});
    return outcome;
  }
  std::mutex mutex;
  std::vector<SentMail> sent;
  smtp_settings_store::SmtpOutcome outcome = smtp_settings_store::SmtpOutcome::Success;
};

class RecoveryDatabase {
 public:
  RecoveryDatabase() : database(db::schema::open_main_database(temp.path()).value()) {}

  accounts::AccountId add_account(std::string_view name, std::uint8_t level) {
    accounts::AccountWrite write;
    write.level = level;
    write.username = std::string(name);
    write.credential = protocol::SecretBytes(std::string_view("old-password"));
    write.created_by = "test";
    write.last_set_by = "test";
    write.new_id = db::random_uuid_v4().value();
    const auto registered = accounts::register_or_update_account(database, write);
    EXPECT_TRUE(registered) << registered.error().debug_string();
    return write.new_id;
  }

  void configure_smtp() {
    smtp_settings_store::SmtpSettingsUpdate update;
    update.host = "mail.example";
    update.port = 2525;
    update.transport_security = smtp_settings_store::SmtpTransportSecurity::None;
    update.auth_mode = smtp_settings_store::SmtpAuthMode::UsernamePassword;
    update.username = "relay";
    update.new_password = protocol::SecretBytes(std::string_view("relay-secret"));
    update.sender_address = "noreply@example.org";
    ASSERT_TRUE(smtp_settings_store::save_smtp_settings(database, update));
  }

  db::testing::TempDatabase temp;
  db::MainDatabase database;
};

}  // namespace korvane::admin_password_recovery::testing
