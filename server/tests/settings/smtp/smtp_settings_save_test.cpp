// The SMTP settings store over a real main database: the defaults, the validation table in its
// order, the stored password kept only for the same host, auth mode none clearing it, and the
// trimmed texts as stored.

#include "settings/smtp/smtp_settings.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <variant>

#include "../../storage/db/temp_database.hpp"
#include "settings/smtp/smtp_password.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::smtp_settings_store {
namespace {

using E = SmtpSettingsValidationError;

protocol::SecretBytes typed_password(std::string_view text) { return protocol::SecretBytes(text); }

SmtpSettingsUpdate update(std::string host = "mail.example", std::optional<std::string> password = "pw") {
  SmtpSettingsUpdate u;
  u.host = std::move(host);
  u.port = 587;
  u.transport_security = SmtpTransportSecurity::Starttls;
  u.auth_mode = SmtpAuthMode::UsernamePassword;
  u.username = "bob";
  if (password) u.new_password = typed_password(*password);
  u.sender_address = "noreply@example.org";
  return u;
}

class SmtpSettingsSaveTest : public ::testing::Test {
 protected:
  SmtpSettingsSaveTest() : database_(db::schema::open_main_database(temp_.path()).value()) {}

  std::optional<E> refusal(const SmtpSettingsUpdate& u) {
    auto saved = save_smtp_settings(database_, u);
    if (saved) return std::nullopt;
    const auto* kind = std::get_if<E>(&saved.error());
    EXPECT_NE(kind, nullptr);
    return kind ? std::optional(*kind) : std::nullopt;
  }
  std::optional<std::string> stored_password() {
    auto loaded = load_smtp_password(database_);
    EXPECT_TRUE(loaded);
    if (!loaded || !*loaded) return std::nullopt;
    return std::string((*loaded)->expose().view());
  }

  db::testing::TempDatabase temp_;
  db::MainDatabase database_;
};

TEST_F(SmtpSettingsSaveTest, AnEmptyTableLoadsTheDefaults) {
  auto loaded = load_smtp_settings(database_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, (SmtpSettings{"", 587, SmtpTransportSecurity::Starttls, SmtpAuthMode::UsernamePassword, "",
                                   false, ""}));
}

TEST_F(SmtpSettingsSaveTest, TheValidationTableInItsOrder) {
  struct Case {
    const char* name;
    std::function<void(SmtpSettingsUpdate&)> change;
    E expected;
  };
  const Case cases[] = {
      {"host of spaces", [](auto& u) { u.host = "   "; }, E::HostMissing},
      {"inner space", [](auto& u) { u.host = "mail example"; }, E::HostInvalid},
      {"tab", [](auto& u) { u.host = "mail\texample"; }, E::HostInvalid},
      {"ideographic space", [](auto& u) { u.host = "mail\xE3\x80\x80x"; }, E::HostInvalid},
      {"C1 control", [](auto& u) { u.host = "mail\xC2\x85x"; }, E::HostInvalid},
      {"256 bytes", [](auto& u) { u.host = std::string(256, 'h'); }, E::HostInvalid},
      {"port 0 before the username", [](auto& u) { u.port = 0; u.username = " "; }, E::PortInvalid},
      {"username of spaces before the password", [](auto& u) { u.username = "  "; u.new_password.reset(); },
       E::UsernameMissing},
      {"first save without a password", [](auto& u) { u.new_password.reset(); }, E::PasswordMissing},
      {"an empty password is none", [](auto& u) { u.new_password = typed_password(""); }, E::PasswordMissing},
      {"no sender", [](auto& u) { u.sender_address = " "; }, E::SenderMissing},
      {"sender without at sign", [](auto& u) { u.sender_address = "noreply"; }, E::SenderInvalid},
      {"sender with a line break", [](auto& u) { u.sender_address = "a@b\r\nBcc: c@d"; }, E::SenderInvalid},
      {"auth none still needs a sender", [](auto& u) { u.auth_mode = SmtpAuthMode::None; u.sender_address = ""; },
       E::SenderMissing},
  };
  for (const Case& c : cases) {
    SmtpSettingsUpdate u = update();
    c.change(u);
    EXPECT_EQ(refusal(u), c.expected) << c.name;
  }
  EXPECT_FALSE(load_smtp_settings(database_)->password_configured) << "nothing was stored";
}

TEST_F(SmtpSettingsSaveTest, TheStoredPasswordIsKeptOnlyForTheSameHost) {
  auto first = save_smtp_settings(database_, update("  mail.example  ", "first"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->host, "mail.example");
  EXPECT_EQ(first->username, "bob");
  EXPECT_TRUE(first->password_configured);

  // The same host without a password keeps it; another host or another letter case does not.
  EXPECT_EQ(refusal(update("other.example", std::nullopt)), E::PasswordMissing);
  EXPECT_EQ(refusal(update("Mail.Example", std::nullopt)), E::PasswordMissing);
  auto kept = save_smtp_settings(database_, update(" mail.example", std::nullopt));
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->password_configured);
  EXPECT_EQ(stored_password(), "first");

  // A new host with its own password replaces it.
  ASSERT_TRUE(save_smtp_settings(database_, update("other.example", "second")));
  EXPECT_EQ(stored_password(), "second");
}

TEST_F(SmtpSettingsSaveTest, AuthModeNoneClearsTheStoredPassword) {
  ASSERT_TRUE(save_smtp_settings(database_, update()));
  SmtpSettingsUpdate open = update("mail.example", "discarded");
  open.auth_mode = SmtpAuthMode::None;
  open.username = "  kept  ";
  auto saved = save_smtp_settings(database_, open);
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->password_configured);
  EXPECT_EQ(saved->username, "kept");
  EXPECT_EQ(saved->auth_mode, SmtpAuthMode::None);
  EXPECT_EQ(stored_password(), std::nullopt);
  // Back to username/password, a password is needed again.
  EXPECT_EQ(refusal(update("mail.example", std::nullopt)), E::PasswordMissing);
}

}  // namespace
}  // namespace korvane::smtp_settings_store
